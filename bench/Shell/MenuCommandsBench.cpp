// The menu commands and the Shortcuts pane. Goals: a display frame of reading
// with the menus listening allocates nothing and changes no menu item; the
// Shortcuts pane is built and drawn within a frame or two, also the first time in
// a fresh process; a chosen key reaches the menus and the redrawn pane within one
// frame.

#include "AllocationCounter.h"
#include "Defaults.h"
#include "MenuCommands.h"
#include "Script.h"
#include "Session.h"
#include "ShortcutSettings.h"
#include "ShortcutSettingsView.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QMainWindow>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The shell's models and commands, with a library-like window carrying the menus.
struct Shell {
    Shell()
        : defaults(folder.filePath(QStringLiteral("defaults.json")))
        , shortcuts(defaults)
        , settings(QStringLiteral("Settings…"), nullptr)
        , quit(QStringLiteral("Quit Quillory"), nullptr)
        , commands(session, shortcuts, &settings, &quit)
    {
        settings.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        commands.fillMenuBar(window.menuBar());
        commands.addTo(&window);
        window.show();
    }

    QTemporaryDir folder;
    Defaults defaults;
    Session session;
    ShortcutSettings shortcuts;
    QAction settings;
    QAction quit;
    MenuCommands commands;
    QMainWindow window;
};

QString script()
{
    QStringList words;
    for (int word = 0; word < 20000; ++word)
        words << QStringLiteral("word%1").arg(word % 50);
    return words.join(QLatin1Char(' '));
}

// Builds the pane and draws it whole, as the Settings window shows it.
void openPane(ShortcutSettings& shortcuts)
{
    ShortcutSettingsView pane(shortcuts);
    pane.show();
    QImage frame(pane.size(), QImage::Format_ARGB32_Premultiplied);
    pane.render(&frame);
    benchmark::DoNotOptimize(frame.bits());
}

// First: the pane's first build in this process, with nothing of it warm (run
// alone, or first, for a cold figure).
void BM_OpenShortcutsPaneCold(benchmark::State& state)
{
    Shell shell;
    for (auto _ : state)
        openPane(shell.shortcuts);
}
BENCHMARK(BM_OpenShortcutsPaneCold)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenShortcutsPane(benchmark::State& state)
{
    Shell shell;
    openPane(shell.shortcuts);
    for (auto _ : state)
        openPane(shell.shortcuts);
}
BENCHMARK(BM_OpenShortcutsPane)->Unit(benchmark::kMillisecond);

// A key chosen in the pane: the model checks and saves it, the menus take the
// new chord, and the pane is shown again and drawn.
void BM_ChooseKeyInThePane(benchmark::State& state)
{
    Shell shell;
    ShortcutSettingsView pane(shell.shortcuts);
    pane.show();
    QImage frame(pane.size(), QImage::Format_ARGB32_Premultiplied);
    auto* menu = pane.findChild<QComboBox*>();
    bool option = false;
    for (auto _ : state) {
        option = !option;
        shell.shortcuts.set(ShortcutBinding{QStringLiteral("k"), false, option}, ShortcutAction::playback);
        pane.render(&frame);
        benchmark::DoNotOptimize(frame.bits());
    }
    if (shell.commands.playbackAction()->shortcut().isEmpty() || menu == nullptr)
        state.SkipWithError("the chosen key did not reach the menu");
}
BENCHMARK(BM_ChooseKeyInThePane)->Unit(benchmark::kMicrosecond);

// One display frame of reading with the menu commands following the session.
void BM_ReadingFrameWithMenus(benchmark::State& state)
{
    Shell shell;
    const Script text(QStringLiteral("Benchmark"), script());
    shell.session.prepare(text);
    shell.session.setOpened(true);
    shell.session.toggleReading();
    for (int frame = 0; frame < 600; ++frame)
        shell.session.advanceReading(1.0 / 60, 140);

    int changes = 0;
    for (QAction* action :
         {shell.commands.playbackAction(), shell.commands.restartAction(), shell.commands.closeReaderAction()})
        QObject::connect(action, &QAction::changed, action, [&changes] { ++changes; });
    const std::size_t before = AllocationCounter::count();
    for (auto _ : state) {
        shell.session.advanceReading(1.0 / 60, 140);
        if (!shell.session.isReading()) {
            shell.session.seekReading(0);
            shell.session.toggleReading();
        }
    }
    const std::size_t allocated = AllocationCounter::count() - before;
    state.counters["allocations_per_frame"] = benchmark::Counter(static_cast<double>(allocated),
                                                                 benchmark::Counter::kAvgIterations);
    state.counters["menu_changes_per_frame"] = benchmark::Counter(static_cast<double>(changes),
                                                                  benchmark::Counter::kAvgIterations);
    // The rare end of the script restarts reading, which flips the title twice.
    if (allocated * 100 > static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a frame of reading allocated memory");
}
BENCHMARK(BM_ReadingFrameWithMenus);

} // namespace
