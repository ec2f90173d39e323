#pragma once

#include <QSlider>
#include <QString>
#include <QWidget>

#include <optional>

class Defaults;
class QLabel;
class PreferenceSlider;

// The slider part of a PreferenceSlider: continuous over a fine integer range,
// with arrow keys (and their key repeat) stepping by the owner's increment
// instead of the slider's own step, and a press anywhere on the groove grabbing
// the thumb there.
class PreferenceSliderTrack : public QSlider {
    Q_OBJECT

public:
    static constexpr int resolution = 10000;

    explicit PreferenceSliderTrack(PreferenceSlider& owner);

    PreferenceSlider& owner() const { return owner_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double fractionAt(const QPoint& point) const;

    PreferenceSlider& owner_;
    bool dragging_ = false;
};

// A labelled slider over one numeric preference that stores values on a grid of
// `increment` steps from `lower`. Showing a value never writes it: a stored
// value outside the bounds (or not finite) is only shown clamped, and stays in
// the store until the user moves the slider.
class PreferenceSlider : public QWidget {
    Q_OBJECT

public:
    PreferenceSlider(Defaults& defaults, const QString& key, const QString& title, double lower, double upper,
                     double increment, const QString& unit, const QString& spokenUnit, QWidget* parent = nullptr);
    ~PreferenceSlider() override;

    // The stored value as shown: NaN or infinite gives `lower`, else clamped.
    static double displayedValue(double stored, double lower, double upper);
    // What storing `value` writes: the nearest grid point (halves away from zero),
    // clamped; none for NaN or infinite input.
    static std::optional<double> snapped(double value, double lower, double upper, double increment);

    QString key() const { return key_; }
    QString title() const { return title_; }
    double lower() const { return lower_; }
    double upper() const { return upper_; }
    double increment() const { return increment_; }

    // The stored value (its default when absent or not a number).
    double storedValue() const;
    double displayedValue() const;
    // Snaps and stores `value`; writes even when unchanged; drops NaN and infinity.
    void setSelection(double value);
    // One step from the shown value: displayedValue() + by, through setSelection.
    void adjust(double by);

    // "34 pt": the whole-number part of the shown value and the unit.
    QString valueText() const;
    // "34 points": what assistive technologies read as the slider's value.
    QString accessibilityValue() const;

    PreferenceSliderTrack* track() const { return track_; }

    // The stored value of a reader preference when its key is absent.
    static double fallbackValue(const QString& key, double lower);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyColours();

    Defaults& defaults_;
    QString key_;
    QString title_;
    double lower_;
    double upper_;
    double increment_;
    QString unit_;
    QString spokenUnit_;
    QLabel* valueLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* lowerLabel_ = nullptr;
    QLabel* upperLabel_ = nullptr;
    PreferenceSliderTrack* track_ = nullptr;
    bool applyingColours_ = false;
};
