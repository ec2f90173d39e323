#pragma once

#include "UpdateDelay.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <vector>

// Holds every call until the test fires it.
class ManualUpdateDelay : public UpdateDelay {
public:
    void after(std::chrono::milliseconds delay, const QObject* context, std::function<void()> call) override;

    int pendingCount() const { return static_cast<int>(pending_.size()); }
    // The delay of the oldest pending call (zero when none).
    std::chrono::milliseconds nextDelay() const;
    // Runs every call pending now whose context lives, oldest first; returns
    // how many were pending.
    int fireAll();

private:
    struct Entry {
        std::chrono::milliseconds delay;
        QPointer<const QObject> context;
        std::function<void()> call;
    };
    std::vector<Entry> pending_;
};
