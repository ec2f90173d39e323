#pragma once

#include "SyncTask.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Waits on a monotonic clock for the sync controller's periodic loop: a Qt timer
// in the application, fired by hand in tests (ManualSyncTimer).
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

// A timer that fires only when the test says so.
class ManualSyncTimer : public SyncTimer {
public:
    ~ManualSyncTimer() override;
    std::unique_ptr<Pending> schedule(std::chrono::milliseconds delay, std::function<void()> fire) override;

    // Wake-ups scheduled and neither fired nor cancelled.
    int pendingCount() const;
    // The delay of the oldest pending wake-up (zero when none).
    std::chrono::milliseconds nextDelay() const;
    // Fires the oldest pending wake-up; false when none.
    bool fireNext();

private:
    struct Entry {
        int id = 0;
        std::chrono::milliseconds delay{0};
        std::function<void()> fire;
    };
    class ManualPending;
    std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
    int nextId_ = 1;
};
