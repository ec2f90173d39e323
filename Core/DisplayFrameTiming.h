#pragma once

#include <optional>

// Turns display-refresh timestamps (seconds) into the time steps that drive reading.
struct DisplayFrameTiming {
    std::optional<double> previous;

    // Seconds to advance for a frame at `timestamp`; nothing for the first frame
    // after a start or a reset.
    std::optional<double> elapsed(double timestamp, bool inLiveResize);
    void reset() { previous.reset(); }
};
