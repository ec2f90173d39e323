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
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/resource.h>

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

// A first search, then the idle event loop until the window has made every
// search form, as it does once the user has searched.
void prepareSearch(LibraryWindow& window)
{
    QLineEdit* search = window.libraryView()->sidebar()->searchField();
    search->setText(QStringLiteral("\u0436"));
    search->clear();
    LibraryModel& model = window.libraryView()->model();
    const auto scripts = static_cast<std::int64_t>(model.scripts().size());
    while (model.statistics().searchFormsMade < 2 * scripts)
        QCoreApplication::processEvents();
}

// The processor time this process has used, user and system, in ms.
double processorMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A search keystroke in the window: the field's new text to the list painted.
double searchKeystrokeMs(LibraryWindow& window, const QString& text)
{
    QElapsedTimer timer;
    timer.start();
    window.libraryView()->sidebar()->searchField()->setText(text);
    window.libraryView()->list()->viewport()->repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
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
    prepareSearch(*window);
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
    // Nobody searches here: the window does no idle work beside the keystrokes.
    auto window = sharedRun().open();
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
// list painted; at once the first keystroke in the search ("p") and the next
// ("pa") to the list painted, before any search form is made; the idle event loop
// left to make them, with one more keystroke ("p" again) once half are made; then,
// with another script's editor on screen, the first keystroke in the editor.
// Prints the times in ms.
int coldChild(const char* store, const char* defaultsFile)
{
    QElapsedTimer timer;
    timer.start();
    Run run(store, QString::fromUtf8(defaultsFile));
    run.container->mainContext().fetch();
    const double fetch = ColdChild::lapMs(timer);
    auto window = run.open();
    const double open = ColdChild::lapMs(timer);

    const double keystroke = searchKeystrokeMs(*window, QStringLiteral("p"));
    const double next = searchKeystrokeMs(*window, QStringLiteral("pa"));
    // Half the forms made, then a keystroke that widens the search again, so
    // every script is matched, half of them without a form.
    timer.restart();
    LibraryModel& model = window->libraryView()->model();
    const auto scripts = static_cast<std::int64_t>(model.scripts().size());
    while (model.statistics().searchFormsMade < scripts)
        QCoreApplication::processEvents();
    double preparation = ColdChild::lapMs(timer);
    const double midway = searchKeystrokeMs(*window, QStringLiteral("p"));
    timer.restart();
    while (model.statistics().searchFormsMade < 2 * scripts)
        QCoreApplication::processEvents();
    preparation += ColdChild::lapMs(timer);
    window->libraryView()->sidebar()->searchField()->clear();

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

    std::printf("%f %f %f %f %f %f %f\n", fetch, open, keystroke, next, preparation, edit, midway);
    return 0;
}

// In the child: the window opened as above, then five seconds of the idle event
// loop with nobody searching. Prints the processor time those seconds took, and
// the search forms made meanwhile.
int quietChild(const char* store, const char* defaultsFile)
{
    Run run(store, QString::fromUtf8(defaultsFile));
    run.container->mainContext().fetch();
    auto window = run.open();
    const double before = processorMs();
    QEventLoop idle;
    QTimer::singleShot(5000, &idle, &QEventLoop::quit);
    idle.exec();
    const double used = processorMs() - before;
    std::printf("%f %lld\n", used, static_cast<long long>(window->libraryView()->model().statistics().searchFormsMade));
    return 0;
}

// A copy of the library's store for cold children: the warm benchmarks of the
// same run keep the library's own open, and an open store is held against other
// processes.
const fs::path& coldCopy()
{
    static const fs::path copy = [] {
        fs::path path = library().file();
        path += ".cold";
        fs::copy_file(library().file(), path, fs::copy_options::overwrite_existing);
        return path;
    }();
    return copy;
}

// Manual time: the window made and shown to its list's first paint, in a fresh
// process over a store it has just fetched. Counters: the store's opening and
// fetch before it, the first two search keystrokes right after it (no search form
// made yet), a keystroke halfway through the idle making of the search forms,
// that making itself, and the first editor keystroke.
void ColdOpenToFirstListPaint(benchmark::State& state)
{
    std::vector<double> sums(7, 0.0);
    for (auto _ : state) {
        const auto figures = ColdChild::run(
            {QStringLiteral("--cold-child"), QString::fromStdString(coldCopy().string()), library().defaultsFile()}, 7);
        if (!figures) {
            state.SkipWithError("the cold child failed");
            return;
        }
        state.SetIterationTime((*figures)[1] / 1000.0);
        for (std::size_t at = 0; at < sums.size(); ++at)
            sums[at] += (*figures)[at];
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["store_fetch_ms"] = sums[0] / runs;
    state.counters["first_search_keystroke_ms"] = sums[2] / runs;
    state.counters["second_search_keystroke_ms"] = sums[3] / runs;
    state.counters["midway_search_keystroke_ms"] = sums[6] / runs;
    state.counters["idle_preparation_ms"] = sums[4] / runs;
    state.counters["first_editor_keystroke_ms"] = sums[5] / runs;
}
BENCHMARK(ColdOpenToFirstListPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A library of `count` scripts that have no manual order yet (made by an earlier
// version or elsewhere), short texts, in a folder of its own: opening it numbers
// every script. Made once per size; each cold child opens a fresh copy.
const fs::path& unnumberedLibrary(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    static std::map<int, fs::path> files;
    auto& file = files[count];
    if (file.empty()) {
        auto& folder = folders[count];
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/library-unnumbered-XXXXXX"));
        file = fs::path(folder->filePath(QStringLiteral("library.store")).toStdString());
        auto container = ScriptContainer::open(file);
        for (int index = 0; index < count; ++index) {
            auto script = std::make_unique<Script>(QStringLiteral("Script %1").arg(index), linedBody(index, 300));
            script->setModified(700'000'000.0 + index);
            container->mainContext().insert(std::move(script));
        }
        container->mainContext().save();
        Defaults defaults(folder->filePath(QStringLiteral("defaults.json")));
        defaults.setBool(QStringLiteral("library.initialized"), true);
        defaults.setString(QStringLiteral("library.sort"), QStringLiteral("Manual"));
    }
    return file;
}

// In the child: from opening the store to the window's list painted, the
// numbering of every script (and its save) included. Prints the time in ms and
// the scripts left without a number.
int unnumberedChild(const char* store, const char* defaultsFile)
{
    QElapsedTimer timer;
    timer.start();
    Run run(store, QString::fromUtf8(defaultsFile));
    const double opened = ColdChild::lapMs(timer);
    run.container->mainContext().fetch();
    const double fetched = ColdChild::lapMs(timer);
    auto window = run.open();
    const double shown = ColdChild::lapMs(timer);
    long long unnumbered = 0;
    for (const Script* script : run.container->mainContext().fetch())
        unnumbered += script->manualOrder() ? 0 : 1;
    std::printf("%f %f %f %lld\n", opened + fetched + shown, opened, fetched, unnumbered);
    return 0;
}

// Manual time: a fresh process opens a library of N scripts without manual order
// to its window's first list paint. Counters: the store's opening and its fetch
// (part of the time), and the scripts still unnumbered (none).
void ColdOpenUnnumbered(benchmark::State& state)
{
    const fs::path& original = unnumberedLibrary(static_cast<int>(state.range(0)));
    fs::path copy = original;
    copy += ".run";
    double opened = 0;
    double fetched = 0;
    double unnumbered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        const QString defaultsFile = QString::fromStdString((original.parent_path() / "defaults.json").string());
        const auto figures = ColdChild::run(
            {QStringLiteral("--unnumbered-child"), QString::fromStdString(copy.string()), defaultsFile}, 4);
        if (!figures) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime((*figures)[0] / 1000.0);
        opened += (*figures)[1];
        fetched += (*figures)[2];
        unnumbered += (*figures)[3];
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["store_open_ms"] = opened / runs;
    state.counters["store_fetch_ms"] = fetched / runs;
    state.counters["left_unnumbered"] = unnumbered / runs;
}
BENCHMARK(ColdOpenUnnumbered)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Manual time: the processor time of the five seconds after the window opened,
// nobody searching (what an opened window costs by itself). Counter: the search
// forms made meanwhile.
void ColdQuietAfterOpen(benchmark::State& state)
{
    double forms = 0;
    for (auto _ : state) {
        const auto figures = ColdChild::run(
            {QStringLiteral("--quiet-child"), QString::fromStdString(coldCopy().string()), library().defaultsFile()},
            2);
        if (!figures) {
            state.SkipWithError("the quiet child failed");
            return;
        }
        state.SetIterationTime((*figures)[0] / 1000.0);
        forms += (*figures)[1];
    }
    state.counters["search_forms_made"] = forms / static_cast<double>(state.iterations());
}
BENCHMARK(ColdQuietAfterOpen)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::string_view(argv[1]) == "--cold-child")
        return coldChild(argv[2], argv[3]);
    if (argc == 4 && std::string_view(argv[1]) == "--quiet-child")
        return quietChild(argv[2], argv[3]);
    if (argc == 4 && std::string_view(argv[1]) == "--unnumbered-child")
        return unnumberedChild(argv[2], argv[3]);
    return runBenchmarks(argc, argv);
}
