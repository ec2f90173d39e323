#pragma once

// The calendar clock the library stamps scripts with: dates in seconds since
// 2001-01-01 00:00:00 UTC, as the script record stores them.
class WallClock {
public:
    virtual ~WallClock();
    virtual double now() const = 0;

    // The system's clock.
    static const WallClock& system();
};

// A clock that stands still until told otherwise: the test seam.
class ManualWallClock : public WallClock {
public:
    explicit ManualWallClock(double now = 0)
        : now_(now)
    {
    }

    double now() const override { return now_; }
    void set(double now) { now_ = now; }
    void advance(double seconds) { now_ += seconds; }

private:
    double now_;
};
