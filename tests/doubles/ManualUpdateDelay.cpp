#include "ManualUpdateDelay.h"

#include <utility>

void ManualUpdateDelay::after(std::chrono::milliseconds delay, const QObject* context, std::function<void()> call)
{
    pending_.push_back({delay, context, std::move(call)});
}

std::chrono::milliseconds ManualUpdateDelay::nextDelay() const
{
    return pending_.empty() ? std::chrono::milliseconds(0) : pending_.front().delay;
}

int ManualUpdateDelay::fireAll()
{
    // A call may schedule another; that one waits for the next round.
    auto due = std::exchange(pending_, {});
    for (auto& entry : due) {
        if (entry.context)
            entry.call();
    }
    return static_cast<int>(due.size());
}
