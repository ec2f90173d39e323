#include "ShortcutSettingsView.h"

#include "FormCard.h"
#include "FormText.h"
#include "HiddenBuddy.h"
#include "KeyNotation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

using FormText::fontOfSize;
using FormText::setTextColour;

constexpr int margin = 20;
constexpr int keyMenuWidth = 100;
const QString keyCharacters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");

QLabel* makeText(const QString& text, int pixels, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontOfSize(pixels));
    return label;
}

} // namespace

ShortcutSettingsView::ShortcutSettingsView(ShortcutSettings& shortcuts, QWidget* parent)
    : SettingsPane(parent)
    , shortcuts_(shortcuts)
{
    setObjectName(QStringLiteral("shortcuts-pane"));
    setFixedSize(paneWidth, paneHeight);

    header_ = makeText(QStringLiteral("Keyboard shortcuts"), 13, this);
    header_->setFont(fontOfSize(13, QFont::DemiBold));
    auto* table = new FormCard(this);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rows_[i].action = allShortcutActions[i];
        table->addRow(makeRow(rows_[i]));
    }
    footer_ = makeText(QStringLiteral("Shortcuts work while Quillory is active, including with reading settings "
                                      "open. %1 is always included to keep typing safe. Reader controls are "
                                      "unassigned until you choose a key.")
                           .arg(KeyNotation::name(Qt::ControlModifier)),
                       12, this);

    error_ = makeText(QString(), 13, this);
    error_->setObjectName(QStringLiteral("shortcut-error"));
    error_->setVisible(false);

    auto* actions = new FormCard(this);
    auto* restoreRow = new QWidget;
    auto* restoreLayout = new QVBoxLayout(restoreRow);
    restoreLayout->setContentsMargins(12, 10, 12, 10);
    restoreLayout->setSpacing(6);
    restore_ = new QPushButton(QStringLiteral("Restore defaults"), restoreRow);
    restore_->setObjectName(QStringLiteral("restore-shortcuts"));
    note_ = makeText(QStringLiteral("Standard computer shortcuts remain available: %1 for a new script, %2 to open "
                                    "the reader, %3 for Settings, and Escape to dismiss a popover or reader.")
                         .arg(KeyNotation::text(QKeySequence(Qt::CTRL | Qt::Key_N)),
                              KeyNotation::text(QKeySequence(Qt::CTRL | Qt::Key_Return)),
                              KeyNotation::text(QKeySequence(Qt::CTRL | Qt::Key_Comma))),
                     12, restoreRow);
    note_->setObjectName(QStringLiteral("shortcuts-note"));
    restoreLayout->addWidget(restore_, 0, Qt::AlignLeft);
    restoreLayout->addWidget(note_);
    actions->addRow(restoreRow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(6);
    layout->addWidget(header_);
    layout->addWidget(table);
    layout->addWidget(footer_);
    layout->addSpacing(10);
    layout->addWidget(error_);
    layout->addSpacing(10);
    layout->addWidget(actions);
    layout->addStretch(1);

    connect(restore_, &QPushButton::clicked, &shortcuts_, &ShortcutSettings::restoreDefaults);
    connect(&shortcuts_, &ShortcutSettings::bindingsChanged, this, &ShortcutSettingsView::renderFromModel);
    connect(&shortcuts_, &ShortcutSettings::errorChanged, this, &ShortcutSettingsView::renderFromModel);
    applyColours();
    renderFromModel();
}

ShortcutSettingsView::~ShortcutSettingsView() = default;

QStringList ShortcutSettingsView::keyChoiceValues()
{
    QStringList values{QString()};
    for (const QChar character : keyCharacters)
        values << QString(character);
    return values;
}

QStringList ShortcutSettingsView::keyChoiceTexts()
{
    QStringList texts{QStringLiteral("None")};
    // Ctrl and the key only: Shift and Alt show in the ticks beside the menu.
    for (const QChar character : keyCharacters)
        texts << KeyNotation::text(ShortcutBinding{QString(character)}.shortcut());
    return texts;
}

QWidget* ShortcutSettingsView::makeRow(Row& row)
{
    auto* widget = new QWidget;
    widget->setObjectName(rawValue(row.action));
    const QString name = title(row.action);

    auto* label = new QLabel(name, widget);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fontOfSize(13));
    row.shift = new QCheckBox(QStringLiteral("Shift"), widget);
    row.shift->setAccessibleName(QStringLiteral("Shift for ") + name);
    row.option = new QCheckBox(QStringLiteral("Alt"), widget);
    row.option->setAccessibleName(QStringLiteral("Alt for ") + name);
    row.key = new QComboBox(widget);
    row.key->setAccessibleName(QStringLiteral("Key for ") + name);
    HiddenBuddy::attach(row.key);
    row.key->setFixedWidth(keyMenuWidth);
    const QStringList texts = keyChoiceTexts();
    const QStringList values = keyChoiceValues();
    for (int i = 0; i < texts.size(); ++i)
        row.key->addItem(texts[i], values[i]);
    // The menu shows every choice at once, without scrolling through 37.
    row.key->setMaxVisibleItems(texts.size());

    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(row.shift);
    layout->addWidget(row.option);
    layout->addWidget(row.key);

    // Only the user's own input writes: renderFromModel() sets the controls with
    // their signals blocked. A tick changes by a click, a key or an assistive
    // client's toggle, and each of them is a change.
    const ShortcutAction action = row.action;
    connect(row.shift, &QCheckBox::toggled, this,
            [this, action](bool on) { change(action, [on](ShortcutBinding& b) { b.shift = on; }); });
    connect(row.option, &QCheckBox::toggled, this,
            [this, action](bool on) { change(action, [on](ShortcutBinding& b) { b.option = on; }); });
    connect(row.key, &QComboBox::activated, this, [this, action, box = row.key](int index) {
        const QString key = box->itemData(index).toString();
        change(action, [key](ShortcutBinding& b) { b.key = key; });
    });
    return widget;
}

template <typename Change>
void ShortcutSettingsView::change(ShortcutAction action, Change&& edit)
{
    ShortcutBinding binding = shortcuts_.binding(action);
    edit(binding);
    shortcuts_.set(binding, action);
    // A refusal with the same sentence as before notifies nothing, yet the
    // control the user moved must go back.
    renderFromModel();
}

void ShortcutSettingsView::renderFromModel()
{
    for (const Row& row : rows_) {
        const ShortcutBinding binding = shortcuts_.binding(row.action);
        const QSignalBlocker blockShift(row.shift);
        const QSignalBlocker blockOption(row.option);
        const QSignalBlocker blockKey(row.key);
        row.shift->setChecked(binding.shift);
        row.option->setChecked(binding.option);
        // A hand-edited key outside the menu selects nothing.
        row.key->setCurrentIndex(row.key->findData(binding.key));
    }
    const std::optional<QString>& error = shortcuts_.error();
    error_->setText(error.value_or(QString()));
    error_->setAccessibleName(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

void ShortcutSettingsView::applyColours()
{
    setTextColour(header_, MakerPalette::ink.resolved(this));
    setTextColour(footer_, MakerPalette::muted.resolved(this));
    setTextColour(note_, MakerPalette::muted.resolved(this));
    setTextColour(error_, refusalRed.resolved(this));
}
