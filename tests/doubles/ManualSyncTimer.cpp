#include "ManualSyncTimer.h"

class ManualSyncTimer::ManualPending : public SyncTimer::Pending {
public:
    ManualPending(std::weak_ptr<std::vector<Entry>> entries, int id)
        : entries_(std::move(entries))
        , id_(id)
    {
    }
    ~ManualPending() override
    {
        if (auto entries = entries_.lock())
            std::erase_if(*entries, [this](const Entry& entry) { return entry.id == id_; });
    }

private:
    std::weak_ptr<std::vector<Entry>> entries_;
    int id_;
};

ManualSyncTimer::~ManualSyncTimer() = default;

std::unique_ptr<SyncTimer::Pending> ManualSyncTimer::schedule(std::chrono::milliseconds delay,
                                                              std::function<void()> fire)
{
    int id = nextId_++;
    entries_->push_back(Entry{id, delay, std::move(fire)});
    return std::make_unique<ManualPending>(entries_, id);
}

int ManualSyncTimer::pendingCount() const
{
    return static_cast<int>(entries_->size());
}

std::chrono::milliseconds ManualSyncTimer::nextDelay() const
{
    return entries_->empty() ? std::chrono::milliseconds(0) : entries_->front().delay;
}

bool ManualSyncTimer::fireNext()
{
    if (entries_->empty())
        return false;
    Entry entry = std::move(entries_->front());
    entries_->erase(entries_->begin());
    entry.fire();
    return true;
}
