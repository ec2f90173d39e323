#include "ReadingPreferences.h"

#include "AccessibilitySettings.h"
#include "Defaults.h"
#include "MakerPalette.h"
#include "PreferenceSlider.h"
#include "ReaderPreferenceKeys.h"
#include "ReaderTypeface.h"
#include "ThemedPalette.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

namespace keys = ReaderPreferenceKeys;

const QString previewText = QStringLiteral("Your next great line.");

// A label that assistive technologies announce as a heading. Its own class
// name lets the accessibility factory below claim it before the stock QLabel one.
class HeadingLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;
};

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(HeadingLabel* label)
        : QAccessibleWidget(label, QAccessible::Heading)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* headingAccessibleFactory(const QString&, QObject* object)
{
    if (auto* label = qobject_cast<HeadingLabel*>(object))
        return new HeadingAccessible(label);
    return nullptr;
}

// The typeface preview: its text on a faint rounded panel.
class TypefacePreview : public QLabel {
public:
    explicit TypefacePreview(QWidget* parent)
        : QLabel(previewText, parent)
    {
        setMargin(12);
        setWordWrap(true);
        setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        setAccessibleName(QStringLiteral("Typeface preview: ") + previewText);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The quaternary fill (a tenth of the foreground) at 40 % opacity.
            QColor fill = MakerPalette::ink.resolved(this);
            fill.setAlphaF(0.1 * 0.4);
            QPainterPath panel;
            panel.addRoundedRect(QRectF(rect()), 12, 12);
            painter.fillPath(panel, fill);
        }
        QLabel::paintEvent(event);
    }
};

// One segment of a segmented picker. The selected segment carries the prominent
// action fill so the choice reads at a glance in both appearances.
class SegmentButton : public QAbstractButton {
public:
    enum class Position { first, middle, last, only };

    SegmentButton(const QString& text, Position position, QWidget* parent)
        : QAbstractButton(parent)
        , position_(position)
    {
        setText(text);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text()) + 20, 24};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.45);
        constexpr qreal radius = 6;
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.setFillRule(Qt::WindingFill);
        shape.addRoundedRect(area, radius, radius);
        // Square off the inner edges so neighbouring segments join.
        if (position_ == Position::middle || position_ == Position::last)
            shape.addRect(QRectF(area.left(), area.top(), radius, area.height()));
        if (position_ == Position::middle || position_ == Position::first)
            shape.addRect(QRectF(area.right() - radius, area.top(), radius, area.height()));
        shape = shape.simplified();

        QColor fill = isChecked() ? MakerPalette::action.resolved(this) : MakerPalette::raised.resolved(this);
        if (isDown())
            fill = fill.darker(112);
        else if (underMouse() && !isChecked())
            fill = fill.lighter(104);
        painter.fillPath(shape, fill);
        QColor stroke = MakerPalette::rule.resolved(this);
        if (hasFocus())
            stroke = MakerPalette::accent.resolved(this);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(shape);

        painter.setPen(isChecked() ? MakerPalette::actionInk.resolved(this) : MakerPalette::ink.resolved(this));
        QFont label = font();
        label.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        painter.setFont(label);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    Position position_;
};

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
    return line;
}

