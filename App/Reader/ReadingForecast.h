#pragma once

#include "Rehearsal.h"

// Reading at a steady pace moves the position by a known amount on every
// display frame, so the frame on which the reader next shows something new can
// be found ahead of time: reading runs forward on a copy of the rehearsal, one
// frame at a time, with the very steps the clock's frames will take.
namespace ReadingForecast {

// The farthest ahead it looks, in frames (ten seconds at 60 a second).
inline constexpr int horizon = 600;

// How many frames of `step` seconds at `wordsPerMinute` until `shown` of the
// rehearsal differs from what it is now, or reading stops: at least 1, at most
// `horizon`. `shown` maps a rehearsal to a value comparable with ==.
template <typename Shown>
int framesUntilChange(Rehearsal rehearsal, double step, double wordsPerMinute, const Shown& shown)
{
    if (!rehearsal.running())
        return 1;
    const auto now = shown(rehearsal);
    for (int frames = 1; frames < horizon; ++frames) {
        rehearsal.elapse(step, wordsPerMinute);
        if (!rehearsal.running() || !(shown(rehearsal) == now))
            return frames;
    }
    return horizon;
}

} // namespace ReadingForecast
