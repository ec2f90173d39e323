#include "Workspace.h"

#include "AgentFiles.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

// A process of this user that has not ended; zombies have ended.
bool isLiveProcessOfUser(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat status {};
    if (::stat(proc.c_str(), &status) != 0 || status.st_uid != ::geteuid())
        return false;
    const std::string stat = AgentFiles::readRegularFile(proc + "/stat", 4096).value_or(std::string());
    // The state follows the command name, which itself may hold ") ".
    const auto close = stat.rfind(") ");
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

std::optional<std::filesystem::path> executableOf(pid_t pid)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error)
        return std::nullopt;
    return target;
}

Workspace::RunningApplication describe(pid_t pid, const std::optional<Bundle>& bundle)
{
    return {pid, bundle ? std::optional<std::string>(bundle->path) : std::nullopt};
}

} // namespace

std::vector<Workspace::RunningApplication> SystemWorkspace::runningApplications(const std::string& identifier)
{
    std::vector<RunningApplication> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (!isLiveProcessOfUser(pid))
            continue;
        const auto executable = executableOf(pid);
        if (!executable)
            continue;
        const auto bundle = BundleLookup::forExecutable(*executable);
        if (bundle && bundle->identifier == identifier)
            found.push_back(describe(pid, bundle));
    }
    return found;
}

std::optional<Workspace::RunningApplication> SystemWorkspace::runningApplication(pid_t pid)
{
    if (pid <= 0 || !isLiveProcessOfUser(pid))
        return std::nullopt;
    const auto executable = executableOf(pid);
    return describe(pid, executable ? BundleLookup::forExecutable(*executable) : std::nullopt);
}

std::optional<std::string> SystemWorkspace::launch(const Bundle& bundle)
{
    // As a desktop session starts a program: its own session, no terminal, standard
    // streams on /dev/null, default signal handling, the caller's environment.
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    for (int stream = 0; stream < 3; ++stream)
        posix_spawn_file_actions_addopen(&files, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string program = bundle.executablePath().string();
    char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    const int error = posix_spawn(&child, program.c_str(), &files, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return std::string(std::strerror(error));
    return std::nullopt;
}

void SystemWorkspace::sleep(std::chrono::milliseconds duration)
{
    // sleep_for measures on the steady clock.
    std::this_thread::sleep_for(duration);
}
