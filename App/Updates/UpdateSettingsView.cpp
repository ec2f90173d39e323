/*
 * Builds the software-updates settings pane over an AppUpdater: two switches, a check button, the
 * last check date and a start-up error row. These sit in a card below an optional agent section,
 * inside a scroll area. The switches write only to the updater. Every AppUpdater change signal,
 * and each toggle, calls refresh(), which reads all values back from AppUpdater's mirrors, so the
 * widgets show what was stored rather than what was clicked.
 */
#include "UpdateSettingsView.h"

#include "AppUpdater.h"
#include "DateTimeText.h"
#include "FormCard.h"
#include "FormText.h"
#include "MakerPalette.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

using FormText::fontOfSize;
using FormText::setTextColour;

constexpr int margin = 20;

QLabel* plainLabel(const QString& text, const QString& name, int pixels, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Plain text, so a message such as an updater error string is not read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontOfSize(pixels));
    return label;
}

// A row of the card: `content` with the card's inner margins, only as wide as it
// needs, so a click beside a switch changes nothing.
QWidget* cardRow(QWidget* content)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    content->setParent(row);
    layout->addWidget(content);
    // The trailing stretch keeps the content at its size hint, leaving the rest of the row empty.
    layout->addStretch(1);
    return row;
}

} // namespace

UpdateSettingsView::UpdateSettingsView(AppUpdater& updater, QWidget* agentSection, QWidget* parent)
    : SettingsPane(parent)
    , updater_(updater)
{
    setObjectName(QStringLiteral("general-settings"));
    setFixedSize(paneWidth, paneHeight);

    section_ = new QWidget;
    section_->setObjectName(QStringLiteral("software-updates"));
    heading_ = plainLabel(sectionHeading, QStringLiteral("software-updates-heading"), 13, section_);
    heading_->setFont(fontOfSize(13, QFont::DemiBold));

    checks_ = new QCheckBox(QStringLiteral("Automatically check for updates"));
    checks_->setObjectName(QStringLiteral("automatic-update-checks"));
    checks_->setFont(fontOfSize(13));
    downloads_ = new QCheckBox(QStringLiteral("Automatically download and install updates"));
    downloads_->setObjectName(QStringLiteral("automatic-update-downloads"));
    downloads_->setFont(fontOfSize(13));
    downloads_->setToolTip(downloadsHelp);
    check_ = new QPushButton(QStringLiteral("Check for Updates…"));
    check_->setObjectName(QStringLiteral("settings-check-updates"));

    lastCheckedRow_ = new QWidget;
    auto* lastCheckedLayout = new QHBoxLayout(lastCheckedRow_);
    lastCheckedLayout->setContentsMargins(12, 8, 12, 8);
    lastCheckedLayout->addWidget(plainLabel(QStringLiteral("Last checked"), QString(), 13, lastCheckedRow_));
    lastCheckedLayout->addStretch(1);
    lastChecked_ = plainLabel(QString(), QStringLiteral("last-update-check"), 13, lastCheckedRow_);
    // The date stays on one line, pushed to the right edge by the stretch before it.
    lastChecked_->setWordWrap(false);
    lastCheckedLayout->addWidget(lastChecked_);

    // Created without a parent and given errorRow_ once that row exists.
    error_ = plainLabel(QString(), QStringLiteral("update-startup-error"), 13, nullptr);
    errorRow_ = new QWidget;
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(12, 8, 12, 8);
    error_->setParent(errorRow_);
    // A stretch factor of 1 lets the message take the row's full width and wrap there.
    errorLayout->addWidget(error_, 1);

    auto* card = new FormCard(section_);
    card->addRow(cardRow(checks_));
    card->addRow(cardRow(downloads_));
    card->addRow(cardRow(check_));
    card->addRow(lastCheckedRow_);
    card->addRow(errorRow_);
    note_ = plainLabel(note, QStringLiteral("update-note"), 11, section_);

    auto* sectionLayout = new QVBoxLayout(section_);
    sectionLayout->setContentsMargins(0, 0, 0, 0);
    sectionLayout->setSpacing(6);
    sectionLayout->addWidget(heading_);
    sectionLayout->addWidget(card);
    sectionLayout->addWidget(note_);

    // A form on the canvas: the scroll area draws no background of its own, so
    // a long agent section above can scroll.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(16);
    // With no agent section the updates section is first in the column.
    if (agentSection)
        column->addWidget(agentSection);
    column->addWidget(section_);
    // The final stretch keeps both sections at the top when they are shorter than the pane.
    column->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Not a stop of its own (one without a name): Tab goes to the controls,
    // and the area scrolls to whichever has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    // setWidget() turns the content's background on; the canvas shows through.
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // A click, a key or an assistive client's toggle: each is the user's change.
    // refresh() shows the stored values with the signals blocked.
    connect(checks_, &QCheckBox::toggled, this, [this](bool on) {
        // Without an updater nothing is written, and the refresh below puts the box back to the
        // mirrored value.
        if (Updater* target = updater_.updater())
            target->setAutomaticallyChecksForUpdates(on);
        refresh();
    });
    connect(downloads_, &QCheckBox::toggled, this, [this](bool on) {
        if (Updater* target = updater_.updater())
            target->setAutomaticallyDownloadsUpdates(on);
        refresh();
    });
    // requestUpdateCheck() itself ignores the click when there is no updater or checks are not
    // allowed.
    connect(check_, &QPushButton::clicked, &updater_, &AppUpdater::requestUpdateCheck);

    connect(&updater_, &AppUpdater::canCheckForUpdatesChanged, this, &UpdateSettingsView::refresh);
    connect(&updater_, &AppUpdater::automaticallyChecksForUpdatesChanged, this, &UpdateSettingsView::refresh);
    connect(&updater_, &AppUpdater::automaticallyDownloadsUpdatesChanged, this, &UpdateSettingsView::refresh);
    connect(&updater_, &AppUpdater::allowsAutomaticUpdatesChanged, this, &UpdateSettingsView::refresh);
    connect(&updater_, &AppUpdater::lastUpdateCheckDateChanged, this, &UpdateSettingsView::refresh);
    connect(&updater_, &AppUpdater::startupErrorChanged, this, &UpdateSettingsView::refresh);

    applyColours();
    refresh();
}

