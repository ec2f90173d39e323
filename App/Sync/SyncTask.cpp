#include "SyncTask.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

void SyncCancellation::request()
{
    if (requested_)
        return;
    requested_ = true;
    if (auto waker = std::exchange(waker_, nullptr))
        waker();
}

void syncPost(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

SyncEvent::SyncEvent()
    : state_(std::make_shared<State>())
{
}

bool SyncEvent::hasFired() const
{
    return state_->fired;
}

void SyncEvent::fire()
{
    if (state_->fired)
        return;
    state_->fired = true;
    for (auto& callback : std::exchange(state_->callbacks, {}))
        callback();
}

void SyncEvent::whenFired(std::function<void()> callback) const
{
    if (state_->fired)
        callback();
    else
        state_->callbacks.push_back(std::move(callback));
}

void SyncEvent::forget()
{
    state_->callbacks.clear();
}

SyncEvent::Wait SyncEvent::wait() const
{
    return Wait(state_);
}

SyncEvent::Wait::~Wait()
{
    shared->abandoned = true;
    if (shared->cancellation && shared->waiting)
        shared->cancellation->clearWaker();
}

void SyncEvent::Wait::arm(std::coroutine_handle<> self, std::shared_ptr<SyncCancellation> cancellation)
{
    shared->waiting = self;
    shared->cancellation = cancellation;
    auto resume = [weak = std::weak_ptr<Shared>(shared)](bool cancelled) {
        syncPost([weak, cancelled] {
            auto state = weak.lock();
            if (!state || state->abandoned || state->done)
                return;
            state->done = true;
            state->cancelled = cancelled;
            if (state->cancellation)
                state->cancellation->clearWaker();
            std::exchange(state->waiting, {}).resume();
        });
    };
    if (cancellation) {
        if (cancellation->isRequested())
            return resume(true);
        cancellation->setWaker([resume] { resume(true); });
    }
    target->callbacks.push_back([resume] { resume(false); });
}

void SyncTaskHandle::cancel()
{
    if (state_ && !state_->finished.hasFired())
        state_->cancellation->request();
}

bool SyncTaskHandle::isCancelled() const
{
    return state_ && state_->cancellation->isRequested();
}

bool SyncTaskHandle::isFinished() const
{
    return !state_ || state_->finished.hasFired();
}

const SyncEvent& SyncTaskHandle::finished() const
{
    static const SyncEvent none = [] {
        SyncEvent fired;
        fired.fire();
        return fired;
    }();
    return state_ ? state_->finished : none;
}

SyncTaskScope::~SyncTaskScope()
{
    // Each frame destroys the tasks it awaits, disarming their waits; nobody is
    // told, as the owner is going away.
    std::vector<std::shared_ptr<SyncTaskHandle::State>> running = std::move(running_);
    for (auto& state : running) {
        if (!state->frame)
            continue;
        state->finished.forget();
        std::exchange(state->frame, {}).destroy();
        state->finished.fire();
    }
}

SyncTaskHandle SyncTaskScope::start(SyncTask<void> task)
{
    auto frame = task.release();
    auto state = std::make_shared<SyncTaskHandle::State>();
    state->frame = frame;
    frame.promise().cancellation = state->cancellation;
    frame.promise().onFinished = [this, weak = std::weak_ptr<SyncTaskHandle::State>(state)] {
        auto finishing = weak.lock();
        if (!finishing)
            return;
        std::exchange(finishing->frame, {}).destroy();
        std::erase(running_, finishing);
        finishing->finished.fire();
    };
    running_.push_back(state);
    frame.resume();
    return SyncTaskHandle(state);
}
