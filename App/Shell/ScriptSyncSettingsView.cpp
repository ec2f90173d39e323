#include "ScriptSyncSettingsView.h"
#include "DateTimeText.h"

#include "FormCard.h"
#include "FormText.h"
#include "MakerPalette.h"
#include "ScriptCloudSync.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

using FormText::fontOfSize;
using FormText::setTextColour;

constexpr int margin = 20;

const QString explanationText = QStringLiteral(
    "When enabled, scripts sync privately through your sync location. You can keep editing offline. Conflicting "
    "edits are kept as recovered scripts; deletion conflicts remain recoverable in Recently Deleted.");
const QString offNoteText = QStringLiteral(
    "Turning sync off keeps your local scripts and does not erase your cloud library. A recovery export is saved "
    "on this computer before enabling sync.");
const QString enableTitle = QStringLiteral("Sync this library with cloud?");
const QString enableMessage = QStringLiteral(
    "This merges the scripts on this computer with your private cloud library. A local recovery export is saved "
    "first. Use the same sync location on your other computers.");
const QString recoveryTitle = QStringLiteral("Recover interrupted sync?");
const QString recoveryMessage = QStringLiteral(
    "Keep every script currently on this computer. Missing or different incoming versions will be added to "
    "Recently Deleted for review. A local recovery export is saved first. Sync remains off until you enable it "
    "again.");

QLabel* makeText(const QString& text, int pixels, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontOfSize(pixels));
    return label;
}

QWidget* makeRow(const QString& name, QWidget* content, QWidget* trailing = nullptr)
{
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(content, 1);
    if (trailing)
        layout->addWidget(trailing, 0, Qt::AlignRight);
    return row;
}

// A confirmation shown with open(): the pane's flag follows it, and its buttons
// do nothing but `onConfirm` for the first one.
QMessageBox* makeConfirmation(QWidget* parent, const QString& name, const QString& title, const QString& message,
                              const QString& confirmText)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowTitle(title);
    QPushButton* confirm = box->addButton(confirmText, QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirm"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setText(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    return box;
}

} // namespace

