// The script commands an agent sends most, through the command interpreter, in a
// library of 10,000 scripts with 2 KB bodies: "scripts list", "scripts show" and
// "scripts move --before" (saved). Warm: one interpreter over an opened store
// answering again and again. Cold: the first command of a fresh process, which
// also reads the library from its file.
#include "AgentCommandInterpreter.h"
#include "AppUpdater.h"
#include "BenchLibrary.h"
#include "Defaults.h"
#include "FreshProcess.h"
#include "QuilloryAgentControl.h"
#include "Script.h"
#include "ScriptContext.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

BenchLibrary& library()
{
    static BenchLibrary shared(QStringLiteral("agent-scripts-bench"), BenchLibrary::Titles::Numbered);
    return shared;
}

// The application's objects over the library in `folder`, and its interpreter.
class Application {
public:
    explicit Application(const std::string& folder = library().folder().toStdString())
        : storage_(ScriptContainer::open(fs::path(folder) / "library.store"))
        , defaults_(QString::fromStdString(folder) + QStringLiteral("/defaults.json"))
        , shortcuts_(defaults_)
        , control_(session_, *storage_, shortcuts_, updates_, defaults_)
        , interpreter_(session_, storage_->mainContext(), shortcuts_, updates_, defaults_, control_)
    {
    }

    std::string run(const std::vector<std::string>& words)
    {
        AgentResponse reply = interpreter_.execute(words);
        if (!reply.ok)
            throw std::runtime_error(reply.output);
        return std::move(reply.output);
    }

    // The ids of the unpinned scripts of the scripts section in their manual
    // order (lower case, as an agent may type them).
    std::vector<std::string> unpinnedIds()
    {
        std::vector<Script*> section;
        for (Script* script : storage_->mainContext().fetch()) {
            if (!script->pinned() && !script->archived() && !script->deletedAt())
                section.push_back(script);
        }
        std::stable_sort(section.begin(), section.end(), [](const Script* a, const Script* b) {
            return a->manualOrder().value_or(0) < b->manualOrder().value_or(0);
        });
        std::vector<std::string> ids;
        for (const Script* script : section)
            ids.push_back(script->id().toString(QUuid::WithoutBraces).toStdString());
        return ids;
    }

private:
    std::unique_ptr<ScriptContainer> storage_;
    Defaults defaults_;
    Session session_;
    ShortcutSettings shortcuts_;
    AppUpdater updates_;
    QuilloryAgentControl control_;
    AgentCommandInterpreter interpreter_;
};

void BM_ScriptsList(benchmark::State& state)
{
    Application application;
    application.run({"scripts", "list"});
    for (auto _ : state)
        benchmark::DoNotOptimize(application.run({"scripts", "list"}));
}
BENCHMARK(BM_ScriptsList)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

void BM_ScriptsShow(benchmark::State& state)
{
    Application application;
    const std::vector<std::string> ids = application.unpinnedIds();
    // The last one the store holds: found after comparing every other id.
    const std::string id = ids.back();
    for (auto _ : state)
        benchmark::DoNotOptimize(application.run({"scripts", "show", id}));
}
BENCHMARK(BM_ScriptsShow)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

// The last script of the section goes before the first: every number of the
// section changes and is saved.
void BM_ScriptsMoveBeforeRenumbersAll(benchmark::State& state)
{
    Application application;
    std::vector<std::string> ids = application.unpinnedIds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(application.run({"scripts", "move", ids.back(), "--before", ids.front()}));
        ids.insert(ids.begin(), ids.back());
        ids.pop_back();
    }
}
BENCHMARK(BM_ScriptsMoveBeforeRenumbersAll)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

// Two neighbours change places: two numbers change once the section is numbered.
void BM_ScriptsMoveBeforeNeighbour(benchmark::State& state)
{
    Application application;
    std::vector<std::string> ids = application.unpinnedIds();
    application.run({"scripts", "move", ids[5001], "--before", ids[5000]});
    std::swap(ids[5000], ids[5001]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(application.run({"scripts", "move", ids[5001], "--before", ids[5000]}));
        std::swap(ids[5000], ids[5001]);
    }
}
BENCHMARK(BM_ScriptsMoveBeforeNeighbour)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

// Cold: the objects made over the parent's library (the argument: its folder,
// then the command's ids), then the first command timed, which reads the library.
std::vector<std::string> split(const std::string& argument)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = argument.find('\n', start)) != std::string::npos; start = end + 1)
        parts.push_back(argument.substr(start, end - start));
    parts.push_back(argument.substr(start));
    return parts;
}

