#include "ManualMonotonicClock.h"

MonotonicClock::TimePoint ManualMonotonicClock::now() const
{
    return now_;
}
