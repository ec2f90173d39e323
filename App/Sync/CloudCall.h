#pragma once

#include "CloudDatabase.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One call of the cloud database, awaited by a sync task:
//   CloudRecord record = co_await CloudCall<CloudRecord>([&](auto done) { cloud.fetchRecord(name, done); });
// The task resumes when the answer arrives (the database calls back from the
// event loop). A failed call throws its CloudError. If the task is torn down while it waits, the answer,
// when it comes, finds nothing to resume.
template <typename T>
class CloudCall {
public:
    using Starter = std::function<void(CloudDatabase::Completion<T>)>;

    explicit CloudCall(Starter start)
        : start_(std::move(start))
    {
    }
    CloudCall(const CloudCall&) = delete;
    CloudCall& operator=(const CloudCall&) = delete;
    ~CloudCall() { shared_->abandoned = true; }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting)
    {
        shared_->waiting = waiting;
        shared_->starting = true;
        start_([shared = shared_](CloudResult<T> result) {
            if (shared->abandoned || shared->result)
                return;
            shared->result.emplace(std::move(result));
            if (!shared->starting)
                std::exchange(shared->waiting, {}).resume();
        });
        shared_->starting = false;
        // An answer given inside the call (which databases do not do) needs no suspension.
        return !shared_->result.has_value();
    }
    T await_resume() { return shared_->result->take(); }

private:
    struct Shared {
        std::optional<CloudResult<T>> result;
        std::coroutine_handle<> waiting;
        bool starting = false;
        bool abandoned = false;
    };
    Starter start_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The database's calls as awaitables. Made here, outside the awaiting task, so
// the co_await expression holds no temporaries but the awaitable itself.
namespace CloudCalls {

CloudCall<CloudAccountStatus> accountStatus(CloudDatabase& cloud);
CloudCall<std::string> userRecordName(CloudDatabase& cloud);
CloudCall<CloudRecord> fetchRecord(CloudDatabase& cloud, std::string recordName);
CloudCall<CloudRecord> saveRecordIfUnchanged(CloudDatabase& cloud, CloudRecord record);

} // namespace CloudCalls
