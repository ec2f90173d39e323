#pragma once

#include "WallClock.h"

// A clock that stands still until told otherwise: the test seam.
class ManualWallClock : public WallClock {
public:
    explicit ManualWallClock(double now = 0)
        : now_(now)
    {
    }

    double now() const override;
    void set(double now) { now_ = now; }
    void advance(double seconds) { now_ += seconds; }

private:
    double now_;
};
