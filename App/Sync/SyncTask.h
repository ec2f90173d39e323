#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The sync controller's asynchronous operations are C++ coroutines of this small
// task type. A task runs on the main thread; it suspends only while it waits for
// the cloud database, a timer or another task, and is resumed from the event loop
// when that answer arrives.
//
// SyncTask<T> is lazy: it starts when a parent task awaits it, and shares the
// parent's cancellation. SyncTaskScope::start runs a task as a started operation
// of its own (what a caller outside any task holds) and returns its handle.
// Cancelling asks the task to stop: waits that listen (timers, waiting for
// another task) end early, and the code checks it at its own guards; a call to
// the cloud that was sent still runs to its answer.

// Cancellation shared by a started task and every task it awaits.
class SyncCancellation {
public:
    bool isRequested() const { return requested_; }
    // Marks the request and tells the wait in progress, if it listens.
    void request();
    // The wait in progress that wants to hear of a request; one at a time.
    void setWaker(std::function<void()> waker) { waker_ = std::move(waker); }
    void clearWaker() { waker_ = nullptr; }

private:
    bool requested_ = false;
    std::function<void()> waker_;
};

namespace SyncTaskDetail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::shared_ptr<SyncCancellation> cancellation;
    std::exception_ptr exception;
    // Set on a started task only: runs once it has finished, and may destroy it.
    std::function<void()> onFinished;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept
        {
            PromiseBase& promise = self.promise();
            if (promise.continuation)
                return promise.continuation;
            // Nothing of the frame is touched after this: the callback may destroy it.
            if (auto finished = std::move(promise.onFinished))
                finished();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
    std::optional<T> value;
    template <typename U>
    void return_value(U&& result)
    {
        value.emplace(std::forward<U>(result));
    }
    T take()
    {
        if (exception)
            std::rethrow_exception(exception);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    void return_void() noexcept {}
    void take()
    {
        if (exception)
            std::rethrow_exception(exception);
    }
};

} // namespace SyncTaskDetail

template <typename T = void>
class [[nodiscard]] SyncTask {
public:
    struct promise_type : SyncTaskDetail::Promise<T> {
        SyncTask get_return_object() { return SyncTask(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    SyncTask(SyncTask&& other) noexcept
        : handle_(std::exchange(other.handle_, {}))
    {
    }
    SyncTask& operator=(SyncTask&&) = delete;
    ~SyncTask()
    {
        if (handle_)
            handle_.destroy();
    }

    struct Awaiter {
        Handle child;
        bool await_ready() noexcept { return false; }
        template <typename ParentPromise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<ParentPromise> parent) noexcept
        {
            child.promise().continuation = parent;
            child.promise().cancellation = parent.promise().cancellation;
            return child;
        }
        T await_resume() { return child.promise().take(); }
    };

    // Awaited by a parent task: runs this one, with the parent's cancellation,
    // and gives its result or throws its exception.
    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

    // Hands the frame over (to SyncTaskScope).
    Handle release() { return std::exchange(handle_, {}); }

private:
    explicit SyncTask(Handle handle)
        : handle_(handle)
    {
    }
    Handle handle_;
};

// The cancellation of the task that awaits this, without suspending:
//   std::shared_ptr<SyncCancellation> cancellation = co_await SyncCurrentCancellation{};
struct SyncCurrentCancellation {
    std::shared_ptr<SyncCancellation> cancellation;
    bool await_ready() noexcept { return false; }
    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> self) noexcept
    {
        cancellation = self.promise().cancellation;
        return false;
    }
    std::shared_ptr<SyncCancellation> await_resume() noexcept { return std::move(cancellation); }
};

// Posts `work` to the main event loop (a wait's resumption).
void syncPost(std::function<void()> work);

// Something that happens once, which tasks can wait for.
class SyncEvent {
public:
    SyncEvent();
    bool hasFired() const;
    // Marks it and runs every callback (each wait resumes from the event loop).
    void fire();
    // Runs `callback` when it fires; at once when it has.
    void whenFired(std::function<void()> callback) const;
    // Drops the callbacks without running them.
    void forget();

    // For a task: suspends until the event fires, resuming from the event loop.
    // Gives false when the waiting task was cancelled first.
    struct Wait;
    Wait wait() const;

private:
    struct State {
        bool fired = false;
        std::vector<std::function<void()>> callbacks;
    };
    std::shared_ptr<State> state_;
};

struct SyncEvent::Wait {
    std::shared_ptr<SyncEvent::State> target;

    struct Shared {
        std::coroutine_handle<> waiting;
        std::shared_ptr<SyncCancellation> cancellation;
        bool abandoned = false;
        bool done = false;
        bool cancelled = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    explicit Wait(std::shared_ptr<SyncEvent::State> state)
        : target(std::move(state))
    {
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    ~Wait();

    bool await_ready() const noexcept { return target->fired; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> self)
    {
        arm(self, self.promise().cancellation);
    }
    bool await_resume() const noexcept { return !shared->cancelled; }

private:
    void arm(std::coroutine_handle<> self, std::shared_ptr<SyncCancellation> cancellation);
};

class SyncTaskScope;

// A started task: cancel it, ask whether it has finished, or wait for it.
class SyncTaskHandle {
public:
    SyncTaskHandle() = default;

    // Asks the task to stop; it finishes at its next guard or listening wait.
    void cancel();
    bool isCancelled() const;
    // True once the task has run to its end (or was torn down with its scope).
    bool isFinished() const;
    // Fires when the task has run to its end.
    const SyncEvent& finished() const;

    struct State {
        std::coroutine_handle<> frame;
        std::shared_ptr<SyncCancellation> cancellation = std::make_shared<SyncCancellation>();
        SyncEvent finished;
    };

private:
    friend class SyncTaskScope;
    explicit SyncTaskHandle(std::shared_ptr<State> state)
        : state_(std::move(state))
    {
    }
    std::shared_ptr<State> state_;
};

// Owns the tasks it started. Destroying the scope destroys every task still
// suspended (their waits are disarmed, so a late answer finds nothing).
class SyncTaskScope {
public:
    SyncTaskScope() = default;
    SyncTaskScope(const SyncTaskScope&) = delete;
    SyncTaskScope& operator=(const SyncTaskScope&) = delete;
    ~SyncTaskScope();

    // Runs `task` at once up to its first suspension. Its exceptions are its own
    // business: a started task that throws simply ends.
    SyncTaskHandle start(SyncTask<void> task);

private:
    std::vector<std::shared_ptr<SyncTaskHandle::State>> running_;
};
