#pragma once

#include "SyncTask.h"

#include <chrono>
#include <functional>
#include <memory>

// Waits on a monotonic clock for the sync controller's periodic loop: a Qt timer
// in the application; tests fire theirs by hand.
class SyncTimer {
public:
    // A scheduled wake-up; destroying it cancels it.
    class Pending {
    public:
        virtual ~Pending();
    };

    virtual ~SyncTimer();
    // Calls `fire` on the main thread once `delay` has passed.
    virtual std::unique_ptr<Pending> schedule(std::chrono::milliseconds delay, std::function<void()> fire) = 0;

    // The timer the application uses.
    static std::shared_ptr<SyncTimer> system();

    // For a task: suspends for `delay`. Gives true after the full delay, false
    // when the task was cancelled first (the wait then ends at once).
    struct Sleep;
    Sleep sleep(std::chrono::milliseconds delay);
};

struct SyncTimer::Sleep {
    SyncTimer& timer;
    std::chrono::milliseconds delay;

    struct Shared {
        std::coroutine_handle<> waiting;
        std::shared_ptr<SyncCancellation> cancellation;
        std::unique_ptr<Pending> pending;
        bool abandoned = false;
        bool done = false;
        bool cancelled = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    Sleep(SyncTimer& owner, std::chrono::milliseconds wait)
        : timer(owner)
        , delay(wait)
    {
    }
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;
    ~Sleep();

    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> self)
    {
        arm(self, self.promise().cancellation);
    }
    bool await_resume() const noexcept { return !shared->cancelled; }

private:
    void arm(std::coroutine_handle<> self, std::shared_ptr<SyncCancellation> cancellation);
};
