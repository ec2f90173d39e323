#include "FreshProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace FreshProcess {

namespace {

constexpr const char* nameFlag = "--fresh-process=";
constexpr const char* argumentFlag = "--fresh-argument=";
constexpr const char* resultTag = "fresh-process-result";

std::map<std::string, Operation>& operations()
{
    static std::map<std::string, Operation> registered;
    return registered;
}

long pageFaultsSoFar()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

std::string selfPath()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

} // namespace

bool add(const std::string& name, Operation operation)
{
    operations()[name] = std::move(operation);
    return true;
}

Measured span(const std::function<void()>& work)
{
    const long faultsBefore = pageFaultsSoFar();
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), pageFaultsSoFar() - faultsBefore};
}

void serveIfChild(int argc, char** argv)
{
    std::string name;
    std::string argument;
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], nameFlag, std::strlen(nameFlag)) == 0) {
            name = argv[i] + std::strlen(nameFlag);
            child = true;
        } else if (std::strncmp(argv[i], argumentFlag, std::strlen(argumentFlag)) == 0) {
            argument = argv[i] + std::strlen(argumentFlag);
        }
    }
    if (!child)
        return;
    const auto found = operations().find(name);
    if (found == operations().end()) {
        std::fprintf(stderr, "no fresh-process operation called %s\n", name.c_str());
        std::_Exit(2);
    }
    const Measured measured = found->second(argument);
    std::printf("%s %.9f %ld\n", resultTag, measured.seconds, measured.pageFaults);
    std::fflush(stdout);
    // Tearing down what the operation built is not part of the figure.
    std::_Exit(0);
}

std::optional<Measured> run(const std::string& name, const std::string& argument)
{
    const std::string program = selfPath();
    int pipe[2];
    if (program.empty() || ::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;

    std::string nameArgument = nameFlag + name;
    std::string argumentArgument = argumentFlag + argument;
    std::vector<char*> arguments = {const_cast<char*>(program.c_str()), nameArgument.data(), argumentArgument.data(),
                                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return std::nullopt;
    }

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got > 0)
            output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;

    const std::size_t at = output.rfind(resultTag);
    if (at == std::string::npos)
        return std::nullopt;
    Measured measured;
    if (std::sscanf(output.c_str() + at + std::strlen(resultTag), "%lf %ld", &measured.seconds, &measured.pageFaults)
        != 2)
        return std::nullopt;
    return measured;
}

void measure(benchmark::State& state, const std::string& name, const std::string& argument)
{
    double faults = 0.0;
    for (auto _ : state) {
        const std::optional<Measured> measured = run(name, argument);
        if (!measured) {
            state.SkipWithError("the fresh process failed");
            return;
        }
        state.SetIterationTime(measured->seconds);
        faults += static_cast<double>(measured->pageFaults);
    }
    state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}

void coldRuns(benchmark::internal::Benchmark* registered)
{
    registered->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly();
}

} // namespace FreshProcess
