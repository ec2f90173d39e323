#pragma once

#include <chrono>

// A source of monotonic time, so a clock built on it never sees time run
// backwards. The system's steady clock in the application; tests move a manual
// one by hand.
class MonotonicClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~MonotonicClock() = default;
    virtual TimePoint now() const = 0;

    // The process's steady clock.
    static const MonotonicClock& system();
};

// A clock that stands still until told to move: the test seam.
class ManualMonotonicClock : public MonotonicClock {
public:
    TimePoint now() const override { return now_; }
    void advance(Duration by) { now_ += by; }

private:
    TimePoint now_{};
};
