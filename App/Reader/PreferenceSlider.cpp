#include "PreferenceSlider.h"

#include "AccessibilityHidden.h"
#include "AccessibleSlider.h"
#include "Defaults.h"
#include "MakerPalette.h"
#include "Preferences.h"
#include "SliderTrackFraction.h"
#include "ThemedPalette.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace {

// The slider as assistive technologies see it: named by the title, valued in
// spoken units, and stepped by the grid increment.
class TrackAccessible : public AccessibleSlider {
public:
    explicit TrackAccessible(PreferenceSliderTrack* track)
        : AccessibleSlider(track)
    {
    }

protected:
    QString spokenValue() const override { return owner().accessibilityValue(); }
    double sliderValue() const override { return owner().displayedValue(); }
    void setSliderValue(double value) override { owner().setSelection(value); }
    double lowest() const override { return owner().lower(); }
    double highest() const override { return owner().upper(); }
    double step() const override { return owner().increment(); }

private:
    PreferenceSlider& owner() const { return static_cast<PreferenceSliderTrack*>(widget())->owner(); }
};

QAccessibleInterface* trackAccessibleFactory(const QString&, QObject* object)
{
    if (auto* track = qobject_cast<PreferenceSliderTrack*>(object))
        return new TrackAccessible(track);
    return nullptr;
}

QFont pixelFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString wholeNumber(double value)
{
    return QString::number(static_cast<long long>(std::trunc(value)));
}

} // namespace

PreferenceSliderTrack::PreferenceSliderTrack(PreferenceSlider& owner)
    : QSlider(Qt::Horizontal, &owner)
    , owner_(owner)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(trackAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setRange(0, resolution);
    setSingleStep(resolution / 100);
    setPageStep(resolution / 10);
}

void PreferenceSliderTrack::keyPressEvent(QKeyEvent* event)
{
    // Key repeat arrives as further presses and steps again.
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        owner_.adjust(owner_.increment());
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Down:
        owner_.adjust(-owner_.increment());
        event->accept();
        return;
    default:
        QSlider::keyPressEvent(event);
    }
}

double PreferenceSliderTrack::fractionAt(const QPoint& point) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return std::clamp(sliderTrackFraction(*this, option, point), 0.0, 1.0);
}

void PreferenceSliderTrack::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    dragging_ = true;
    const double fraction = fractionAt(event->position().toPoint());
    owner_.setSelection(owner_.lower() + fraction * (owner_.upper() - owner_.lower()));
}

void PreferenceSliderTrack::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    const double fraction = fractionAt(event->position().toPoint());
    owner_.setSelection(owner_.lower() + fraction * (owner_.upper() - owner_.lower()));
}

void PreferenceSliderTrack::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    dragging_ = false;
}

PreferenceSlider::PreferenceSlider(Defaults& defaults, const QString& key, const QString& title, double lower,
                                   double upper, double increment, const QString& unit, const QString& spokenUnit,
                                   QWidget* parent)
    : QWidget(parent)
    , defaults_(defaults)
    , key_(key)
    , title_(title)
    , lower_(lower)
    , upper_(upper)
    , increment_(increment)
    , unit_(unit)
    , spokenUnit_(spokenUnit)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto* heading = new QHBoxLayout;
    titleLabel_ = new QLabel(title, this);
    titleLabel_->setFont(pixelFont(11, QFont::Medium));
    valueLabel_ = new QLabel(this);
    valueLabel_->setObjectName(QStringLiteral("value"));
    valueLabel_->setFont(pixelFont(11, QFont::Normal));
    valueLabel_->setMinimumWidth(64);
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    heading->addWidget(titleLabel_);
    heading->addStretch(1);
    heading->addWidget(valueLabel_);
    column->addLayout(heading);

    track_ = new PreferenceSliderTrack(*this);
    track_->setAccessibleName(title);
    column->addWidget(track_);

    auto* bounds = new QHBoxLayout;
    lowerLabel_ = new QLabel(wholeNumber(lower), this);
    upperLabel_ = new QLabel(wholeNumber(upper), this);
    for (QLabel* label : {lowerLabel_, upperLabel_})
        label->setFont(pixelFont(10, QFont::Normal));
    bounds->addWidget(lowerLabel_);
    bounds->addStretch(1);
    bounds->addWidget(upperLabel_);
    column->addLayout(bounds);
    // The slider itself carries the title, the value and its units; the rows
    // around it are for the eye only.
    for (QLabel* label : {titleLabel_, valueLabel_, lowerLabel_, upperLabel_})
        AccessibilityHidden::hide(label);

    // Other paths into the slider (Page Up/Down, Home/End, the wheel) store
    // through the same rule; showing a value is done with signals blocked.
    connect(track_, &QAbstractSlider::valueChanged, this, [this](int position) {
        setSelection(lower_ + (upper_ - lower_) * position / PreferenceSliderTrack::resolution);
        refresh();
    });
    connect(&defaults_, &Defaults::valueChanged, this, [this](const QString& changed) {
        if (changed == key_)
            refresh();
    });

    applyColours();
    refresh();
}