const bool firstList = FreshProcess::add("first-scripts-list", [](const std::string& argument) {
    Application application(argument);
    return FreshProcess::span([&] { application.run({"scripts", "list"}); });
});

const bool firstShow = FreshProcess::add("first-scripts-show", [](const std::string& argument) {
    const std::vector<std::string> parts = split(argument);
    Application application(parts.at(0));
    return FreshProcess::span([&] { application.run({"scripts", "show", parts.at(1)}); });
});

const bool firstMove = FreshProcess::add("first-scripts-move", [](const std::string& argument) {
    const std::vector<std::string> parts = split(argument);
    Application application(parts.at(0));
    const FreshProcess::Measured measured = FreshProcess::span([&] {
        application.run({"scripts", "move", parts.at(1), "--before", parts.at(2)});
    });
    // Back to the end, so that the next process meets the same library.
    application.run({"scripts", "move", parts.at(1), "--last"});
    return measured;
});

// The first move of a process that has read the library already, as the running
// application has once its window opened: the move's own cost, cold. The third
// id is where the moved script goes back to afterwards ("--last" when it was last).
const bool firstMoveFetched = FreshProcess::add("first-scripts-move-fetched", [](const std::string& argument) {
    const std::vector<std::string> parts = split(argument);
    Application application(parts.at(0));
    benchmark::DoNotOptimize(application.unpinnedIds());
    const FreshProcess::Measured measured = FreshProcess::span([&] {
        application.run({"scripts", "move", parts.at(1), "--before", parts.at(2)});
    });
    if (parts.at(3) == "--last")
        application.run({"scripts", "move", parts.at(1), "--last"});
    else
        application.run({"scripts", "move", parts.at(1), "--before", parts.at(3)});
    return measured;
});

void BM_FirstScriptsListInFreshProcess(benchmark::State& state)
{
    FreshProcess::measure(state, "first-scripts-list", library().folder().toStdString());
}
BENCHMARK(BM_FirstScriptsListInFreshProcess)->Apply(FreshProcess::coldRuns);

void BM_FirstScriptsShowInFreshProcess(benchmark::State& state)
{
    std::string id;
    {
        Application application;
        id = application.unpinnedIds().back();
    }
    FreshProcess::measure(state, "first-scripts-show", library().folder().toStdString() + "\n" + id);
}
BENCHMARK(BM_FirstScriptsShowInFreshProcess)->Apply(FreshProcess::coldRuns);

// The last script before the first, each time: every number of the section changes.
void BM_FirstScriptsMoveBeforeInFreshProcess(benchmark::State& state)
{
    std::string ids;
    {
        Application application;
        const std::vector<std::string> section = application.unpinnedIds();
        application.run({"scripts", "move", section.back(), "--last"});
        ids = section.back() + "\n" + section.front();
    }
    FreshProcess::measure(state, "first-scripts-move", library().folder().toStdString() + "\n" + ids);
}
BENCHMARK(BM_FirstScriptsMoveBeforeInFreshProcess)->Apply(FreshProcess::coldRuns);

// The same move, the library read before the timing starts.
void BM_FirstScriptsMoveBeforeInFetchedFreshProcess(benchmark::State& state)
{
    std::string ids;
    {
        Application application;
        const std::vector<std::string> section = application.unpinnedIds();
        application.run({"scripts", "move", section.back(), "--last"});
        ids = section.back() + "\n" + section.front() + "\n--last";
    }
    FreshProcess::measure(state, "first-scripts-move-fetched", library().folder().toStdString() + "\n" + ids);
}
BENCHMARK(BM_FirstScriptsMoveBeforeInFetchedFreshProcess)->Apply(FreshProcess::coldRuns);

// Two neighbours in the middle change places, the library read before the timing
// starts: two numbers change.
void BM_FirstScriptsMoveNeighbourInFetchedFreshProcess(benchmark::State& state)
{
    std::string ids;
    {
        Application application;
        const std::vector<std::string> section = application.unpinnedIds();
        // The section numbered from 0 first, so that only the two numbers change.
        application.run({"scripts", "move", section.back(), "--last"});
        ids = section[5001] + "\n" + section[5000] + "\n" + section[5002];
    }
    FreshProcess::measure(state, "first-scripts-move-fetched", library().folder().toStdString() + "\n" + ids);
}
BENCHMARK(BM_FirstScriptsMoveNeighbourInFetchedFreshProcess)->Apply(FreshProcess::coldRuns);

} // namespace
