// The menu commands in the running shell: the library window's menus, the Reading
// items' titles and enabling as the reader opens, reads and closes, their keys
// from every window, and which command keeps a chord that two would claim.
#include "MenuCommands.h"
#include "AppFixture.h"
#include "KeyNotation.h"
#include "LibraryWindow.h"
#include "ReaderSettingsPopover.h"
#include "ReaderWindow.h"
#include "Rehearsal.h"
#include "Script.h"
#include "Session.h"
#include "SettingsWindow.h"
#include "ShortcutSettings.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <string>

namespace {

// Builds distinct numbered words, e.g. count 3 gives "w1 w2 w3", so the script has a known word
// count.
QString wordsText(int count)
{
    QStringList words;
    for (int i = 1; i <= count; ++i)
        words << QStringLiteral("w%1").arg(i);
    return words.join(QLatin1Char(' '));
}

// Prepares a script of several passages.
void prepareScript(Session& session)
{
    const Script script(QStringLiteral("Evening news"), wordsText(200));
    session.prepare(script);
}

// Removes '&' mnemonic markers, so a menu title such as "&View" compares as "View"; the argument
// is a copy, so the action's text is untouched.
QString plain(QString title)
{
    return title.remove(QLatin1Char('&'));
}

// Separators appear as "—", so the expected lists show where each separator falls among the item
// texts.
QStringList itemTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

class MenuCommandsTest : public AppFixture {
public:
    // Static so the parameter lambdas below can call it without a fixture; it returns false if the
    // window is not active within 30 seconds.
    static bool activate(QWidget* window)
    {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window, 30000);
    }

protected:
    MenuCommands& commands() { return app_->commands(); }
    Session& session() { return app_->session(); }

    // Opens the reader and waits until the session knows it is open.
    ReaderWindow* openReader()
    {
        app_->openReader();
        // Opening the reader may complete after openReader returns, so this waits up to 30 seconds
        // for the session to report it open. EXPECT rather than ASSERT lets the helper still
        // return the window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session().opened(); }, 30000));
        return app_->readerWindow();
    }

    // Snapshot of the Reading menu: the playback item's title plus the enabled state of play,
    // restart and close. The defaulted == and PrintTo let gtest compare snapshots and print both
    // sides on a mismatch.
    struct ReadingItems {
        QString playTitle;
        bool play;
        bool restart;
        bool close;
        friend bool operator==(const ReadingItems&, const ReadingItems&) = default;
        friend void PrintTo(const ReadingItems& r, std::ostream* out)
        {
            *out << r.playTitle.toStdString() << " play " << r.play << " restart " << r.restart << " close " << r.close;
        }
    };

    ReadingItems readingItems()
    {
        return {commands().playbackAction()->text(), commands().playbackAction()->isEnabled(),
                commands().restartAction()->isEnabled(), commands().closeReaderAction()->isEnabled()};
    }
};