PreferenceSlider::~PreferenceSlider() = default;

double PreferenceSlider::displayedValue(double stored, double lower, double upper)
{
    if (!std::isfinite(stored))
        return lower;
    return std::min(std::max(stored, lower), upper);
}

std::optional<double> PreferenceSlider::snapped(double value, double lower, double upper, double increment)
{
    if (!std::isfinite(value))
        return std::nullopt;
    double grid = value;
    if (std::isfinite(increment) && increment > 0)
        grid = lower + std::round((value - lower) / increment) * increment;
    return std::min(std::max(grid, lower), upper);
}

double PreferenceSlider::fallbackValue(const QString& key, double lower)
{
    for (const NumberPreference* preference :
         {&Preferences::readerPoints, &Preferences::readerWpm, &Preferences::readerOpacity}) {
        if (key == preference->key)
            return preference->fallback;
    }
    return lower;
}

double PreferenceSlider::storedValue() const
{
    return defaults_.doubleValue(key_).value_or(fallbackValue(key_, lower_));
}

double PreferenceSlider::displayedValue() const
{
    return displayedValue(storedValue(), lower_, upper_);
}

void PreferenceSlider::setSelection(double value)
{
    if (const std::optional<double> stored = snapped(value, lower_, upper_, increment_))
        defaults_.setDouble(key_, *stored);
    refresh();
}

void PreferenceSlider::adjust(double by)
{
    setSelection(displayedValue() + by);
}

QString PreferenceSlider::valueText() const
{
    return wholeNumber(displayedValue()) + QLatin1Char(' ') + unit_;
}

QString PreferenceSlider::accessibilityValue() const
{
    return wholeNumber(displayedValue()) + QLatin1Char(' ') + spokenUnit_;
}

void PreferenceSlider::refresh()
{
    const double shown = displayedValue();
    const double span = upper_ - lower_;
    const int position = span > 0 ? static_cast<int>(
                             std::lround((shown - lower_) / span * PreferenceSliderTrack::resolution))
                                  : 0;
    {
        const QSignalBlocker quiet(track_);
        track_->setValue(position);
    }
    const QString text = valueText();
    if (valueLabel_->text() != text) {
        valueLabel_->setText(text);
        QAccessibleValueChangeEvent event(track_, shown);
        QAccessible::updateAccessibility(&event);
        AccessibleSlider::spokenValueChanged(track_);
    }
}

void PreferenceSlider::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyColours();
    QWidget::changeEvent(event);
}

void PreferenceSlider::applyColours()
{
    if (applyingColours_)
        return;
    applyingColours_ = true;
    const QColor muted = MakerPalette::muted.resolved(this);
    for (QLabel* label : {valueLabel_, lowerLabel_, upperLabel_})
        ThemedPalette::setForeground(label, muted);
    applyingColours_ = false;
}
