// A sync pass against a WebDAV server (Apache mod_dav on loopback, started by the
// program): a library of 1,000 scripts already in sync, ten of them edited, and
// the pass that sends the whole manifest and applies it; and a pass with nothing
// to send. Warm (one process, over and over) and as the first pass of a fresh
// process, which starts as the application does.
//
//   webdav_sync_bench [benchmark options]
//   webdav_sync_bench --first-pass ROOT URL CREDENTIALS   (the fresh process; prints
//                                                 the seconds of the pass)
#include "ApacheDavServer.h"
#include "ManualSyncTimer.h"
#include "RunBenchmarks.h"
#include "Script.h"
#include "ScriptCloudSync.h"
#include "ScriptContext.h"
#include "SyncCredentials.h"
#include "WebDavCloudDatabase.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr int scripts = 1000;
constexpr int edited = 10;
const QString upToDate = QStringLiteral("Scripts are up to date.");

void runToEnd(const SyncTaskHandle& handle)
{
    while (!handle.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<ScriptCloudSync> controller(ScriptContainer& store, const fs::path& root, const QUrl& url,
                                            const fs::path& credentials)
{
    ScriptCloudSync::Environment environment;
    environment.folder = root / "ScriptSync";
    environment.hasCloudEntitlement = [] { return true; };
    environment.openCloud = [url, credentials] { return std::make_unique<WebDavCloudDatabase>(url, credentials); };
    environment.isApplicationActive = [] { return true; };
    environment.timer = std::make_shared<ManualSyncTimer>();
    return std::make_unique<ScriptCloudSync>(store, environment);
}

void editSome(ScriptContext& context, int round)
{
    std::vector<Script*> all = context.fetch();
    for (int i = 0; i < edited && i < static_cast<int>(all.size()); ++i) {
        all[static_cast<std::size_t>(i * 97) % all.size()]->setBody(
            QStringLiteral("Round %1, edit %2.").arg(round).arg(i));
        all[static_cast<std::size_t>(i * 97) % all.size()]->setModified(Script::now());
    }
}

// The server and one computer's synced library, kept for the program's run.
struct Setting {
    ApacheDavServer server;
    fs::path root;
    QUrl url;
    fs::path credentials;
    std::unique_ptr<ScriptContainer> store;
    std::unique_ptr<ScriptCloudSync> sync;
    bool ready = false;

    Setting()
    {
        std::string pattern = (fs::temp_directory_path() / "webdav-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        if (!server.start()) {
            std::fprintf(stderr, "webdav_sync_bench: %s\n", server.errorString().toLocal8Bit().constData());
            return;
        }
        root = pattern;
        url = server.collection(QStringLiteral("library"));
        credentials = root / "sync-credentials";
        const SyncCredentials login{ApacheDavServer::user, ApacheDavServer::password};
        login.write(credentials);
        std::optional<CloudResult<std::string>> made;
        WebDavCloudDatabase::setUp(
            url, login, [&](CloudResult<std::string> result) { made.emplace(std::move(result)); },
            WebDavCloudDatabase::Options{});
        while (!made)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!made->ok()) {
            std::fprintf(stderr, "webdav_sync_bench: %s\n", made->error().what());
            return;
        }
        store = ScriptContainer::open(root / "library.store");
        for (int index = 0; index < scripts; ++index)
            store->mainContext().insert(
                std::make_unique<Script>(QStringLiteral("Script %1").arg(index),
                                         QStringLiteral("The body of script %1, read aloud.").arg(index)));
        store->mainContext().save();
        sync = controller(*store, root, url, credentials);
        runToEnd(sync->setEnabled(true));
        runToEnd(sync->syncNow());
        ready = sync->status() == upToDate;
        if (!ready)
            std::fprintf(stderr, "webdav_sync_bench: %s\n", sync->status().toLocal8Bit().constData());
    }
    ~Setting()
    {
        sync.reset();
        store.reset();
        if (!root.empty())
            fs::remove_all(root);
    }
};

Setting& setting()
{
    static Setting shared;
    return shared;
}

const char* selfPath = nullptr;

void PassSendingTenEdits(benchmark::State& state)
{
    Setting& s = setting();
    if (!s.ready) {
        state.SkipWithError("the WebDAV server or the library could not be set up (is apache2 installed?)");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editSome(s.store->mainContext(), ++round);
        state.ResumeTiming();
        runToEnd(s.sync->syncNow());
        if (s.sync->status() != upToDate)
            state.SkipWithError(s.sync->status().toStdString().c_str());
    }
}
BENCHMARK(PassSendingTenEdits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void PassWithNothingToSend(benchmark::State& state)
{
    Setting& s = setting();
    if (!s.ready) {
        state.SkipWithError("the WebDAV server or the library could not be set up (is apache2 installed?)");
        return;
    }
    for (auto _ : state) {
        runToEnd(s.sync->syncNow());
        if (s.sync->status() != upToDate)
            state.SkipWithError(s.sync->status().toStdString().c_str());
    }
}
BENCHMARK(PassWithNothingToSend)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new process opens the store, makes the controller over the server, edits ten
// scripts and runs one pass; the time is the pass as that process measured it.
void FirstPassSendingTenEditsInFreshProcess(benchmark::State& state)
{
    Setting& s = setting();
    if (!s.ready) {
        state.SkipWithError("the WebDAV server or the library could not be set up (is apache2 installed?)");
        return;
    }
    // The parent's controller goes, so the child owns the library.
    s.sync.reset();
    s.store.reset();
    for (auto _ : state) {
        QProcess child;
        child.start(QString::fromLocal8Bit(selfPath),
                    {QStringLiteral("--first-pass"), QString::fromStdString(s.root.string()), s.url.toString(),
                     QString::fromStdString(s.credentials.string())});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        state.SetIterationTime(child.readAllStandardOutput().trimmed().toDouble());
    }
    s.store = ScriptContainer::open(s.root / "library.store");
    s.sync = controller(*s.store, s.root, s.url, s.credentials);
}
BENCHMARK(FirstPassSendingTenEditsInFreshProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int firstPass(const fs::path& root, const QUrl& url, const fs::path& credentials)
{
    auto store = ScriptContainer::open(root / "library.store");
    auto sync = controller(*store, root, url, credentials);
    editSome(store->mainContext(),
             static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 100000));
    const auto started = std::chrono::steady_clock::now();
    runToEnd(sync->syncNow());
    const auto passed = std::chrono::steady_clock::now();
    if (sync->status() != upToDate) {
        std::fprintf(stderr, "%s\n", sync->status().toLocal8Bit().constData());
        return 1;
    }
    std::printf("%.6f\n", std::chrono::duration<double>(passed - started).count());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--first-pass") == 0)
        return firstPass(argv[2], QUrl(QString::fromLocal8Bit(argv[3])), argv[4]);
    selfPath = argv[0];
    return runBenchmarks(argc, argv);
}