TEST_F(MenuCommandsTest, OnlyTheLibraryWindowHasMenusInTheirOrder)
{
    QuilloryApp& app = launch();
    QMenuBar* bar = app.libraryWindow()->menuBar();
    QStringList titles;
    for (const QAction* menu : bar->actions())
        titles << plain(menu->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Quillory"), QStringLiteral("View"), QStringLiteral("Reading")}));

    auto* application = bar->findChild<QMenu*>(QStringLiteral("application-menu"));
    auto* view = bar->findChild<QMenu*>(QStringLiteral("view-menu"));
    auto* reading = bar->findChild<QMenu*>(QStringLiteral("reading-menu"));
    ASSERT_TRUE(application && view && reading);
    EXPECT_EQ(itemTexts(application),
              (QStringList{QStringLiteral("About Quillory"), QStringLiteral("Check for Updates…"), QStringLiteral("—"),
                           QStringLiteral("Settings…"), QStringLiteral("—"), QStringLiteral("Quit Quillory")}));
    EXPECT_EQ(itemTexts(view), QStringList{QStringLiteral("Toggle sidebar")});
    EXPECT_EQ(itemTexts(reading),
              (QStringList{QStringLiteral("Play"), QStringLiteral("Restart reading"), QStringLiteral("Close reader")}));

    // This build has no update-signing key, so the check stays off; the menu
    // shows the keys in the desktop's notation.
    EXPECT_FALSE(commands().checkForUpdatesAction()->isEnabled());
    EXPECT_TRUE(commands().toggleSidebarAction()->isEnabled());
    EXPECT_EQ(KeyNotation::text(commands().toggleSidebarAction()->shortcut()), QStringLiteral("Ctrl+B"));
    // The Reading commands carry no keys by default; only Toggle sidebar has one.
    for (QAction* command : {commands().playbackAction(), commands().restartAction(), commands().closeReaderAction()})
        EXPECT_TRUE(command->shortcut().isEmpty()) << command->text().toStdString();

    app.openReader();
    app.openSettings();
    // Neither the reader nor the settings window builds a menu bar of its own; the library
    // window's bar is the only one.
    EXPECT_EQ(app.readerWindow()->findChild<QMenuBar*>(), nullptr);
    EXPECT_EQ(app.settingsWindow()->findChild<QMenuBar*>(), nullptr);
}

TEST_F(MenuCommandsTest, TheUpdateCheckFollowsWhatTheUpdaterAllows)
{
    launch();
    QAction* check = commands().checkForUpdatesAction();
    QSignalSpy requests(&commands(), &MenuCommands::checkForUpdatesRequested);
    // Triggering a disabled QAction does nothing, so no request reaches the update service.
    check->trigger();
    EXPECT_EQ(requests.count(), 0) << "disabled, it asks for nothing";

    QSignalSpy changes(check, &QAction::changed);
    commands().setCanCheckForUpdates(true);
    // The second identical call must be a no-op; the single changed emission counted below proves
    // it.
    commands().setCanCheckForUpdates(true);
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(changes.count(), 1);
    check->trigger();
    EXPECT_EQ(requests.count(), 1);
    commands().setCanCheckForUpdates(false);
    EXPECT_FALSE(check->isEnabled());
}

// The Reading items in each state of the reader and the session.
struct ReadingState {
    const char* name;
    bool openReader;
    std::function<void(Session&)> setUp;
    const char* playTitle;
    bool play;
    bool restart;
    bool close;
};

void PrintTo(const ReadingState& c, std::ostream* out)
{
    *out << c.name;
}

class ReadingMenuStates : public MenuCommandsTest, public ::testing::WithParamInterface<ReadingState> {};

TEST_P(ReadingMenuStates, TitleAndEnablingFollowTheReaderAndTheSession)
{
    const ReadingState& c = GetParam();
    launch();
    if (c.openReader)
        openReader();
    // setUp runs after the reader has opened, so in the open-reader rows the script is prepared
    // while the reader is already showing.
    c.setUp(session());
    EXPECT_EQ(readingItems(), (ReadingItems{QString::fromUtf8(c.playTitle), c.play, c.restart, c.close}));
    EXPECT_TRUE(commands().toggleSidebarAction()->isEnabled());
}

// Per-state session setups: nothing prepared, a prepared script, reading started, reading sought
// to position 1 with the script finished, and a script holding only whitespace.
const auto nothing = [](Session&) {};
const auto prepared = [](Session& s) { prepareScript(s); };
const auto reading = [](Session& s) {
    prepareScript(s);
    s.toggleReading();
};
const auto finished = [](Session& s) {
    prepareScript(s);
    s.toggleReading();
    s.seekReading(1);
};
const auto emptyScript = [](Session& s) { s.prepare(Script(QStringLiteral("Blank"), QStringLiteral(" \n\t"))); };

// Close is enabled exactly when the reader is open, Play and Restart also need a script with
// words, and the title reads Pause only while reading. Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Menus, ReadingMenuStates,
    ::testing::Values(ReadingState{"ReaderClosed", false, nothing, "Play", false, false, false},
                      ReadingState{"ReaderClosedScriptPrepared", false, prepared, "Play", false, false, false},
                      ReadingState{"ReaderOpenNothingPrepared", true, nothing, "Play", false, false, true},
                      ReadingState{"ReaderOpenScriptWithoutWords", true, emptyScript, "Play", false, false, true},
                      ReadingState{"ReaderOpenPrepared", true, prepared, "Play", true, true, true},
                      ReadingState{"Reading", true, reading, "Pause", true, true, true},
                      ReadingState{"Finished", true, finished, "Play", true, true, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MenuCommandsTest, PlayRestartCloseAndReopen)
{
    launch();
    prepareScript(session());
    openReader();

    commands().playbackAction()->trigger();
    EXPECT_TRUE(session().isReading());
    EXPECT_EQ(readingItems(), (ReadingItems{QStringLiteral("Pause"), true, true, true}));
    // The advance and the seek to 0.6 move a 200-word script past its first passage, so the
    // restart that follows has something to rewind.
    session().advanceReading(0.5, 140);
    session().seekReading(0.6);
    ASSERT_GT(session().rehearsal().passageIndex(), 0);

    // Restart: rewound in place, with one notice and no separate pause.
    QSignalSpy rehearsalChanges(&session(), &Session::rehearsalChanged);
    commands().restartAction()->trigger();
    // Restart must notify exactly once, with no separate pause notice before the rewind.
    EXPECT_EQ(rehearsalChanges.count(), 1);
    const Rehearsal& rewound = session().rehearsal();
    EXPECT_EQ(rewound.passageIndex(), 0);
    EXPECT_DOUBLE_EQ(rewound.wordsIntoPassage(), 0);
    EXPECT_FALSE(rewound.running());
    EXPECT_FALSE(rewound.finished());
    EXPECT_EQ(readingItems(), (ReadingItems{QStringLiteral("Play"), true, true, true}));
    EXPECT_NE(app_->readerWindow(), nullptr);
    EXPECT_TRUE(session().opened());

    // Close pauses first, so the reader opens again on a paused rehearsal.
    commands().playbackAction()->trigger();
    ASSERT_TRUE(session().isReading());
    QPointer<ReaderWindow> reader = app_->readerWindow();
    // Close is triggered while reading, to show that it pauses before the reader goes away.
    commands().closeReaderAction()->trigger();
    EXPECT_FALSE(session().isReading());
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 30000));
    EXPECT_FALSE(session().opened());
    EXPECT_EQ(readingItems(), (ReadingItems{QStringLiteral("Play"), false, false, false}));
    // The rehearsal's progress is recorded so the reopened reader can be checked to resume at the
    // same place, still paused.
    const double position = session().rehearsal().progress();

    openReader();
    EXPECT_FALSE(session().rehearsal().running());
    EXPECT_DOUBLE_EQ(session().rehearsal().progress(), position);
    EXPECT_EQ(readingItems(), (ReadingItems{QStringLiteral("Play"), true, true, true}));
}

