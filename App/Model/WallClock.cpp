#include "WallClock.h"

#include "Script.h"

namespace {

class SystemWallClock : public WallClock {
public:
    double now() const override { return Script::now(); }
};

} // namespace

WallClock::~WallClock() = default;

const WallClock& WallClock::system()
{
    static const SystemWallClock clock;
    return clock;
}