ScriptSyncSettingsView::ScriptSyncSettingsView(ScriptCloudSync& sync, QWidget* parent)
    : SettingsPane(parent)
    , sync_(sync)
{
    setObjectName(QStringLiteral("script-sync-pane"));
    setFixedSize(paneWidth, paneHeight);

    header_ = makeText(QStringLiteral("Script library"), 13, this);
    header_->setFont(fontOfSize(13, QFont::DemiBold));

    auto* library = new FormCard(this);
    enabled_ = new QCheckBox(QStringLiteral("Sync scripts with cloud"));
    enabled_->setObjectName(QStringLiteral("script-sync-enabled"));
    enabled_->setFont(fontOfSize(13));
    library->addRow(makeRow(QStringLiteral("script-sync-enabled-row"), enabled_));

    status_ = makeText(QString(), 12, nullptr);
    status_->setObjectName(QStringLiteral("script-sync-status"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    library->addRow(makeRow(QStringLiteral("script-sync-status-row"), status_));

    lastSyncedLabel_ = makeText(QStringLiteral("Last synced"), 13, nullptr);
    lastSynced_ = makeText(QString(), 13, nullptr);
    lastSynced_->setWordWrap(false);
    lastSynced_->setObjectName(QStringLiteral("script-sync-last-synced"));
    lastSyncedRow_ = makeRow(QStringLiteral("script-sync-last-synced-row"), lastSyncedLabel_, lastSynced_);
    library->addRow(lastSyncedRow_);

    syncNow_ = new QPushButton(QStringLiteral("Sync now"));
    syncNow_->setObjectName(QStringLiteral("script-sync-now"));
    syncNowRow_ = new QWidget;
    syncNowRow_->setObjectName(QStringLiteral("script-sync-now-row"));
    auto* syncNowLayout = new QHBoxLayout(syncNowRow_);
    syncNowLayout->setContentsMargins(12, 8, 12, 8);
    syncNowLayout->addWidget(syncNow_, 0, Qt::AlignLeft);
    library->addRow(syncNowRow_);

    recover_ = new QPushButton(QStringLiteral("Recover interrupted merge\u2026"));
    recover_->setObjectName(QStringLiteral("script-sync-recover"));
    recoverRow_ = new QWidget;
    recoverRow_->setObjectName(QStringLiteral("script-sync-recover-row"));
    auto* recoverLayout = new QHBoxLayout(recoverRow_);
    recoverLayout->setContentsMargins(12, 8, 12, 8);
    recoverLayout->addWidget(recover_, 0, Qt::AlignLeft);
    library->addRow(recoverRow_);

    auto* notes = new FormCard(this);
    auto* notesRow = new QWidget;
    auto* notesLayout = new QVBoxLayout(notesRow);
    notesLayout->setContentsMargins(12, 10, 12, 10);
    notesLayout->setSpacing(8);
    explanation_ = makeText(explanationText, 11, notesRow);
    offNote_ = makeText(offNoteText, 11, notesRow);
    notesLayout->addWidget(explanation_);
    notesLayout->addWidget(offNote_);
    notes->addRow(notesRow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(6);
    layout->addWidget(header_);
    layout->addWidget(library);
    layout->addSpacing(14);
    layout->addWidget(notes);
    layout->addStretch(1);

    // A click, a key or an assistive client's toggle: each asks for the change.
    connect(enabled_, &QCheckBox::toggled, this, &ScriptSyncSettingsView::switchToggled);
    connect(syncNow_, &QPushButton::clicked, this, [this] { sync_.syncNow(); });
    connect(recover_, &QPushButton::clicked, this, &ScriptSyncSettingsView::askToRecover);
    // Everything the pane shows, and nothing else: a checkpoint write redraws nothing.
    connect(&sync_, &ScriptCloudSync::busyChanged, this, &ScriptSyncSettingsView::render);
    connect(&sync_, &ScriptCloudSync::enabledChanged, this, &ScriptSyncSettingsView::render);
    connect(&sync_, &ScriptCloudSync::statusChanged, this, &ScriptSyncSettingsView::render);
    connect(&sync_, &ScriptCloudSync::lastSyncChanged, this, &ScriptSyncSettingsView::render);
    connect(&sync_, &ScriptCloudSync::recoveryNeededChanged, this, &ScriptSyncSettingsView::render);
    connect(&sync_, &ScriptCloudSync::checkpointReadableChanged, this, &ScriptSyncSettingsView::render);
    applyColours();
    render();
}

ScriptSyncSettingsView::~ScriptSyncSettingsView() = default;

void ScriptSyncSettingsView::switchToggled(bool on)
{
    // The switch shows the controller's value only; it moves when the controller does.
    render();
    if (on)
        askToEnable();
    else
        sync_.setEnabled(false);
}

void ScriptSyncSettingsView::askToEnable()
{
    if (enableConfirmation_)
        return;
    QMessageBox* box = makeConfirmation(this, QStringLiteral("script-sync-enable-confirmation"), enableTitle,
                                        enableMessage, QStringLiteral("Enable cloud sync"));
    enableConfirmation_ = box;
    confirmingEnable_ = true;
    connect(box, &QMessageBox::finished, this, [this, box] {
        confirmingEnable_ = false;
        enableConfirmation_ = nullptr;
        if (box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole)
            sync_.setEnabled(true);
    });
    box->open();
}

void ScriptSyncSettingsView::askToRecover()
{
    if (recoveryConfirmation_)
        return;
    QMessageBox* box = makeConfirmation(this, QStringLiteral("script-sync-recovery-confirmation"), recoveryTitle,
                                        recoveryMessage, QStringLiteral("Recover versions"));
    recoveryConfirmation_ = box;
    confirmingRecovery_ = true;
    connect(box, &QMessageBox::finished, this, [this, box] {
        confirmingRecovery_ = false;
        recoveryConfirmation_ = nullptr;
        if (box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole)
            sync_.recoverInterruptedMerge();
    });
    box->open();
}

void ScriptSyncSettingsView::render()
{
    const bool usable = sync_.isUsable();
    const bool busy = sync_.busy();
    {
        const QSignalBlocker block(enabled_);
        enabled_->setChecked(sync_.enabled());
    }
    enabled_->setEnabled(usable && !busy && !sync_.recoveryNeeded());

    status_->setText(sync_.status());
    status_->setAccessibleName(sync_.status());

    const std::optional<double> lastSync = sync_.lastSync();
    if (lastSync)
        lastSynced_->setText(DateTimeText::abbreviated(*lastSync));
    lastSyncedRow_->setVisible(lastSync.has_value());

    syncNowRow_->setVisible(sync_.enabled());
    syncNow_->setEnabled(!busy);

    recoverRow_->setVisible(sync_.recoveryNeeded());
    recover_->setEnabled(usable && !busy);
}

void ScriptSyncSettingsView::applyColours()
{
    setTextColour(header_, MakerPalette::ink.resolved(this));
    setTextColour(status_, MakerPalette::muted.resolved(this));
    setTextColour(explanation_, MakerPalette::muted.resolved(this));
    setTextColour(offNote_, MakerPalette::muted.resolved(this));
}
