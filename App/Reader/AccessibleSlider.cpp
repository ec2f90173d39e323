#include "AccessibleSlider.h"

#include <QAccessible>
#include <QWidget>

AccessibleSlider::AccessibleSlider(QWidget* slider)
    : QAccessibleWidget(slider, QAccessible::Slider)
{
}

void* AccessibleSlider::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void AccessibleSlider::spokenValueChanged(QWidget* slider)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(slider, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

QString AccessibleSlider::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return spokenValue();
    if (kind == QAccessible::Description) {
        const QString own = QAccessibleWidget::text(kind);
        return own.isEmpty() ? spokenValue() : spokenValue() + QStringLiteral(". ") + own;
    }
    return QAccessibleWidget::text(kind);
}

QVariant AccessibleSlider::currentValue() const
{
    return sliderValue();
}

void AccessibleSlider::setCurrentValue(const QVariant& value)
{
    // A disabled slider takes no value from assistive clients either.
    if (!widget()->isEnabled())
        return;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (ok)
        setSliderValue(number);
}

QVariant AccessibleSlider::maximumValue() const
{
    return highest();
}

QVariant AccessibleSlider::minimumValue() const
{
    return lowest();
}

QVariant AccessibleSlider::minimumStepSize() const
{
    return step();
}

QStringList AccessibleSlider::actionNames() const
{
    return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
}

void AccessibleSlider::doAction(const QString& name)
{
    if (name == increaseAction() || name == decreaseAction()) {
        if (widget()->isEnabled())
            setSliderValue(sliderValue() + (name == increaseAction() ? step() : -step()));
        return;
    }
    QAccessibleWidget::doAction(name);
}
