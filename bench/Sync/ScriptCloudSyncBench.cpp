// A sync pass against the folder database, as the user waits for it: libraries
// of 1,000 and 10,000 scripts of 2 KB each in the manifest (a body of 1,750
// bytes and its fields; 10,000 bodies of 2,048 bytes would be over the 20 MiB
// limit), already in sync. A pass with nothing to
// send (warm, and as the first operation of a fresh process), and a pass that
// sends one edited script.
//
// The libraries live under TMPDIR (default /tmp); every checkpoint, staged
// manifest and saved version is flushed to disk, as in use.
//
//   script_cloud_sync_bench [benchmark options]
//   script_cloud_sync_bench --first-pass ROOT none|edit   (the fresh process; prints
//                                                 the seconds of start-up and pass)
//   script_cloud_sync_bench --prepare N ROOT      (a synced library of N scripts in
//                                                 ROOT, kept, for profiling --first-pass)
#include "BenchLibrary.h"
#include "FolderCloudDatabase.h"
#include "FolderCloudStore.h"
#include "ManualSyncTimer.h"
#include "RunBenchmarks.h"
#include "Script.h"
#include "ScriptCloudSync.h"
#include "ScriptContext.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int bodyBytes = 1750;

void runToEnd(const SyncTaskHandle& handle)
{
    while (!handle.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<ScriptCloudSync> controller(ScriptContainer& store, const fs::path& root)
{
    ScriptCloudSync::Environment environment;
    environment.folder = root / "ScriptSync";
    environment.hasCloudEntitlement = [] { return true; };
    environment.openCloud = [root] { return std::make_unique<FolderCloudDatabase>(root / "cloud"); };
    environment.isApplicationActive = [] { return true; };
    environment.timer = std::make_shared<ManualSyncTimer>();
    return std::make_unique<ScriptCloudSync>(store, environment);
}

// A library of `scripts` scripts in sync with its folder database, removed at exit.
class SyncedLibrary {
public:
    explicit SyncedLibrary(int scripts)
        : SyncedLibrary(scripts, {})
    {
    }
    SyncedLibrary(int scripts, fs::path root)
        : root_(std::move(root))
        , keep_(!root_.empty())
    {
        if (root_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "sync-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                std::abort();
            root_ = pattern;
        }
        FolderCloudStore::setUp(root_ / "cloud");
        auto store = ScriptContainer::open(root_ / "library.store");
        addLinedScripts(store->mainContext(), scripts, bodyBytes);
        auto sync = controller(*store, root_);
        runToEnd(sync->setEnabled(true));
        runToEnd(sync->syncNow());
        if (sync->status() != QStringLiteral("Scripts are up to date."))
            std::abort();
    }
    ~SyncedLibrary()
    {
        if (!keep_)
            fs::remove_all(root_);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
    bool keep_ = false;
};

SyncedLibrary& library(int scripts)
{
    static std::map<int, std::unique_ptr<SyncedLibrary>> libraries;
    auto& found = libraries[scripts];
    if (!found)
        found = std::make_unique<SyncedLibrary>(scripts);
    return *found;
}

const char* selfPath = nullptr;

void checkUpToDate(benchmark::State& state, const ScriptCloudSync& sync)
{
    if (sync.status() != QStringLiteral("Scripts are up to date."))
        state.SkipWithError(sync.status().toStdString().c_str());
}

// The same pass, over and over, in one process.
void PassWithNothingToSend(benchmark::State& state)
{
    const SyncedLibrary& synced = library(static_cast<int>(state.range(0)));
    auto store = ScriptContainer::open(synced.root() / "library.store");
    auto sync = controller(*store, synced.root());
    runToEnd(sync->syncNow());
    for (auto _ : state) {
        runToEnd(sync->syncNow());
        checkUpToDate(state, *sync);
    }
}
BENCHMARK(PassWithNothingToSend)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One script edited, then the pass that sends the whole manifest and applies it.
void PassSendingOneEdit(benchmark::State& state)
{
    const SyncedLibrary& synced = library(static_cast<int>(state.range(0)));
    auto store = ScriptContainer::open(synced.root() / "library.store");
    auto sync = controller(*store, synced.root());
    runToEnd(sync->syncNow());
    Script* edited = store->mainContext().fetch().front();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edited->setBody(linedBody(++round, bodyBytes));
        edited->setModified(Script::now());
        state.ResumeTiming();
        runToEnd(sync->syncNow());
        checkUpToDate(state, *sync);
    }
}
BENCHMARK(PassSendingOneEdit)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new process starts as the application does (opens the store, reads the whole
// library as the library window shows it, makes the controller), then runs one
// pass; the time is what that process measured for the pass. The start-up
// before it is reported as a counter. `edit`: one script is edited first, so the
// pass sends the manifest.
void firstPassInFreshProcess(benchmark::State& state, bool edit)
{
    const SyncedLibrary& synced = library(static_cast<int>(state.range(0)));
    double startup = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QString::fromLocal8Bit(selfPath),
                    {QStringLiteral("--first-pass"), QString::fromStdString(synced.root().string()),
                     edit ? QStringLiteral("edit") : QStringLiteral("none")});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        const QList<QByteArray> times = child.readAllStandardOutput().trimmed().split(' ');
        startup += times.value(0).toDouble();
        state.SetIterationTime(times.value(1).toDouble());
    }
    state.counters["startup_ms"] = benchmark::Counter(startup * 1000, benchmark::Counter::kAvgIterations);
}

void FirstPassInFreshProcess(benchmark::State& state)
{
    firstPassInFreshProcess(state, false);
}
BENCHMARK(FirstPassInFreshProcess)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

void FirstPassSendingOneEditInFreshProcess(benchmark::State& state)
{
    firstPassInFreshProcess(state, true);
}
BENCHMARK(FirstPassSendingOneEditInFreshProcess)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Prints the seconds of the start-up, then those of the first pass.
int firstPass(const fs::path& root, bool edit)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto store = ScriptContainer::open(root / "library.store");
    std::vector<Script*> scripts = store->mainContext().fetch();
    auto sync = controller(*store, root);
    if (edit) {
        scripts.front()->setBody(scripts.front()->body() + QStringLiteral(" Once more."));
        scripts.front()->setModified(Script::now());
    }
    const auto started = Clock::now();
    runToEnd(sync->syncNow());
    const auto passed = Clock::now();
    if (sync->status() != QStringLiteral("Scripts are up to date.")) {
        std::fprintf(stderr, "%s\n", sync->status().toLocal8Bit().constData());
        return 1;
    }
    std::printf("%.6f %.6f\n", std::chrono::duration<double>(started - start).count(),
                std::chrono::duration<double>(passed - started).count());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--first-pass") == 0)
        return firstPass(argv[2], std::strcmp(argv[3], "edit") == 0);
    if (argc == 4 && std::strcmp(argv[1], "--prepare") == 0) {
        SyncedLibrary prepared(std::atoi(argv[2]), argv[3]);
        return 0;
    }
    selfPath = argv[0];
    return runBenchmarks(argc, argv);
}
