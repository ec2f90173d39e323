#pragma once

#include "OperationRunner.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Performs tool calls by running the application's `qly` once per call, in a private
// temporary folder, with a time limit; turns every failure into a result sentence.
// Runs happen one at a time in the order they were handed in, on one worker thread,
// so at most one `qly` process runs for the server at any moment.
class NativeOperationExecutor : public OperationRunner {
public:
    struct Options {
        // How long `qly` may run, counted from its start.
        std::chrono::steady_clock::duration timeLimit = std::chrono::seconds(25);
        // Where run folders are made; empty means the system's temporary folder.
        std::filesystem::path temporaryDirectory;
    };

    static constexpr std::uintmax_t maxReplyBytes = 2'100'000;

    // `app` is the verified application bundle; `qly` is app/Contents/Helpers/cliName.
    // `connection`, when set, is handed to the client as --connection-file.
    NativeOperationExecutor(std::filesystem::path app, std::string cliName, std::optional<std::string> connection,
                            Options options);
    NativeOperationExecutor(std::filesystem::path app, std::string cliName,
                            std::optional<std::string> connection = std::nullopt);
    // Finishes the runs already handed in, then stops the worker.
    ~NativeOperationExecutor() override;

    NativeOperationExecutor(const NativeOperationExecutor&) = delete;
    NativeOperationExecutor& operator=(const NativeOperationExecutor&) = delete;

    // Queues the run on the worker; `done` is called there.
    void run(std::vector<std::string> words, Completion done) override;

    // One run, on the calling thread; callers wait for their turn. Never throws.
    OperationResult execute(std::vector<std::string> words);

private:
    struct Job {
        std::vector<std::string> words;
        Completion done;
    };

    OperationResult executeInFolder(std::vector<std::string> words, const std::filesystem::path& folder);
    void work();

    const std::filesystem::path app_;
    const std::string cliName_;
    const std::optional<std::string> connection_;
    const Options options_;

    std::mutex turn_;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread worker_;
};
