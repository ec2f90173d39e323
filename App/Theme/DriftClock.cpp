#include "DriftClock.h"

#include <algorithm>

namespace {

double secondsBetween(MonotonicClock::TimePoint from, MonotonicClock::TimePoint to)
{
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

} // namespace

DriftClock::DriftClock(const MonotonicClock& clock)
    : clock_(clock)
{
}

void DriftClock::setVisible(bool visible)
{
    visible_ = visible;
    syncClock();
}

void DriftClock::setWindowActive(bool active)
{
    windowActive_ = active;
    syncClock();
}

void DriftClock::setApplicationActive(bool active)
{
    applicationActive_ = active;
    syncClock();
}

void DriftClock::setReduceMotion(bool reduce)
{
    reduceMotion_ = reduce;
    syncClock();
}

bool DriftClock::moving() const
{
    return visible_ && windowActive_ && applicationActive_ && !reduceMotion_;
}

double DriftClock::seconds() const
{
    return started_ ? elapsed_ + secondsBetween(*started_, clock_.now()) : elapsed_;
}

void DriftClock::syncClock()
{
    const bool isMoving = moving();
    if (isMoving && !started_) {
        started_ = clock_.now();
    } else if (!isMoving && started_) {
        elapsed_ += secondsBetween(*started_, clock_.now());
        started_.reset();
    }
}
