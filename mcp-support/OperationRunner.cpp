#include "OperationRunner.h"

void ManualOperationRunner::run(std::vector<std::string> words, Completion done)
{
    {
        std::lock_guard lock(mutex_);
        runs_.push_back(std::move(words));
        if (!immediateResult) {
            pending_.push_back(std::move(done));
            return;
        }
    }
    done(*immediateResult);
}

std::vector<std::vector<std::string>> ManualOperationRunner::runs() const
{
    std::lock_guard lock(mutex_);
    return runs_;
}

std::size_t ManualOperationRunner::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

bool ManualOperationRunner::completeNext(OperationResult result)
{
    Completion done;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return false;
        done = std::move(pending_.front());
        pending_.pop_front();
    }
    done(std::move(result));
    return true;
}
