// The library model over a store of 10,000 scripts with 2 KB bodies: the list
// after one keystroke in the search field, the order under "Title" from cached
// keys, and one edit that re-keys one script; then the same first operations in
// a fresh process (cold), as a user meets them when the window opens.
#include "BenchLibrary.h"
#include "ContextSaver.h"
#include "Defaults.h"
#include "LibraryIndex.h"
#include "LibraryModel.h"
#include "RunBenchmarks.h"
#include "Script.h"
#include "ScriptContext.h"
#include "WallClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

BenchLibrary& library()
{
    static BenchLibrary shared(QStringLiteral("library-model-bench"));
    return shared;
}

// An opened library window's model.
struct Window {
    Window()
        : container(ScriptContainer::open(library().file()))
        , defaults(library().defaultsFile())
        , model(container->mainContext(), defaults, WallClock::system(), ContextSaver::direct(),
                QLocale(QLocale::English, QLocale::UnitedStates))
    {
        defaults.setString(QStringLiteral("library.sort"), QStringLiteral("Manual"));
        model.libraryAppeared();
    }

    std::unique_ptr<ScriptContainer> container;
    Defaults defaults;
    LibraryModel model;
};

// A first search, then the idle event loop until every search form is made, as
// a while after the first search of a session.
void prepareSearch(LibraryModel& model)
{
    model.setQuery(QStringLiteral("\u0436"));
    model.filtered();
    model.setQuery(QString());
    const auto scripts = static_cast<std::int64_t>(model.scripts().size());
    while (model.statistics().searchFormsMade < 2 * scripts)
        QCoreApplication::processEvents();
}

// One keystroke: the query goes from `from` to `to`, and the list is read.
void keystroke(benchmark::State& state, const QString& from, const QString& to)
{
    Window window;
    window.model.setQuery(from);
    window.model.filtered();
    prepareSearch(window.model);
    qsizetype shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window.model.setQuery(from);
        window.model.filtered();
        state.ResumeTiming();
        window.model.setQuery(to);
        shown = window.model.filtered().size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown);
}

void FirstKeystroke(benchmark::State& state)
{
    keystroke(state, QString(), QStringLiteral("p"));
}
BENCHMARK(FirstKeystroke)->Unit(benchmark::kMillisecond);

void FirstKeystrokeNothingMatches(benchmark::State& state)
{
    keystroke(state, QString(), QStringLiteral("\u0436"));
}
BENCHMARK(FirstKeystrokeNothingMatches)->Unit(benchmark::kMillisecond);

void NarrowingKeystroke(benchmark::State& state)
{
    keystroke(state, QStringLiteral("pa"), QStringLiteral("pan"));
}
BENCHMARK(NarrowingKeystroke)->Unit(benchmark::kMillisecond);

void NarrowingKeystrokeNothingMatches(benchmark::State& state)
{
    keystroke(state, QStringLiteral("pa"), QStringLiteral("paq"));
}
BENCHMARK(NarrowingKeystrokeNothingMatches)->Unit(benchmark::kMillisecond);