UpdateSettingsView::~UpdateSettingsView() = default;

void UpdateSettingsView::refresh()
{
    const auto& failure = updater_.startupError();
    // Disabling the section greys every control and row inside it while a start-up error is shown.
    section_->setEnabled(!failure);
    {
        const QSignalBlocker quietChecks(checks_);
        const QSignalBlocker quietDownloads(downloads_);
        // Without the blockers setChecked() would emit toggled and write the value straight back
        // to the updater.
        checks_->setChecked(updater_.automaticallyChecksForUpdates());
        downloads_->setChecked(updater_.automaticallyDownloadsUpdates());
    }
    // Only the download switch depends on allowsAutomaticUpdates; its checked state is still
    // shown.
    downloads_->setEnabled(updater_.allowsAutomaticUpdates());
    check_->setEnabled(updater_.canCheckForUpdates());
    const auto& date = updater_.lastUpdateCheckDate();
    // The row is hidden until the updater reports a first check date.
    lastCheckedRow_->setVisible(date.has_value());
    lastChecked_->setText(date ? DateTimeText::abbreviated(*date) : QString());
    errorRow_->setVisible(failure.has_value());
    // An empty text when there is no error; the row is hidden then.
    error_->setText(failure.value_or(QString()));
}

void UpdateSettingsView::applyColours()
{
    // The heading uses the ink colour; the error and the note share the muted one.
    setTextColour(heading_, MakerPalette::ink.resolved(this));
    setTextColour(error_, MakerPalette::muted.resolved(this));
    setTextColour(note_, MakerPalette::muted.resolved(this));
}