void select(QButtonGroup* group, const QString& stored)
{
    QAbstractButton* match = nullptr;
    const auto buttons = group->buttons();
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
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(headingAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(10);

    auto* headline = new HeadingLabel(QStringLiteral("Reading settings"), this);
    headline->setFont(pixelFont(13, QFont::DemiBold));
    column->addWidget(headline);

    mode_ = addPicker(QStringLiteral("Reading mode"), modeChoices, keys::mode);
    modeDescription_ = caption(QString(), this);
    mutedTexts_ << modeDescription_;
    // The description belongs to the mode section, 6 points under its picker.
    static_cast<QBoxLayout*>(column->itemAt(column->count() - 1)->layout())->addWidget(modeDescription_);

    column->addWidget(divider(this));

    textSize_ = new PreferenceSlider(defaults_, keys::points, QStringLiteral("Text size"), 20, 56, 1,
                                     QStringLiteral("pt"), QStringLiteral("points"), this);
    pace_ = new PreferenceSlider(defaults_, keys::wpm, QStringLiteral("Reading pace"), 60, 240, 5,
                                 QStringLiteral("wpm"), QStringLiteral("words per minute"), this);
    opacity_ = new PreferenceSlider(defaults_, keys::opacity, QStringLiteral("Reader opacity"), 40, 100, 5,
                                    QStringLiteral("%"), QStringLiteral("percent"), this);
    column->addWidget(textSize_);
    column->addWidget(pace_);
    column->addWidget(opacity_);
    opacityNote_ = caption(QString(), this);
    mutedTexts_ << opacityNote_;
    column->addWidget(opacityNote_);

    column->addWidget(divider(this));

    face_ = addPicker(QStringLiteral("Typeface"), faceChoices, keys::face);
    appearance_ = addPicker(QStringLiteral("Appearance"), appearanceChoices, keys::appearance);

    preview_ = new TypefacePreview(this);
    column->addWidget(preview_);

    reset_ = new QPushButton(QStringLiteral("Reset reading settings"), this);
    reset_->setObjectName(QStringLiteral("reset-reading-settings"));
    reset_->setToolTip(QStringLiteral(
        "Restore text size, pace, typeface, appearance, mode and opacity. Keeps your script and position."));
    column->addWidget(reset_, 0, Qt::AlignLeading);
    connect(reset_, &QPushButton::clicked, this, [this] { ReaderPreferenceValues::reset(defaults_); });

    savedNote_ = caption(QStringLiteral("Saved automatically on this Mac."), this);
    mutedTexts_ << savedNote_;
    column->addWidget(savedNote_);

    connect(&defaults_, &Defaults::valueChanged, this, [this](const QString& key) {
        if (keys::isReaderKey(key))
            refresh();
    });
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::reduceTransparencyChanged, this,
            &ReadingPreferences::refresh);

    applyColours();
    refresh();
}

ReadingPreferences::~ReadingPreferences() = default;

QButtonGroup* ReadingPreferences::addPicker(const QString& title, const QStringList& choices, const QString& key)
{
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
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    for (qsizetype index = 0; index < choices.size(); ++index) {
        const QString& choice = choices[index];
        using Position = SegmentButton::Position;
        const Position position = choices.size() == 1 ? Position::only
                                  : index == 0         ? Position::first
                                  : index == choices.size() - 1 ? Position::last
                                                                : Position::middle;
        auto* segment = new SegmentButton(choice, position, picker);
        segments->addWidget(segment);
        group->addButton(segment);
        connect(segment, &QPushButton::clicked, this, [this, key, choice] { defaults_.setString(key, choice); });
    }
    section->addWidget(picker);
    static_cast<QBoxLayout*>(layout())->addLayout(section);
    return group;
}

QString ReadingPreferences::modeDescription(const QString& mode)
{
    return mode == keys::passagesMode ? QStringLiteral("One passage with an Up next preview.")
                                      : QStringLiteral("Your whole script, scrolling continuously.");
}

void ReadingPreferences::refresh()
{
    const ReaderPreferenceValues values = ReaderPreferenceValues::read(defaults_);
    select(mode_, values.mode);
    select(face_, values.face);
    select(appearance_, values.appearance);
    modeDescription_->setText(modeDescription(values.mode));
    preview_->setFont(ReaderTypeface::font(values.face, 18));

    const bool reduceTransparency = AccessibilitySettings::shared().reduceTransparency();
    opacity_->setEnabled(!reduceTransparency);
    opacityNote_->setText(reduceTransparency ? QStringLiteral("Reduce Transparency keeps the reader fully opaque.")
                                             : QStringLiteral("Lower opacity lets you see through the reader window."));
}

void ReadingPreferences::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), MakerPalette::canvas.resolved(this));
}

void ReadingPreferences::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyColours();
    QWidget::changeEvent(event);
}

void ReadingPreferences::applyColours()
{
    if (applyingColours_)
        return;
    applyingColours_ = true;
    ThemedPalette::setForeground(this, MakerPalette::ink.resolved(this));
    const QColor muted = MakerPalette::muted.resolved(this);
    for (QWidget* text : std::as_const(mutedTexts_))
        ThemedPalette::setForeground(text, muted);
    const QColor rule = MakerPalette::rule.resolved(this);
    const auto lines = findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    for (QFrame* line : lines) {
        if (line->frameShape() == QFrame::HLine)
            ThemedPalette::setForeground(line, rule);
    }
    update();
    applyingColours_ = false;
}

#include "ReadingPreferences.moc"
