// What a user or an agent waits for from `qly status` and `qly scripts list`: one
// whole run of the client, from starting the process to its exit with the reply
// printed, against the real application running offscreen in a temporary home
// (reached with --connection-file); the list over a library of 10,000 scripts.
// Warm: an application that has answered before. Cold: the first command of an
// application that has just published its connection. Each run is one repetition,
// so the reported median is the median of single runs; the counter qly_cpu_ms is
// the client's own processor time.

#include "BenchLibrary.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int generousMs = 60'000;

BenchLibrary& tenThousandScripts()
{
    static BenchLibrary shared(QStringLiteral("qly-list-bench"));
    return shared;
}

// The application in a home of its own; with `store`, over a copy of that library.
class RunningApplication {
public:
    explicit RunningApplication(const fs::path& store = {})
    {
        if (!store.empty()) {
            const fs::path data = home_.path().toStdString() + "/share/Quillory";
            fs::create_directories(data);
            fs::copy_file(store, data / "library.store");
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/config"));
        const QString runtime = home_.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        connection_ = home_.path().toStdString() + "/share/Quillory/AgentControl/connection.json";
        app_.setProcessEnvironment(environment);
        app_.start(QStringLiteral(QUILLORY_APP_PATH), {});
        ready_ = app_.waitForStarted(generousMs)
                 && QTest::qWaitFor([this] { return fs::exists(connection_); }, generousMs);
    }
    ~RunningApplication()
    {
        app_.kill();
        app_.waitForFinished(generousMs);
    }
    RunningApplication(const RunningApplication&) = delete;
    RunningApplication& operator=(const RunningApplication&) = delete;

    bool ready() const { return ready_; }
    const fs::path& connection() const { return connection_; }

private:
    QTemporaryDir home_;
    QProcess app_;
    fs::path connection_;
    bool ready_ = false;
};

// The processor time of the last qly run, user and system, in ms.
double lastQlyCpuMs = 0;

// One run of qly with `words`, its output discarded; its exit status, or -1.
int runQly(std::vector<std::string> words)
{
    std::vector<std::string> argv{QLY_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> arguments;
    for (auto& word : argv)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, arguments[0], &files, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    rusage usage{};
    if (error != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    const auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    lastQlyCpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    return WEXITSTATUS(status);
}

// Times one run into the iteration, and qly's processor time into qly_cpu_ms.
void timeRun(benchmark::State& state, const std::vector<std::string>& words)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = runQly(words);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["qly_cpu_ms"] = lastQlyCpuMs;
    if (status != 0)
        state.SkipWithError("qly failed");
}

// Context: starting the client and printing the help, without the application.
void BM_QlyHelp(benchmark::State& state)
{
    for (auto _ : state)
        timeRun(state, {"--help"});
}
BENCHMARK(BM_QlyHelp)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

void BM_StatusWarm(benchmark::State& state)
{
    static RunningApplication application;
    if (!application.ready()) {
        state.SkipWithError("the application did not start");
        return;
    }
    static const bool answeredOnce = runQly({"--connection-file", application.connection().string(), "status"}) == 0;
    benchmark::DoNotOptimize(answeredOnce);
    for (auto _ : state)
        timeRun(state, {"--connection-file", application.connection().string(), "status"});
}
BENCHMARK(BM_StatusWarm)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);

// The application is started anew for every run (not timed); the run is its first command.
void BM_StatusFirstAfterStart(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto application = std::make_unique<RunningApplication>();
        state.ResumeTiming();
        if (!application->ready()) {
            state.SkipWithError("the application did not start");
            break;
        }
        timeRun(state, {"--connection-file", application->connection().string(), "status"});
        state.PauseTiming();
        application.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StatusFirstAfterStart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// `scripts list` of 10,000 scripts (9,230 listed, a reply of about 1.4 MB).
void BM_ScriptsListWarm(benchmark::State& state)
{
    static RunningApplication application(tenThousandScripts().file());
    if (!application.ready()) {
        state.SkipWithError("the application did not start");
        return;
    }
    static const bool answeredOnce = runQly({"--connection-file", application.connection().string(), "status"}) == 0
                                     && runQly(
                                            {"--connection-file", application.connection().string(), "scripts", "list"})
                                            == 0;
    benchmark::DoNotOptimize(answeredOnce);
    for (auto _ : state)
        timeRun(state, {"--connection-file", application.connection().string(), "scripts", "list"});
}
BENCHMARK(BM_ScriptsListWarm)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

// The first list of an application that has just started with the library.
void BM_ScriptsListFirstAfterStart(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto application = std::make_unique<RunningApplication>(tenThousandScripts().file());
        state.ResumeTiming();
        if (!application->ready()) {
            state.SkipWithError("the application did not start");
            break;
        }
        timeRun(state, {"--connection-file", application->connection().string(), "scripts", "list"});
        state.PauseTiming();
        application.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScriptsListFirstAfterStart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
