#include "ReadingScrubber.h"

#include "AccessibleSlider.h"
#include "SliderTrackFraction.h"

#include <QAccessible>
#include <QLocale>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// What assistive technologies see: a slider named "Reading position" whose value
// reads as a percentage and whose actions go through the scrubber's own rules.
class ScrubberAccessible : public AccessibleSlider {
public:
    explicit ScrubberAccessible(ReadingScrubber* scrubber)
        : AccessibleSlider(scrubber)
    {
    }

protected:
    QString spokenValue() const override { return scrubber()->accessibilityValue(); }
    double sliderValue() const override { return scrubber()->boundedPosition(); }
    void setSliderValue(double value) override { scrubber()->setBoundedPosition(value); }
    double lowest() const override { return 0.0; }
    double highest() const override { return 1.0; }
    double step() const override { return ReadingScrubber::keyStep; }

private:
    ReadingScrubber* scrubber() const { return static_cast<ReadingScrubber*>(widget()); }
};

QAccessibleInterface* scrubberAccessibleFactory(const QString&, QObject* object)
{
    if (auto* scrubber = qobject_cast<ReadingScrubber*>(object))
        return new ScrubberAccessible(scrubber);
    return nullptr;
}

} // namespace

ReadingScrubber::ReadingScrubber(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(scrubberAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setObjectName(QStringLiteral("reading-position"));
    setAccessibleName(QStringLiteral("Reading position"));
    setToolTip(QStringLiteral("Drag to move through your script"));
    setRange(0, resolution);
    setSingleStep(static_cast<int>(std::lround(resolution * keyStep)));
    setPageStep(static_cast<int>(std::lround(resolution * pageStep)));
    setMinimumSize(40, 28);
    showPosition();

    // Every change that does not come from showing the host's position (keys,
    // wheel, anyone calling setValue) is a single change by the user.
    connect(this, &QAbstractSlider::valueChanged, this, &ReadingScrubber::userValueChanged);
}

ReadingScrubber::~ReadingScrubber()
{
    // Going away mid-drag still ends the scrubbing the host began.
    dragging_ = false;
    endEditing();
}

double ReadingScrubber::bounded(double fraction)
{
    if (!std::isfinite(fraction))
        return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

int ReadingScrubber::shownValue(double fraction)
{
    return static_cast<int>(std::lround(bounded(fraction) * resolution));
}

void ReadingScrubber::setPosition(double fraction)
{
    position_ = fraction;
    showPosition();
}

void ReadingScrubber::showPosition()
{
    {
        const QSignalBlocker quiet(this);
        setValue(shownValue(position_));
    }
    // Only with a client listening, and only once per whole percent.
    if (QAccessible::isActive()) {
        QString spoken = accessibilityValue();
        if (spoken != accessibilityValue_) {
            accessibilityValue_ = std::move(spoken);
            AccessibleSlider::spokenValueChanged(this);
        }
    }
}

QString ReadingScrubber::accessibilityValue() const
{
    const QLocale locale;
    return locale.toString(boundedPosition() * 100, 'f', 0) + locale.percent();
}

void ReadingScrubber::setBoundedPosition(double fraction)
{
    if (!isEnabled() || !std::isfinite(fraction))
        return;
    const double target = std::clamp(fraction, 0.0, 1.0);
    if (isEditing_) {
        emit positionEdited(target);
    } else {
        isEditing_ = true;
        emit editingChanged(true);
        emit positionEdited(target);
        endEditing();
    }
    showPosition();
}

void ReadingScrubber::editingReported(bool editing)
{
    if (editing == isEditing_ || (editing && !isEnabled()))
        return;
    isEditing_ = editing;
    emit editingChanged(editing);
}

void ReadingScrubber::endEditing()
{
    if (!isEditing_)
        return;
    isEditing_ = false;
    emit editingChanged(false);
}

void ReadingScrubber::userValueChanged(int value)
{
    setBoundedPosition(static_cast<double>(value) / resolution);
    // Whatever happened, the thumb shows the host's position again.
    showPosition();
}

double ReadingScrubber::fractionAt(const QPoint& point) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return sliderTrackFraction(*this, option, point);
}

void ReadingScrubber::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    dragging_ = true;
    editingReported(true);
    setBoundedPosition(fractionAt(event->position().toPoint()));
}

void ReadingScrubber::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    setBoundedPosition(fractionAt(event->position().toPoint()));
}

void ReadingScrubber::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    dragging_ = false;
    editingReported(false);
}

void ReadingScrubber::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        dragging_ = false;
        endEditing();
    }
    QSlider::changeEvent(event);
}

void ReadingScrubber::hideEvent(QHideEvent* event)
{
    dragging_ = false;
    endEditing();
    QSlider::hideEvent(event);
}
