#pragma once

#include "DriftClock.h"
#include "MakerBackgroundGeometry.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class QPainter;
class QWidget;

// The petal that drifts down a themed background: its clock, its redraw timer
// and the frame on screen. It moves while its view is on screen, the view's
// window is active, the application is active and Reduce Motion is off; then
// a timer redraws the petal at most 15 times a second, repainting only the
// pixels the petal leaves and enters. Paused, no timer runs and no petal is
// drawn: it vanishes rather than freezes, and comes back where the cycle stood.
class MakerDrift : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds interval{67};

    // Follows `view` (shown, hidden, window activation) and paints over it.
    MakerDrift(QWidget* view, const MonotonicClock& clock);

    bool moving() const { return clock_.moving(); }
    bool ticking() const { return timer_.isActive(); }
    // Drift time, seconds.
    double seconds() const { return clock_.seconds(); }
    const DriftClock& clock() const { return clock_; }
    // The petal as drawn now; none while paused or between crossings.
    const std::optional<MakerBackgroundGeometry::PetalFrame>& frame() const { return frame_; }
    // The view pixels the petal covers now; empty when none is drawn.
    QRect petalBounds() const;

    // Draws the petal where `frame()` says, in the dark or light appearance.
    void paint(QPainter& painter, bool dark) const;

    // One redraw: the petal at the drift time now. The timer calls it; tests
    // and benchmarks call it after moving a manual clock.
    void advance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applicationStateChanged(Qt::ApplicationState state);
    void reduceMotionChanged(bool reduce);
    // After an input changed: start or stop the timer and show or drop the petal.
    void movingMayHaveChanged();
    void showFrame(const std::optional<MakerBackgroundGeometry::PetalFrame>& frame);

    QWidget* view_;
    DriftClock clock_;
    QTimer timer_;
    std::optional<MakerBackgroundGeometry::PetalFrame> frame_;
};
