// The library window over a store of 10,000 scripts with 2 KB bodies, measured
// to what the user sees: from making the window to the first paint of its list,
// a keystroke in the search field to the list's rows laid out and painted, one
// paint of a viewport of rows, and one keystroke in the editor (the splice, the
// save to the store, the row's update and the list's paint). The cold figures come
// from a fresh process per run (the program starts itself again).
#include "AccessibilitySettings.h"
#include "BenchLibrary.h"
#include "Defaults.h"
#include "DetailPane.h"
#include "LibraryIndex.h"
#include "LibraryModel.h"
#include "LibrarySidebar.h"
#include "LibraryView.h"
#include "LibraryWindow.h"
#include "RunBenchmarks.h"
#include "Script.h"
#include "ScriptBodyEdit.h"
#include "ScriptContext.h"
#include "ScriptEditor.h"
#include "ScriptListView.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One library per run, removed at exit, opened in manual order.
class Library : public BenchLibrary {
public:
    Library()
        : BenchLibrary(QStringLiteral("library-window-bench"))
    {
        Defaults defaults(defaultsFile());
        defaults.setBool(QStringLiteral("library.initialized"), true);
        defaults.setString(QStringLiteral("library.sort"), QStringLiteral("Manual"));
    }
};

Library& library()
{
    static Library shared;
    return shared;
}

// Notes the first paint of a widget after it was armed.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// What a library window needs from the run, over one opened store.
struct Run {
    explicit Run(const fs::path& store, const QString& defaultsFile)
        : container(ScriptContainer::open(store))
        , defaults(defaultsFile)
        , shortcuts(defaults)
    {
    }

    LibraryEnvironment environment()
    {
        LibraryEnvironment environment;
        environment.context = &container->mainContext();
        environment.session = &session;
        environment.shortcuts = &shortcuts;
        environment.defaults = &defaults;
        environment.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        return environment;
    }

    // Makes and shows a window, and returns once its list has painted.
    std::unique_ptr<LibraryWindow> open()
    {
        auto window = std::make_unique<LibraryWindow>(environment());
        window->resize(1100, 740);
        PaintWatch watch(window->libraryView()->list()->viewport());
        window->show();
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return window;
    }

    std::unique_ptr<ScriptContainer> container;
    Defaults defaults;
    Session session;
    ShortcutSettings shortcuts;
};

Run& sharedRun()
{
    static Run run(library().file(), library().defaultsFile());
    return run;
}

// Lets the window make its search forms while idle, as it does after opening.
void idle(LibraryWindow& window)
{
    LibraryModel& model = window.libraryView()->model();
    const auto scripts = static_cast<std::int64_t>(model.scripts().size());
    while (model.statistics().searchFormsMade < 2 * scripts)
        QCoreApplication::processEvents();
}

