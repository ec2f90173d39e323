/*
 * Builds the reading-settings panel: segmented pickers for mode, typeface and appearance, sliders
 * for text size, pace and opacity, a typeface preview and a reset button. Clicking a segment
 * writes its choice straight to Defaults. Any change to a reader key in Defaults, and any change
 * to reduce-transparency, runs refresh, which reads every value back and syncs the checked
 * segments, captions and preview. The widgets therefore follow the store rather than keeping their
 * own copy. Colours are resolved from the palette and reapplied when the palette or the parent
 * changes.
 */
#include "ReadingPreferences.h"

#include "AccessibilityHidden.h"
#include "AccessibilitySettings.h"
#include "Defaults.h"
#include "FocusRing.h"
#include "HeadingLabel.h"
#include "MakerPalette.h"
#include "PreferenceSlider.h"
#include "ReaderPreferenceKeys.h"
#include "ReaderTypeface.h"
#include "SegmentButton.h"
#include "ThemedPalette.h"
#include "TypefacePreview.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

namespace keys = ReaderPreferenceKeys;

// The corners of the segments and of the reset button.
constexpr double segmentRadius = 6;

// Sizes are in pixels rather than points, on the default family, so captions keep the same size
// whatever the screen's DPI.
QFont pixelFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(pixelFont(10, QFont::Normal));
    label->setWordWrap(true);
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A rule between sections, nothing to read or reach.
    AccessibilityHidden::hide(line);
    return line;
}

void select(QButtonGroup* group, const QString& stored)
{
    QAbstractButton* match = nullptr;
    const auto buttons = group->buttons();
    // The loop does not stop at a match, so if two buttons share the stored text, the last one is
    // checked.
    for (QAbstractButton* button : buttons) {
        if (button->text() == stored)
            match = button;
    }
    if (match) {
        match->setChecked(true);
        return;
    }
    // A stored string that is none of the choices leaves nothing selected.
    group->setExclusive(false);
    for (QAbstractButton* button : buttons)
        button->setChecked(false);
    group->setExclusive(true);
}

} // namespace

ReadingPreferences::ReadingPreferences(Defaults& defaults, QWidget* parent)
    : QWidget(parent)
    , defaults_(defaults)
{
    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(10);

    auto* headline = new HeadingLabel(QStringLiteral("Reading settings"), this);
    headline->setFont(pixelFont(13, QFont::DemiBold));
    column->addWidget(headline);

    // addPicker appends its section to the column, so the order of these calls sets the order on
    // screen.
    mode_ = addPicker(QStringLiteral("Reading mode"), Preferences::readerMode);
    modeDescription_ = caption(QString(), this);
    mutedTexts_ << modeDescription_;
    // The description belongs to the mode section, 6 points under its picker.
    static_cast<QBoxLayout*>(column->itemAt(column->count() - 1)->layout())->addWidget(modeDescription_);

    column->addWidget(divider(this));

    // Each slider is given the Defaults store and the preference's own key, bounds and step, so
    // the panel holds no range values of its own.
    const auto slider = [this](const NumberPreference& preference, const QString& title, const QString& unit,
                               const QString& spokenUnit) {
        return new PreferenceSlider(defaults_, preference.key, title, preference.lower, preference.upper,
                                    preference.step, unit, spokenUnit, this);
    };
    textSize_ = slider(Preferences::readerPoints, QStringLiteral("Text size"), QStringLiteral("pt"),
                       QStringLiteral("points"));
    pace_ = slider(Preferences::readerWpm, QStringLiteral("Reading pace"), QStringLiteral("wpm"),
                   QStringLiteral("words per minute"));
    opacity_ = slider(Preferences::readerOpacity, QStringLiteral("Reader opacity"), QStringLiteral("%"),
                      QStringLiteral("percent"));
    column->addWidget(textSize_);
    column->addWidget(pace_);
    column->addWidget(opacity_);
    opacityNote_ = caption(QString(), this);
    mutedTexts_ << opacityNote_;
    column->addWidget(opacityNote_);

    column->addWidget(divider(this));

    face_ = addPicker(QStringLiteral("Typeface"), Preferences::readerFace);
    appearance_ = addPicker(QStringLiteral("Appearance"), Preferences::readerAppearance);

    preview_ = new TypefacePreview(this);
    column->addWidget(preview_);

    reset_ = new QPushButton(QStringLiteral("Reset reading settings"), this);
    reset_->setObjectName(QStringLiteral("reset-reading-settings"));
    reset_->setToolTip(QStringLiteral(
        "Restore text size, pace, typeface, appearance, mode and opacity. Keeps your script and position."));
    column->addWidget(reset_, 0, Qt::AlignLeading);
    // Reset only writes to Defaults. The pickers and captions change through the valueChanged
    // connection below, not here.
    connect(reset_, &QPushButton::clicked, this, [this] { ReaderPreferenceValues::reset(defaults_); });

    savedNote_ = caption(QStringLiteral("Saved automatically on this computer."), this);
    mutedTexts_ << savedNote_;
    column->addWidget(savedNote_);

    // Changes to keys that are not reader keys are ignored, so unrelated settings do not redraw
    // the panel.
    connect(&defaults_, &Defaults::valueChanged, this, [this](const QString& key) {
        if (keys::isReaderKey(key))
            refresh();
    });
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::reduceTransparencyChanged, this,
            &ReadingPreferences::refresh);

    FocusRing::attachToControls(this, segmentRadius);
    applyColours();
    // The first refresh checks the stored segments and fills the captions and preview before the
    // panel is ever shown.
    refresh();
}

