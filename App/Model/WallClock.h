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
