#pragma once

#include "MonotonicClock.h"

// A clock that stands still until told to move: the test seam.
class ManualMonotonicClock : public MonotonicClock {
public:
    TimePoint now() const override;
    void advance(Duration by) { now_ += by; }

private:
    TimePoint now_{};
};