TEST_F(MenuCommandsTest, ReadingFramesChangeNoMenuItem)
{
    launch();
    prepareScript(session());
    openReader();
    commands().playbackAction()->trigger();
    // One spy per action on QAction::changed; 120 frames of 1/60 each must leave every spy at
    // zero, so per-frame progress never touches a menu item.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QAction* command : {commands().playbackAction(), commands().restartAction(), commands().closeReaderAction(),
                             commands().toggleSidebarAction()})
        spies.push_back(std::make_unique<QSignalSpy>(command, &QAction::changed));

    for (int frame = 0; frame < 120; ++frame)
        session().advanceReading(1.0 / 60, 140);
    ASSERT_TRUE(session().isReading());
    for (const auto& spy : spies)
        EXPECT_EQ(spy->count(), 0);
}

TEST_F(MenuCommandsTest, ABindingChangeReachesTheMenuAtOnce)
{
    launch();
    ShortcutSettings& shortcuts = app_->shortcuts();
    // The binding's last flag maps to Alt and Ctrl is always added, so key "s" becomes Ctrl+Alt+S.
    shortcuts.set(ShortcutBinding{QStringLiteral("s"), false, true}, ShortcutAction::playback);
    EXPECT_EQ(commands().playbackAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    EXPECT_EQ(KeyNotation::text(commands().playbackAction()->shortcut()), QStringLiteral("Ctrl+Alt+S"));
    // ApplicationShortcut lets the chord fire from any window of the app, not only the one holding
    // the menu bar.
    EXPECT_EQ(commands().playbackAction()->shortcutContext(), Qt::ApplicationShortcut);

    // An empty key, or a default-constructed binding, clears the action's shortcut.
    shortcuts.set(ShortcutBinding{QString(), false, true}, ShortcutAction::playback);
    EXPECT_TRUE(commands().playbackAction()->shortcut().isEmpty());
    shortcuts.set(ShortcutBinding{}, ShortcutAction::sidebar);
    EXPECT_TRUE(commands().toggleSidebarAction()->shortcut().isEmpty());
}

// Every chord from every window that can be in front.
struct ChordFrom {
    const char* name;
    // Brings the window forward and gives the widget that gets the keys.
    std::function<QWidget*(QuilloryApp&)> front;
};

void PrintTo(const ChordFrom& c, std::ostream* out)
{
    *out << c.name;
}

class ChordsFromEveryWindow : public MenuCommandsTest, public ::testing::WithParamInterface<ChordFrom> {};

TEST_P(ChordsFromEveryWindow, EveryCommandAnswersItsKey)
{
    // Ctrl is implied for every stored binding, so these give Ctrl+B, Ctrl+Shift+1, Ctrl+Alt+R and
    // Ctrl+K.
    launch(QByteArray(R"({"sidebar": {"key": "b", "shift": false, "option": false},
                          "playback": {"key": "1", "shift": true, "option": false},
                          "restart": {"key": "r", "shift": false, "option": true},
                          "closeReader": {"key": "k", "shift": false, "option": false}})"));
    prepareScript(session());
    QPointer<ReaderWindow> reader = openReader();
    QWidget* front = GetParam().front(*app_);
    ASSERT_NE(front, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return front->isVisible(); }, 30000));
    // Keys reach the application through the window in front; an open popover
    // holds them instead.
    if (front->windowType() != Qt::Popup) {
        ASSERT_TRUE(activate(front));
    }

    const bool sidebar = session().sidebarVisible();
    QTest::keyClick(front, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(session().sidebarVisible(), !sidebar);

    QTest::keyClick(front, Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(session().isReading());
    // Moving to the middle gives Restart a non-zero position to rewind from.
    session().seekReading(0.5);

    QTest::keyClick(front, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(session().isReading());
    EXPECT_EQ(session().rehearsal().passageIndex(), 0);

    // Ctrl+K closes the reader; closing is asynchronous, so the test waits for the window to be
    // destroyed.
    QTest::keyClick(front, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 30000));
    EXPECT_FALSE(session().opened());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ChordsFromEveryWindow,
    ::testing::Values(ChordFrom{"Library", [](QuilloryApp& app) -> QWidget* { return app.libraryWindow(); }},
                      ChordFrom{"Reader", [](QuilloryApp& app) -> QWidget* { return app.readerWindow(); }},
                      ChordFrom{"ReaderWithSettingsPopover",
                                [](QuilloryApp& app) -> QWidget* {
                                    // The reader must be active before its popover opens;
                                    // returning nullptr makes the test's ASSERT fail instead of
                                    // running with no front widget.
                                    if (!MenuCommandsTest::activate(app.readerWindow()))
                                        return nullptr;
                                    app.readerWindow()->setSettingsOpen(true);
                                    return app.readerWindow()->popover();
                                }},
                      ChordFrom{"Settings",
                                [](QuilloryApp& app) -> QWidget* {
                                    app.openSettings();
                                    return app.settingsWindow();
                                }},
                      ChordFrom{"ReaderWithTheLibraryClosed",
                                [](QuilloryApp& app) -> QWidget* {
                                    // Closes the library first, so the reader is the only window
                                    // in front when the chords arrive.
                                    if (!AppFixture::closeAndWait(app.libraryWindow()))
                                        return nullptr;
                                    return app.readerWindow();
                                }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MenuCommandsTest, WithOneChordStoredTwiceTheSidebarKeepsIt)
{
    launch(QByteArray(R"({"sidebar": {"key": "b", "shift": false, "option": false},
                          "playback": {"key": "b", "shift": false, "option": false}})"));
    // Both bindings resolve to Ctrl+B; the sidebar keeps the chord and playback is left with none.
    EXPECT_EQ(commands().toggleSidebarAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    EXPECT_TRUE(commands().playbackAction()->shortcut().isEmpty());
    prepareScript(session());
    ReaderWindow* reader = openReader();
    ASSERT_TRUE(activate(reader));

    const bool sidebar = session().sidebarVisible();
    QTest::keyClick(reader, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(session().sidebarVisible(), !sidebar);
    // The same chord pressed in the reader toggles only the sidebar and never starts reading.
    EXPECT_FALSE(session().isReading());
}

// Which command gets a chord when several claim it.
struct ClaimCase {
    const char* name;
    QByteArray stored;
    std::array<QKeySequence, 4> expected; // sidebar, playback, restart, closeReader
};

void PrintTo(const ClaimCase& c, std::ostream* out)
{
    *out << c.name;
}

class FirstClaimant : public ::testing::TestWithParam<ClaimCase> {};

// The fixed keys Quit, Settings, New script and Ctrl+Return are claimed first, then the actions in
// the order sidebar, playback, restart, closeReader. A chord already taken leaves the later
// claimant with no key.
TEST_P(FirstClaimant, FixedCommandsThenActionsInOrder)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    defaults.setData(ShortcutSettings::storageKey, GetParam().stored);
    const ShortcutSettings shortcuts(defaults);
    const QList<QKeySequence> fixed{QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                                    QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::Key_Return)};
    EXPECT_EQ(MenuCommands::claimKeys(fixed, shortcuts), GetParam().expected);
}

// An empty sequence stands for "no key" in the expected arrays.
const QKeySequence none;

// In EarlierActionWins, restart precedes closeReader in claim order and takes Ctrl+K, though
// closeReader is listed first in the stored text. In QuitAndNewScriptKeepTheirKeys, Ctrl+Q and
// Ctrl+N are already fixed, while Ctrl+Shift+Q stays free for restart. In the last row, uppercase
// "B" and "," claim nothing, so restart's "b" gets Ctrl+B.
INSTANTIATE_TEST_SUITE_P(
    Shortcuts, FirstClaimant,
    ::testing::Values(ClaimCase{"NoSharing",
                                R"({"sidebar": {"key": "b", "shift": false, "option": false},
                      "playback": {"key": "b", "shift": true, "option": false},
                      "restart": {"key": "b", "shift": false, "option": true}})",
                                {QKeySequence(Qt::CTRL | Qt::Key_B), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
                                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B), none}},
                      ClaimCase{"EarlierActionWins",
                                R"({"closeReader": {"key": "k", "shift": false, "option": false},
                      "restart": {"key": "k", "shift": false, "option": false},
                      "playback": {"key": "k", "shift": true, "option": false}})",
                                {none, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
                                 QKeySequence(Qt::CTRL | Qt::Key_K), none}},
                      ClaimCase{"QuitAndNewScriptKeepTheirKeys",
                                R"({"sidebar": {"key": "q", "shift": false, "option": false},
                      "playback": {"key": "n", "shift": false, "option": false},
                      "restart": {"key": "q", "shift": true, "option": false}})",
                                {none, none, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q), none}},
                      ClaimCase{"KeysThatMakeNoChordClaimNothing",
                                R"({"sidebar": {"key": "B", "shift": false, "option": false},
                      "playback": {"key": ",", "shift": false, "option": false},
                      "restart": {"key": "b", "shift": false, "option": false}})",
                                {none, none, QKeySequence(Qt::CTRL | Qt::Key_B), none}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MenuCommandsTest, OddStoredBindingsNeverTakeQuitOrSettings)
{
    // Every stored binding collides with a fixed key (Quit, Settings or New script), so no action
    // may keep a shortcut.
    launch(QByteArray(R"({"sidebar": {"key": "q", "shift": false, "option": false},
                          "playback": {"key": ",", "shift": false, "option": false},
                          "restart": {"key": "n", "shift": false, "option": false},
                          "closeReader": {"key": "q", "shift": false, "option": false}})"));
    EXPECT_EQ(app_->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(app_->settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // rawValue names the failing action in the assertion message.
    for (ShortcutAction action : allShortcutActions)
        EXPECT_TRUE(commands().actionFor(action)->shortcut().isEmpty()) << rawValue(action).toStdString();

    ASSERT_TRUE(activate(app_->libraryWindow()));
    // Ctrl+Comma still opens Settings, showing the fixed key survived the colliding bindings.
    QTest::keyClick(app_->libraryWindow(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_NE(app_->settingsWindow(), nullptr);
}

} // namespace
