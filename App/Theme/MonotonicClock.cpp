/*
 * Supplies the process's steady clock as a MonotonicClock; its single static instance outlives
 * every reference handed out.
 */
#include "MonotonicClock.h"

namespace {

class SteadyClock final : public MonotonicClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

const MonotonicClock& MonotonicClock::system()
{
    static const SteadyClock clock;
    return clock;
}
