#include "DisplayFrameTiming.h"

#include <algorithm>

namespace {

// A late frame advances reading by at most one frame at 30 frames a second, so
// dropped frames slow reading slightly instead of making it jump.
constexpr double kLongestStep = 1.0 / 30.0;
// From this gap on (outside a live resize) the step passes through whole and
// stops reading.
constexpr double kStallGap = 0.5;

} // namespace

std::optional<double> DisplayFrameTiming::elapsed(double timestamp, bool inLiveResize)
{
    if (!previous) {
        previous = timestamp;
        return std::nullopt;
    }
    const double gap = timestamp - *previous;
    previous = timestamp;
    if (inLiveResize || gap < kStallGap)
        return std::min(gap, kLongestStep);
    return gap;
}