void OpenToFirstListPaint(benchmark::State& state)
{
    Run& run = sharedRun();
    run.container->mainContext().fetch();
    for (auto _ : state) {
        auto window = run.open();
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(OpenToFirstListPaint)->Unit(benchmark::kMillisecond);

// From the search field's new text to the list's rows laid out and painted.
void keystroke(benchmark::State& state, const QString& from, const QString& to)
{
    auto window = sharedRun().open();
    idle(*window);
    QLineEdit* search = window->libraryView()->sidebar()->searchField();
    ScriptListView* list = window->libraryView()->list();
    qsizetype shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        search->setText(from);
        list->viewport()->repaint();
        state.ResumeTiming();
        search->setText(to);
        list->viewport()->repaint();
        shown = window->libraryView()->model().filtered().size();
    }
    state.counters["shown"] = static_cast<double>(shown);
}

void FilterFirstKeystroke(benchmark::State& state)
{
    keystroke(state, QString(), QStringLiteral("p"));
}
BENCHMARK(FilterFirstKeystroke)->Unit(benchmark::kMillisecond);

void FilterNarrowingKeystroke(benchmark::State& state)
{
    keystroke(state, QStringLiteral("pa"), QStringLiteral("pan"));
}
BENCHMARK(FilterNarrowingKeystroke)->Unit(benchmark::kMillisecond);

void FilterClearingTheSearch(benchmark::State& state)
{
    keystroke(state, QStringLiteral("pan"), QString());
}
BENCHMARK(FilterClearingTheSearch)->Unit(benchmark::kMillisecond);

// One paint of the list's viewport, full of rows, over the sidebar backdrop; /1
// after a one-row scroll (what a scroll step costs).
void ViewportPaint(benchmark::State& state)
{
    auto window = sharedRun().open();
    ScriptListView* list = window->libraryView()->list();
    QScrollBar* bar = list->verticalScrollBar();
    const bool scrolling = state.range(0) == 1;
    int step = 0;
    for (auto _ : state) {
        if (scrolling)
            bar->setValue((++step % 200) * 20);
        list->viewport()->repaint();
    }
    state.counters["rows"] = static_cast<double>(list->viewport()->height())
                             / list->visualRect(list->model()->index(0, 0)).height();
}
BENCHMARK(ViewportPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One keystroke in the editor: the text spliced, the script stamped and saved to
// the store, the list's row updated and the list painted.
void EditorKeystroke(benchmark::State& state)
{
    auto window = sharedRun().open();
    idle(*window);
    ScriptEditor* editor = window->libraryView()->detail()->editor();
    if (editor == nullptr) {
        state.SkipWithError("no editor");
        return;
    }
    ScriptBodyEdit* body = editor->bodyEdit();
    body->moveCursor(QTextCursor::End);
    ScriptListView* list = window->libraryView()->list();
    for (auto _ : state) {
        QTest::keyClick(body, Qt::Key_X);
        QCoreApplication::processEvents();
        list->viewport()->repaint();
    }
    state.counters["body_chars"] = static_cast<double>(body->body().stored().size());
}
BENCHMARK(EditorKeystroke)->Unit(benchmark::kMillisecond);

// ---- Cold: a fresh process per measurement ---------------------------------

// In the child: the store opened and fetched, the window made and shown until its
// list painted; the idle event loop left to make the search forms; then the first
// keystroke in the search to the list painted; then, with another script's editor
// on screen, the first keystroke in the editor. Prints the times in ms.
int coldChild(const char* store, const char* defaultsFile)
{
    QElapsedTimer timer;
    timer.start();
    Run run(store, QString::fromUtf8(defaultsFile));
    run.container->mainContext().fetch();
    const double fetch = ColdChild::lapMs(timer);
    auto window = run.open();
    const double open = ColdChild::lapMs(timer);

    idle(*window);
    const double preparation = ColdChild::lapMs(timer);
    window->libraryView()->sidebar()->searchField()->setText(QStringLiteral("p"));
    window->libraryView()->list()->viewport()->repaint();
    const double keystroke = ColdChild::lapMs(timer);
    window->libraryView()->sidebar()->searchField()->clear();

    LibraryModel& model = window->libraryView()->model();
    model.setSelected({model.filtered().value(1)->id()});
    ScriptBodyEdit* body = window->libraryView()->detail()->editor()->bodyEdit();
    body->moveCursor(QTextCursor::End);
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    timer.restart();
    QTest::keyClick(body, Qt::Key_X);
    QCoreApplication::processEvents();
    window->libraryView()->list()->viewport()->repaint();
    const double edit = ColdChild::lapMs(timer);

    std::printf("%f %f %f %f %f\n", fetch, open, preparation, keystroke, edit);
    return 0;
}

std::optional<std::vector<double>> runColdChild()
{
    const Library& shared = library();
    // The warm benchmarks keep the library's store open, and an open store is
    // held against other processes: the children open a copy of their own.
    static const fs::path copy = [&shared] {
        fs::path path = shared.file();
        path += ".cold";
        fs::copy_file(shared.file(), path, fs::copy_options::overwrite_existing);
        return path;
    }();
    return ColdChild::run(
        {QStringLiteral("--cold-child"), QString::fromStdString(copy.string()), shared.defaultsFile()}, 5);
}

// Manual time: the window made and shown to its list's first paint, in a fresh
// process over a store it has just fetched. Counters: the store's opening and
// fetch before it, the idle making of the search forms after it, the first
// search keystroke and the first editor keystroke.
void ColdOpenToFirstListPaint(benchmark::State& state)
{
    double fetches = 0;
    double preparations = 0;
    double keystrokes = 0;
    double edits = 0;
    for (auto _ : state) {
        const auto figures = runColdChild();
        if (!figures) {
            state.SkipWithError("the cold child failed");
            return;
        }
        state.SetIterationTime((*figures)[1] / 1000.0);
        fetches += (*figures)[0];
        preparations += (*figures)[2];
        keystrokes += (*figures)[3];
        edits += (*figures)[4];
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["store_fetch_ms"] = fetches / runs;
    state.counters["idle_preparation_ms"] = preparations / runs;
    state.counters["first_search_keystroke_ms"] = keystrokes / runs;
    state.counters["first_editor_keystroke_ms"] = edits / runs;
}
BENCHMARK(ColdOpenToFirstListPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::string_view(argv[1]) == "--cold-child")
        return coldChild(argv[2], argv[3]);
    return runBenchmarks(argc, argv);
}
