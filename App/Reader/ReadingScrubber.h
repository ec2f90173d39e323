#pragma once

#include <QSlider>
#include <QString>

// The reading-position slider: shows how far reading has come (0…1) and lets
// the user drag, click or step to another place.
//
// The host feeds the position in with setPosition(), which never emits anything,
// so following the reading frame by frame can never turn into a seek. User
// changes come out as positionEdited(), always finite and within 0…1, and only
// while enabled; each is framed by editingChanged(true) … editingChanged(false):
// one pair around a whole drag, or one pair around a single change (a key step,
// a wheel step, an accessibility action). Every begin gets exactly one end: on
// release, at the end of a single change, when the control is disabled, hidden
// or destroyed. No begin is reported while disabled.
class ReadingScrubber : public QSlider {
    Q_OBJECT

public:
    // Steps of the underlying integer slider over 0…1.
    static constexpr int resolution = 10000;
    static constexpr double keyStep = 0.01;
    static constexpr double pageStep = 0.1;

    explicit ReadingScrubber(QWidget* parent = nullptr);
    ~ReadingScrubber() override;

    // The host's position, shown without any notification.
    void setPosition(double fraction);
    double position() const { return position_; }

    // The host's position as the slider shows it: finite, within 0…1.
    double boundedPosition() const { return bounded(position_); }
    // A change by the user outside a drag, or a step during one.
    void setBoundedPosition(double fraction);

    bool isEditing() const { return isEditing_; }

    // The whole percentage of the shown position in the current locale ("25%").
    QString accessibilityValue() const;

    // NaN or infinite → 0; otherwise clamped to 0…1.
    static double bounded(double fraction);
    // The step the slider shows for a position: it moves when this changes.
    static int shownValue(double fraction);

signals:
    // The user moved the position; the host seeks there.
    void positionEdited(double fraction);
    // true when a change of position begins, false when it ends.
    void editingChanged(bool began);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The slider's own report of a drag beginning or ending.
    void editingReported(bool editing);
    void endEditing();
    void userValueChanged(int value);
    double fractionAt(const QPoint& point) const;
    void showPosition();

    double position_ = 0;
    bool isEditing_ = false;
    bool dragging_ = false;
    // The spoken value last told to assistive clients.
    QString accessibilityValue_;
};
