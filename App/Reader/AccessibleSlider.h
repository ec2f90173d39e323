#pragma once

#include <QAccessibleWidget>

// A slider as assistive technologies see it: a value with bounds and a step,
// spoken through the slider's own text, and increase/decrease actions that move
// it one step. Subclasses say where the value lives and how it is set, so the
// slider's own rules (bounds, snapping, disabled state) apply to every change.
//
// This desktop's bridge hands on the value as a bare number ("34", "0.5"), so
// the spoken value with its units ("34 points") leads the description too.
class AccessibleSlider : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleSlider(QWidget* slider);

    // Tells listening clients that `slider`'s spoken value, and so its
    // description, changed. Costs nothing while no client listens.
    static void spokenValueChanged(QWidget* slider);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    QStringList actionNames() const override;
    void doAction(const QString& name) override;

protected:
    // The value as spoken, in the slider's units.
    virtual QString spokenValue() const = 0;
    virtual double sliderValue() const = 0;
    virtual void setSliderValue(double value) = 0;
    virtual double lowest() const = 0;
    virtual double highest() const = 0;
    virtual double step() const = 0;
};
