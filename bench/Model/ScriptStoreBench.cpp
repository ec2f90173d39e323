// The script store with a library of 10,000 scripts of 2 KB each: opening it and
// fetching every script, and saving one edited script.
//
// The library lives in a folder under TMPDIR (default /tmp); point TMPDIR at a
// disk-backed folder to include the real cost of the flush to disk.
#include "BenchLibrary.h"
#include "FreshProcess.h"
#include "Script.h"
#include "ScriptContext.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr int libraryScripts = 10000;
constexpr int bodyBytes = 2048;

// One library per run, removed at exit.
class Library {
public:
    Library()
    {
        std::string pattern = (fs::temp_directory_path() / "script-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder_ = pattern;
        auto container = ScriptContainer::open(file());
        addLinedScripts(container->mainContext(), libraryScripts, bodyBytes);
    }
    ~Library() { fs::remove_all(folder_); }
    fs::path file() const { return folder_ / "library.store"; }

private:
    fs::path folder_;
};

Library& library()
{
    static Library shared;
    return shared;
}

void OpenAndFetchAll(benchmark::State& state)
{
    fs::path file = library().file();
    for (auto _ : state) {
        auto container = ScriptContainer::open(file);
        std::vector<Script*> scripts = container->mainContext().fetch();
        benchmark::DoNotOptimize(scripts.data());
        if (scripts.size() != libraryScripts)
            state.SkipWithError("the library lost scripts");
        state.PauseTiming();
        container.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(OpenAndFetchAll)->Unit(benchmark::kMillisecond);

// The same as the first thing a new process does: what the library window pays
// at every start. The file stays in the system's cache, as after a recent run.
const bool registeredFirstOpen = FreshProcess::add("open-and-fetch", [](const std::string& file) {
    std::size_t fetched = 0;
    FreshProcess::Measured measured = FreshProcess::span([&] {
        auto container = ScriptContainer::open(file);
        fetched = container->mainContext().fetch().size();
        // Closing is not part of the figure.
        container.release();
    });
    if (fetched != libraryScripts)
        std::_Exit(3);
    return measured;
});

void FirstOpenAndFetchAll(benchmark::State& state)
{
    FreshProcess::measure(state, "open-and-fetch", library().file().string());
}
BENCHMARK(FirstOpenAndFetchAll)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void SaveOneEditedScript(benchmark::State& state)
{
    auto container = ScriptContainer::open(library().file());
    ScriptContext& context = container->mainContext();
    std::vector<Script*> scripts = context.fetch();
    std::size_t next = 0;
    for (auto _ : state) {
        Script* script = scripts[next++ % scripts.size()];
        script->setTitle(script->title() + QLatin1Char('.'));
        script->setModified(Script::now());
        context.save();
    }
}
BENCHMARK(SaveOneEditedScript)->Unit(benchmark::kMicrosecond);

} // namespace
