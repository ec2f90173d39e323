#pragma once

#include <chrono>

// A source of monotonic time, so a clock built on it never sees time run
// backwards. The system's steady clock in the application; tests move theirs by
// hand.
class MonotonicClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~MonotonicClock() = default;
    virtual TimePoint now() const = 0;

    // The process's steady clock.
    static const MonotonicClock& system();
};