// The order alone: the index re-sorts the section under "Title" from the keys it
// keeps, as it does for every change of sort mode or section.
void OrderByTitleFromCachedKeys(benchmark::State& state)
{
    auto container = ScriptContainer::open(library().file());
    LibraryIndex index(container->mainContext(), QLocale(QLocale::English, QLocale::UnitedStates));
    index.load();
    index.setSortMode(QStringLiteral("Title"));
    index.ordered();
    for (auto _ : state) {
        state.PauseTiming();
        index.setSortMode(QStringLiteral("Manual"));
        index.ordered();
        index.setSortMode(QStringLiteral("Title"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(index.ordered().size());
    }
}
BENCHMARK(OrderByTitleFromCachedKeys)->Unit(benchmark::kMillisecond);

// The sort menu's pick as the window sees it: the preference is written to the
// defaults file and the list is ordered and announced.
void OrderByTitle(benchmark::State& state)
{
    Window window;
    window.model.setSortMode(QStringLiteral("Title"));
    window.model.filtered();
    for (auto _ : state) {
        state.PauseTiming();
        window.model.setSortMode(QStringLiteral("Manual"));
        window.model.filtered();
        state.ResumeTiming();
        window.model.setSortMode(QStringLiteral("Title"));
        benchmark::DoNotOptimize(window.model.filtered().size());
    }
}
BENCHMARK(OrderByTitle)->Unit(benchmark::kMillisecond);

// The editor's keystroke: the body and the modified date are written, the model
// announces the change and the list is read, under "Title" with a search.
void EditOneScript(benchmark::State& state)
{
    Window window;
    window.model.setSortMode(QStringLiteral("Title"));
    window.model.setQuery(QStringLiteral("river"));
    window.model.filtered();
    Script* edited = window.model.filtered().first();
    QString text = edited->body();
    // The idle preparation of search forms runs to its end first.
    for (auto made = std::int64_t{-1}; made != window.model.statistics().searchFormsMade;) {
        made = window.model.statistics().searchFormsMade;
        for (int turn = 0; turn < 50; ++turn)
            QCoreApplication::processEvents();
    }
    LibraryStatistics before = window.model.statistics();
    for (auto _ : state) {
        text += QLatin1Char('x');
        edited->setBody(text);
        edited->setModified(Script::now());
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.model.filtered().size());
    }
    LibraryStatistics after = window.model.statistics();
    double edits = static_cast<double>(state.iterations());
    state.counters["scripts_read_per_edit"] = static_cast<double>(after.entriesRead - before.entriesRead) / edits;
    state.counters["title_keys_per_edit"] = static_cast<double>(after.titleKeysMade - before.titleKeysMade) / edits;
    state.counters["search_forms_per_edit"] = static_cast<double>(after.searchFormsMade - before.searchFormsMade)
                                              / edits;
    if (after.fullSorts != before.fullSorts)
        state.SkipWithError("an edit sorted the whole section");
}
BENCHMARK(EditOneScript)->Unit(benchmark::kMicrosecond);

// The model's share of opening the window: the model made over a store whose
// scripts are already fetched, shown, and its list read.
void OpenWindowModel(benchmark::State& state)
{
    auto container = ScriptContainer::open(library().file());
    container->mainContext().fetch();
    Defaults defaults(library().defaultsFile());
    for (auto _ : state) {
        LibraryModel model(container->mainContext(), defaults, WallClock::system(), ContextSaver::direct(),
                           QLocale(QLocale::English, QLocale::UnitedStates));
        model.libraryAppeared();
        benchmark::DoNotOptimize(model.filtered().size());
    }
}
BENCHMARK(OpenWindowModel)->Unit(benchmark::kMillisecond);

// ---- Cold: a fresh process per measurement ---------------------------------

// In the child: the window opens (store opened, model made, shown, list read);
// with `idle`, a search starts and the event loop runs until the search forms are
// made; then the first keystroke, then the first switch to "Title". Prints the
// times in ms.
int coldChild(const char* store, const char* defaultsFile, bool idle)
{
    QElapsedTimer timer;
    timer.start();
    auto container = ScriptContainer::open(store);
    Defaults defaults(QString::fromUtf8(defaultsFile));
    LibraryModel model(container->mainContext(), defaults, WallClock::system(), ContextSaver::direct(),
                       QLocale(QLocale::English, QLocale::UnitedStates));
    model.libraryAppeared();
    qsizetype shown = model.filtered().size();
    double open = ColdChild::lapMs(timer);

    double preparation = 0;
    if (idle) {
        prepareSearch(model);
        preparation = ColdChild::lapMs(timer);
    }

    model.setQuery(QStringLiteral("p"));
    shown += model.filtered().size();
    double keystroke = ColdChild::lapMs(timer);

    model.setQuery(QString());
    model.setSortMode(QStringLiteral("Title"));
    shown += model.filtered().size();
    double title = ColdChild::lapMs(timer);

    std::printf("%f %f %f %f %lld\n", open, preparation, keystroke, title, static_cast<long long>(shown));
    return 0;
}

// Runs one cold child and returns its figures: open, preparation, keystroke,
// title, and the rows it read.
std::optional<std::vector<double>> runColdChild(bool idle)
{
    const BenchLibrary& shared = library();
    return ColdChild::run({idle ? QStringLiteral("--cold-child-idle") : QStringLiteral("--cold-child"),
                           QString::fromStdString(shared.file().string()), shared.defaultsFile()},
                          5);
}

// Manual time: the window's opening. Counters: the first keystroke right after it
// and the first order under "Title".
void ColdOpen(benchmark::State& state)
{
    double keystrokes = 0;
    double titles = 0;
    for (auto _ : state) {
        auto figures = runColdChild(false);
        if (!figures) {
            state.SkipWithError("the cold child failed");
            return;
        }
        state.SetIterationTime((*figures)[0] / 1000.0);
        keystrokes += (*figures)[2];
        titles += (*figures)[3];
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["first_keystroke_ms"] = keystrokes / runs;
    state.counters["first_title_order_ms"] = titles / runs;
}
BENCHMARK(ColdOpen)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Manual time: the first keystroke once the idle event loop has made the search
// forms. Counter: how long that preparation took.
void ColdKeystrokeAfterIdle(benchmark::State& state)
{
    double preparations = 0;
    for (auto _ : state) {
        auto figures = runColdChild(true);
        if (!figures) {
            state.SkipWithError("the cold child failed");
            return;
        }
        state.SetIterationTime((*figures)[2] / 1000.0);
        preparations += (*figures)[1];
    }
    state.counters["idle_preparation_ms"] = preparations / static_cast<double>(state.iterations());
}
BENCHMARK(ColdKeystrokeAfterIdle)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string_view(argv[1]) == "--cold-child")
        return coldChild(argv[2], argv[3], false);
    if (argc == 4 && std::string_view(argv[1]) == "--cold-child-idle")
        return coldChild(argv[2], argv[3], true);
    return runBenchmarks(argc, argv);
}
