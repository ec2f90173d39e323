#pragma once

#include "MonotonicClock.h"

#include <optional>

// The running time of a themed background's drifting petal. It runs only while
// the drift is moving: visible, its window active, the application active and
// Reduce Motion off. Every pause banks the span run so far, so resuming
// continues from the same point of the cycle.
class DriftClock {
public:
    explicit DriftClock(const MonotonicClock& clock = MonotonicClock::system());

    void setVisible(bool visible);
    void setWindowActive(bool active);
    void setApplicationActive(bool active);
    void setReduceMotion(bool reduce);

    bool moving() const;
    // Banked running time, seconds.
    double elapsed() const { return elapsed_; }
    // Whether a running span is open.
    bool running() const { return started_.has_value(); }
    // The drift time now: banked time plus the open span.
    double seconds() const;

private:
    // Opens a span when moving starts, banks it when moving stops.
    void syncClock();

    const MonotonicClock& clock_;
    bool visible_ = false;
    bool windowActive_ = false;
    bool applicationActive_ = false;
    bool reduceMotion_ = false;
    double elapsed_ = 0.0;
    std::optional<MonotonicClock::TimePoint> started_;
};
