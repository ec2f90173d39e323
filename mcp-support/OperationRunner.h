#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What one run of `qly` came back with: whether it succeeded, and the text of the
// tool result (the client's reply, or a sentence about why the run failed).
struct OperationResult {
    bool success = false;
    std::string text;

    bool operator==(const OperationResult&) const = default;
};

// Carries out tool calls as runs of `qly`, one at a time and in the order they were
// handed in. `done` may be called on another thread.
class OperationRunner {
public:
    using Completion = std::function<void(OperationResult)>;

    virtual ~OperationRunner() = default;
    virtual void run(std::vector<std::string> words, Completion done) = 0;
};

// A runner that finishes runs only when told to, or at once with a fixed result:
// the test seam of the message handler.
class ManualOperationRunner : public OperationRunner {
public:
    // Set: every run completes at once, on the caller's thread, with this result.
    std::optional<OperationResult> immediateResult;

    void run(std::vector<std::string> words, Completion done) override;

    // Argument words of every run handed in so far.
    std::vector<std::vector<std::string>> runs() const;
    std::size_t pendingCount() const;
    // Completes the oldest pending run; returns false when none is pending.
    bool completeNext(OperationResult result);

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> runs_;
    std::deque<Completion> pending_;
};
