#pragma once

#include "Bundle.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// What the client asks of the desktop: which applications run, starting one, and
// waiting. The real one reads /proc and spawns processes; tests use a scripted one.
class Workspace {
public:
    struct RunningApplication {
        pid_t pid = 0;
        // The application folder the process runs from, links resolved; none when
        // it does not run from one.
        std::optional<std::string> bundlePath;
    };

    virtual ~Workspace() = default;

    // The live (not ended, not zombie) processes of this user that run the
    // executable of a bundle with `identifier`.
    virtual std::vector<RunningApplication> runningApplications(const std::string& identifier) = 0;
    // The live process `pid` of this user, if there is one.
    virtual std::optional<RunningApplication> runningApplication(pid_t pid) = 0;
    // Starts the bundle's executable detached; the error's description on failure.
    virtual std::optional<std::string> launch(const Bundle& bundle) = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The desktop of this machine: processes from /proc, launching with posix_spawn.
class SystemWorkspace final : public Workspace {
public:
    std::vector<RunningApplication> runningApplications(const std::string& identifier) override;
    std::optional<RunningApplication> runningApplication(pid_t pid) override;
    std::optional<std::string> launch(const Bundle& bundle) override;
    void sleep(std::chrono::milliseconds duration) override;
};
