#pragma once

#include "SyncTimer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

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