ReadingPreferences::~ReadingPreferences() = default;

QButtonGroup* ReadingPreferences::addPicker(const QString& title, const ChoicePreference& preference)
{
    const QStringList& choices = preference.choices;
    auto* section = new QVBoxLayout;
    section->setSpacing(6);
    auto* label = new QLabel(title, this);
    label->setFont(pixelFont(11, QFont::Medium));
    section->addWidget(label);

    // A segmented picker: adjacent checkable buttons, exactly one checked. Its
    // title is not shown; it names the picker for assistive technologies.
    auto* picker = new QWidget(this);
    picker->setAccessibleName(title);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // The group is parented to the picker, so it is destroyed together with its buttons.
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    for (qsizetype index = 0; index < choices.size(); ++index) {
        const QString& choice = choices[index];
        // positionOf places the segment by its index and the number of choices; for three choices,
        // the indexes are 0, 1 and 2 of 3.
        auto* segment = new SegmentButton(choice, SegmentButton::positionOf(index, choices.size()), picker);
        segments->addWidget(segment);
        group->addButton(segment);
        // The lambda holds the preference by reference, so the ChoicePreference passed in must
        // outlive this panel. The choice is held by copy.
        connect(segment, &QPushButton::clicked, this,
                [this, &preference, choice] { preference.write(defaults_, choice); });
    }
    section->addWidget(picker);
    // layout() is the column created in the constructor, so addPicker may only be called after
    // that layout is set.
    static_cast<QBoxLayout*>(layout())->addLayout(section);
    return group;
}

QString ReadingPreferences::modeDescription(const QString& mode)
{
    // Any mode other than passagesMode, an unknown stored string included, gets the full-script
    // description.
    return mode == keys::passagesMode ? QStringLiteral("One passage with an Up next preview.")
                                      : QStringLiteral("Your whole script, scrolling continuously.");
}

void ReadingPreferences::refresh()
{
    // Values are read fresh from Defaults on every call, so a refresh after reset shows the
    // restored values.
    const ReaderPreferenceValues values = ReaderPreferenceValues::read(defaults_);
    select(mode_, values.mode);
    select(face_, values.face);
    select(appearance_, values.appearance);
    modeDescription_->setText(modeDescription(values.mode));
    preview_->setFont(ReaderTypeface::font(values.face, 18));

    const bool reduceTransparency = AccessibilitySettings::shared().reduceTransparency();
    // While Reduce Transparency is on, the opacity slider is disabled and the note below it
    // explains why.
    opacity_->setEnabled(!reduceTransparency);
    opacityNote_->setText(reduceTransparency ? QStringLiteral("Reduce Transparency keeps the reader fully opaque.")
                                             : QStringLiteral("Lower opacity lets you see through the reader window."));
}

void ReadingPreferences::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The canvas colour is resolved on each paint, so an appearance change shows on the next
    // repaint with no cached colour.
    painter.fillRect(rect(), MakerPalette::canvas.resolved(this));
}

void ReadingPreferences::changeEvent(QEvent* event)
{
    // A parent change triggers a reapply as well, since colours are resolved against this widget
    // and may resolve differently under a new parent.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyColours();
    QWidget::changeEvent(event);
}

void ReadingPreferences::applyColours()
{
    // The guard stops re-entry if setting this widget's palette sends a PaletteChange back through
    // changeEvent while colours are being applied.
    if (applyingColours_)
        return;
    applyingColours_ = true;
    ThemedPalette::setForeground(this, MakerPalette::ink.resolved(this));
    const QColor muted = MakerPalette::muted.resolved(this);
    for (QWidget* text : std::as_const(mutedTexts_))
        ThemedPalette::setForeground(text, muted);
    const QColor rule = MakerPalette::rule.resolved(this);
    // Only direct children with a horizontal line shape are recoloured: the section dividers made
    // by divider().
    const auto lines = findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    for (QFrame* line : lines) {
        if (line->frameShape() == QFrame::HLine)
            ThemedPalette::setForeground(line, rule);
    }
    // The button is drawn like the picker segments beside it, not in the
    // style's own look.
    const QColor raised = MakerPalette::raised.resolved(this);
    const QString look =
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                       " padding: 4px 10px; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:pressed { background: %5; }"
                       "QPushButton:focus { border-color: %6; }"
                       "QPushButton:disabled { color: %7; }")
            .arg(raised.name(), MakerPalette::ink.resolved(this).name(), rule.name(), raised.lighter(104).name(),
                 raised.darker(112).name(), MakerPalette::accent.resolved(this).name(),
                 ThemedPalette::disabledForeground(MakerPalette::ink.resolved(this)).name(QColor::HexArgb));
    // The style sheet is replaced only when the text differs, so repeated palette changes do not
    // restyle the button each time.
    if (reset_ && reset_->styleSheet() != look)
        reset_->setStyleSheet(look);
    update();
    applyingColours_ = false;
}
