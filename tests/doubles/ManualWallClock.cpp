#include "ManualWallClock.h"

double ManualWallClock::now() const
{
    return now_;
}
