#include "SyncTimer.h"

#include <QTimer>

#include <utility>

SyncTimer::Pending::~Pending() = default;
SyncTimer::~SyncTimer() = default;

namespace {

class QtPending : public SyncTimer::Pending {
public:
    QtPending(std::chrono::milliseconds delay, std::function<void()> fire)
    {
        timer_.setSingleShot(true);
        // A precise wait: the loop's interval carries no tolerance.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire));
        timer_.start(delay);
    }

private:
    QTimer timer_;
};

class QtSyncTimer : public SyncTimer {
public:
    std::unique_ptr<Pending> schedule(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        return std::make_unique<QtPending>(delay, std::move(fire));
    }
};

} // namespace

std::shared_ptr<SyncTimer> SyncTimer::system()
{
    return std::make_shared<QtSyncTimer>();
}

SyncTimer::Sleep SyncTimer::sleep(std::chrono::milliseconds delay)
{
    return Sleep(*this, delay);
}

SyncTimer::Sleep::~Sleep()
{
    shared->abandoned = true;
    shared->pending.reset();
    if (shared->cancellation && shared->waiting)
        shared->cancellation->clearWaker();
}

void SyncTimer::Sleep::arm(std::coroutine_handle<> self, std::shared_ptr<SyncCancellation> cancellation)
{
    shared->waiting = self;
    shared->cancellation = cancellation;
    auto wake = [weak = std::weak_ptr<Shared>(shared)](bool cancelled) {
        auto state = weak.lock();
        if (!state || state->abandoned || state->done)
            return;
        state->done = true;
        state->cancelled = cancelled;
        if (state->cancellation)
            state->cancellation->clearWaker();
        // The timer is let go after this turn, not from inside its own signal.
        syncPost([pending = std::shared_ptr<Pending>(std::move(state->pending))] {});
        std::exchange(state->waiting, {}).resume();
    };
    if (cancellation) {
        if (cancellation->isRequested())
            return syncPost([wake] { wake(true); });
        cancellation->setWaker([wake] { syncPost([wake] { wake(true); }); });
    }
    shared->pending = timer.schedule(delay, [wake] { wake(false); });
}
