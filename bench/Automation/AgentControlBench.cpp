// What an agent waits for from the running application: a request file written
// atomically into the agent-control folder until its response is read back and
// decoded, with the application's own service on the offscreen platform. Warm:
// one service answering again and again. Cold: the first request of a fresh
// process, right after the service started.
#include "AgentFiles.h"
#include "AgentRecords.h"
#include "AppUpdater.h"
#include "Defaults.h"
#include "FreshProcess.h"
#include "QuilloryAgentControl.h"
#include "ScriptContext.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

class RunningService {
public:
    RunningService()
    {
        const fs::path base = root_.path().toStdString();
        defaults_ = std::make_unique<Defaults>(root_.filePath(QStringLiteral("defaults.json")));
        storage_ = ScriptContainer::open(base / "library.store");
        shortcuts_ = std::make_unique<ShortcutSettings>(*defaults_);
        control_ = std::make_unique<QuilloryAgentControl>(session_, *storage_, *shortcuts_, updates_, *defaults_);
        control_->setDirectoryForTesting(base / "AgentControl");
        control_->start();
        if (!control_->running())
            throw std::runtime_error("the agent control did not start");
    }

    // One exchange; the reply's output.
    std::string ask(const std::vector<std::string>& words)
    {
        const std::string uuid = AgentFiles::randomUuidText();
        const fs::path response = control_->directory() / (uuid + ".response");
        AgentFiles::writeAtomically(control_->directory() / (uuid + ".request"),
                                    *encode(AgentRequest{control_->token(), words}));
        while (!fs::exists(response))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QFile file(QString::fromStdString(response.string()));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the response could not be read");
        const auto reply = decodeResponse(file.readAll().toStdString());
        fs::remove(response);
        if (!reply || !reply->ok)
            throw std::runtime_error("no successful reply");
        return reply->output;
    }

private:
    QTemporaryDir root_;
    std::unique_ptr<Defaults> defaults_;
    std::unique_ptr<ScriptContainer> storage_;
    Session session_;
    std::unique_ptr<ShortcutSettings> shortcuts_;
    AppUpdater updates_;
    std::unique_ptr<QuilloryAgentControl> control_;
};

void BM_StatusRequestToResponse(benchmark::State& state)
{
    RunningService service;
    for (auto _ : state)
        benchmark::DoNotOptimize(service.ask({"status"}));
}
BENCHMARK(BM_StatusRequestToResponse)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_SettingsSetRequestToResponse(benchmark::State& state)
{
    // A change written to the preferences file, and the whole settings reply.
    RunningService service;
    bool slower = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(service.ask({"settings", "set", "reading-pace", slower ? "140" : "145"}));
        slower = !slower;
    }
}
BENCHMARK(BM_SettingsSetRequestToResponse)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

const bool firstRequest = FreshProcess::add("first-status-request", [](const std::string&) {
    RunningService service;
    return FreshProcess::span([&] { service.ask({"status"}); });
});

void BM_ColdFirstStatusRequest(benchmark::State& state)
{
    FreshProcess::measure(state, "first-status-request");
}
BENCHMARK(BM_ColdFirstStatusRequest)->Apply(FreshProcess::coldRuns);

} // namespace
