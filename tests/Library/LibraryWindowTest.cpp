// The library window as a whole: the split view and the session's sidebar, the
// toolbar, the empty states and counts, the dialogs with their defaults, the
// import through the file panel, the window title, the start-up signals and the
// store-failure view.
#include "LibraryWindowFixture.h"

#include "ContentUnavailableView.h"
#include "DetailPane.h"
#include "LibraryAlert.h"
#include "LibraryDialogs.h"
#include "LibrarySection.h"
#include "LibrarySidebar.h"
#include "LibraryToolbar.h"
#include "Preferences.h"
#include "RenameDialog.h"
#include "ScriptBodyEdit.h"
#include "ScriptEditor.h"
#include "ScriptListView.h"
#include "SidebarSplit.h"
#include "StoreFailureView.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

using Action = LibraryPresentation::Action;

// Adds to the window fixture short paths to the split, toolbar and sidebar, a real drag on the
// splitter, a readout of the toolbar's selection group, and a helper that writes files for import.
class LibraryWindowTest : public LibraryWindowFixture {
protected:
    SidebarSplit& split() { return *view().split(); }
    LibraryToolbar& toolbar() { return *window().toolbar(); }
    LibrarySidebar& sidebar() { return *view().sidebar(); }

    // Drags the line between the columns so that the sidebar is `width` wide.
    void dragSidebarTo(int width)
    {
        // Handle 1 is the line between the sidebar and the content; QSplitter never shows the
        // handle at index 0.
        QSplitterHandle* handle = split().handle(1);
        const QPoint grip(0, handle->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // The target is mapped from the split's coordinates, so `width` is measured from the
        // split's left edge, which is where the sidebar begins.
        QTest::mouseMove(handle, handle->mapFrom(&split(), QPoint(width, grip.y())));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(&split(), QPoint(width, grip.y())));
    }

    // Lists the visible, named toolbar actions in toolbar order, leaving out the four fixed
    // buttons and marking each disabled one with " (off)". One comparison then checks both which
    // actions show and whether each is enabled.
    QStringList toolbarSelection()
    {
        QStringList shown;
        for (QAction* action : toolbar().actions()) {
            if (!action->isVisible() || action->isSeparator() || action->objectName().isEmpty())
                continue;
            const QString name = action->objectName();
            if (name == QLatin1String("sidebar-toggle") || name == QLatin1String("new-script")
                || name == QLatin1String("import-text") || name == QLatin1String("export-text"))
                continue;
            shown << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        }
        return shown;
    }

    // Writes `bytes` into the fixture's folder under `name` and returns the path, ready to hand to
    // the file picker. The result of `open` is not checked.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder_.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
};

// Runs the sidebar test twice, once with reduce motion on and once animated; the names come from
// the instantiation below.
class SidebarMotionTest : public LibraryWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SidebarMotionTest, TheSidebarFollowsTheSessionBothWaysAndComesBackAtItsWidth)
{
    const bool reduceMotion = GetParam();
    AccessibilitySettings::shared().setReduceMotion(reduceMotion);
    add(QStringLiteral("A"));
    window();
    EXPECT_EQ(split().sidebarWidth(), SidebarSplit::idealSidebar);
    EXPECT_EQ(sidebar().minimumWidth(), 230);
    EXPECT_EQ(sidebar().maximumWidth(), 380);
    EXPECT_EQ(toolbar().sidebarToggle()->text(), QStringLiteral("Hide sidebar"));

    // The user makes it wider, then the menu hides it.
    dragSidebarTo(320);
    ASSERT_EQ(split().sidebarWidth(), 320);
    // Hiding goes through the session, not the toolbar. With reduce motion the sidebar is hidden
    // at once; otherwise the split starts animating.
    session().setSidebarVisible(false);
    if (reduceMotion) {
        EXPECT_FALSE(split().animating());
        EXPECT_TRUE(sidebar().isHidden());
    } else {
        EXPECT_TRUE(split().animating());
        // The first frame only records the start time, so a second frame is needed before the
        // width lies strictly between 0 and 320.
        frame(1.0);
        frame(1.1);
        EXPECT_GT(split().sidebarWidth(), 0);
        EXPECT_LT(split().sidebarWidth(), 320);
        // runFrames steps at 60 frames a second until nothing is animating, or until two seconds
        // of frame time have passed.
        runFrames();
        EXPECT_TRUE(sidebar().isHidden());
    }
    EXPECT_EQ(toolbar().sidebarToggle()->text(), QStringLiteral("Show sidebar"));

    // The toolbar's toggle shows it again, as wide as it was.
    toolbar().sidebarToggle()->trigger();
    EXPECT_TRUE(session().sidebarVisible());
    EXPECT_EQ(split().animating(), !reduceMotion);
    runFrames();
    EXPECT_FALSE(sidebar().isHidden());
    EXPECT_EQ(split().sidebarWidth(), 320);
    EXPECT_EQ(sidebar().minimumWidth(), 230);

    // Dragged closed by the user, the session hears of it.
    dragSidebarTo(0);
    EXPECT_EQ(split().sidebarWidth(), 0);
    EXPECT_FALSE(session().sidebarVisible());
    dragSidebarTo(300);
    EXPECT_TRUE(session().sidebarVisible());
    EXPECT_FALSE(framesRunning());
}

// Names the two runs after their parameter, so the output reads
// Library/SidebarMotionTest.ReduceMotion and .Animated.
INSTANTIATE_TEST_SUITE_P(Library, SidebarMotionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "ReduceMotion" : "Animated");
                         });

TEST_F(LibraryWindowTest, TheWindowNeverShrinksItsContentBelowItsMinimum)
{
    add(QStringLiteral("A"));
    // Made as small as it goes; the toolbar takes its row above the content.
    window().resize(1, 1);
    settle();
    EXPECT_GE(view().width(), LibraryWindow::minimumContentWidth);
    EXPECT_GE(view().height(), LibraryWindow::minimumContentHeight);
    EXPECT_GE(window().minimumHeight(), LibraryWindow::minimumContentHeight + toolbar().height());
}

TEST_F(LibraryWindowTest, AWindowOpenedWhileTheSidebarIsHiddenStartsWithoutIt)
{
    // The session's flag is set before the window exists, so the window has to read it at
    // creation, not just follow later changes.
    session().assignSidebarVisible(false);
    window();
    EXPECT_TRUE(sidebar().isHidden());
    session().assignSidebarVisible(true);
    EXPECT_FALSE(sidebar().isHidden());
    // A sidebar that was never shown comes back at the ideal width.
    EXPECT_EQ(split().sidebarWidth(), SidebarSplit::idealSidebar);
}

TEST_F(LibraryWindowTest, TheToggleNamesTheSidebarShortcutAsBound)
{
    window();
    EXPECT_EQ(toolbar().sidebarToggle()->toolTip(), QStringLiteral("Hide sidebar (Ctrl+B)"));
    // The tooltip follows the binding as it is set; this binding reads Ctrl+Shift+K. An empty
    // binding drops the part in parentheses entirely.
    shortcuts().set(ShortcutBinding{QStringLiteral("k"), true, false}, ShortcutAction::sidebar);
    EXPECT_EQ(toolbar().sidebarToggle()->toolTip(), QStringLiteral("Hide sidebar (Ctrl+Shift+K)"));
    shortcuts().set(ShortcutBinding{}, ShortcutAction::sidebar);
    EXPECT_EQ(toolbar().sidebarToggle()->toolTip(), QStringLiteral("Hide sidebar"));
    // The new-script button keeps its own shortcut and names it in its tooltip.
    EXPECT_EQ(toolbar().newScript()->toolTip(), QStringLiteral("New script (Ctrl+N)"));
    EXPECT_EQ(toolbar().newScript()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
}

TEST_F(LibraryWindowTest, TheToolbarsSelectionGroupFollowsTheSectionAndTheChosenScripts)
{
    add(QStringLiteral("Pinned"), with().numbered(0).pin());
    add(QStringLiteral("Plain"), with().numbered(1));
    add(QStringLiteral("Deleted"), with().deleted(startTime));
    window();
    // With nothing selected, all five selection actions are shown, all disabled.
    model().setSelected({});
    EXPECT_EQ(toolbarSelection(), (QStringList{QStringLiteral("Rename (off)"), QStringLiteral("Pin (off)"),
                                               QStringLiteral("Duplicate (off)"), QStringLiteral("Archive (off)"),
                                               QStringLiteral("Delete (off)")}));
    // With two scripts chosen, Rename stays disabled while the others turn on.
    select({"Pinned", "Plain"});
    EXPECT_EQ(toolbarSelection(),
              (QStringList{QStringLiteral("Rename (off)"), QStringLiteral("Pin"), QStringLiteral("Duplicate"),
                           QStringLiteral("Archive"), QStringLiteral("Delete")}));
    // With one pinned and one plain script chosen, Pin pins the plain one. The action then reads
    // Unpin, and so does the tool button's accessible name.
    toolbar().selectionAction(Action::pin)->trigger();
    EXPECT_TRUE(titled(QStringLiteral("Plain"))->pinned());
    EXPECT_EQ(toolbar().selectionAction(Action::pin)->text(), QStringLiteral("Unpin"));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("pin-scripts"))->accessibleName(), QStringLiteral("Unpin"));

    // In the archive section the archive action reverses itself, and its tooltip says where the
    // scripts go.
    model().pickSection(LibrarySection::archive);
    EXPECT_EQ(toolbar().selectionAction(Action::archive)->text(), QStringLiteral("Unarchive"));
    EXPECT_EQ(toolbar().selectionAction(Action::archive)->toolTip(), QStringLiteral("Move back to Scripts"));

    // Recently Deleted shows just two selection actions, Restore and Delete permanently, disabled
    // until something is chosen.
    model().pickSection(LibrarySection::recentlyDeleted);
    EXPECT_EQ(toolbarSelection(),
              (QStringList{QStringLiteral("Restore (off)"), QStringLiteral("Delete permanently (off)")}));
    select({"Deleted"});
    toolbar().selectionAction(Action::restore)->trigger();
    EXPECT_FALSE(titled(QStringLiteral("Deleted"))->deletedAt().has_value());
}

TEST_F(LibraryWindowTest, TheSortMenuSectionMenuEmptyStateAndFooterFollowTheLibrary)
{
    window();
    ContentUnavailableView* empty = sidebar().emptyState();
    auto* count = find<QLabel>(QStringLiteral("script-count"));
    auto* selection = find<QLabel>(QStringLiteral("selection-count"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->title(), QStringLiteral("No scripts"));
    EXPECT_EQ(empty->description(), QStringLiteral("Create or import a script to get started."));
    EXPECT_EQ(count->text(), QStringLiteral("0 scripts"));
    EXPECT_FALSE(selection->isVisible());

    add(QStringLiteral("Only"));
    settle();
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(count->text(), QStringLiteral("1 script"));
    select({"Only"});
    EXPECT_EQ(selection->text(), QStringLiteral("1 selected"));
    EXPECT_TRUE(selection->isVisible());

    // A single space counts as a search. The query is kept exactly as typed, untrimmed, and the
    // empty state switches to its no-match text.
    sidebar().searchField()->setText(QStringLiteral(" "));
    EXPECT_EQ(model().query(), QStringLiteral(" "));
    EXPECT_EQ(empty->title(), QStringLiteral("No matches"));
    EXPECT_EQ(empty->description(), QStringLiteral("Try a different title or phrase."));
    EXPECT_EQ(empty->symbol(), QStringLiteral("magnifyingglass"));

    // Picking a section from its menu starts it afresh, without the search.
    QAction* archive = nullptr;
    // Finds the Archive entry by comparing each action's text with the section value.
    for (QAction* action : sidebar().sectionMenu()->actions()) {
        if (action->text() == LibrarySection::archive)
            archive = action;
    }
    ASSERT_NE(archive, nullptr);
    // Picking from the menu switches the section and clears the search field. The section button's
    // text, symbol and empty-state description follow.
    archive->trigger();
    EXPECT_EQ(model().section(), LibrarySection::archive);
    EXPECT_TRUE(sidebar().searchField()->text().isEmpty());
    EXPECT_EQ(sidebar().sectionButton()->text(), QStringLiteral("Archive"));
    EXPECT_EQ(sidebar().sectionButton()->property("symbol").toString(), QStringLiteral("archivebox"));
    EXPECT_EQ(empty->description(), QStringLiteral("Archive scripts to keep them out of your active list."));
    // Sorting is offered in Archive but hidden in Recently Deleted, and the window title becomes
    // the section's name.
    EXPECT_FALSE(sidebar().sortButton()->isHidden());
    model().pickSection(LibrarySection::recentlyDeleted);
    EXPECT_TRUE(sidebar().sortButton()->isHidden());
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Recently Deleted"));

    // Choosing Title stores "Title" under the sort preference. The first checked entry in the menu
    // must then be Title.
    for (QAction* action : sidebar().sortMenu()->actions()) {
        if (action->text() == QLatin1String("Title"))
            action->trigger();
    }
    EXPECT_EQ(defaults().stringValue(Preferences::librarySort.key), QStringLiteral("Title"));
    const QList<QAction*> sorts = sidebar().sortMenu()->actions();
    const auto checked = std::find_if(sorts.begin(), sorts.end(), [](QAction* a) { return a->isChecked(); });
    ASSERT_NE(checked, sorts.end());
    EXPECT_EQ((*checked)->text(), QStringLiteral("Title"));
}

TEST_F(LibraryWindowTest, TheRenameDialogOffersSaveOnlyForANameAndSavesItTrimmed)
{
    add(QStringLiteral("Intro"));
    window();
    select({"Intro"});
    toolbar().selectionAction(Action::rename)->trigger();
    RenameDialog* dialog = view().dialogs()->renameDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename script"));
    QLineEdit* field = dialog->findChild<QLineEdit*>(QStringLiteral("rename-field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Intro"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Script name"));

    // Whitespace alone, including a tab, a no-break space and an ideographic space, never enables
    // Save. Any name with a visible character does, whatever spaces surround it.
    const std::pair<QString, bool> names[] = {
        {QString(), false},          {QStringLiteral("   "), false},        {QStringLiteral("\t \u00A0\u3000"), false},
        {QStringLiteral("x"), true}, {QStringLiteral("  Opening  "), true},
    };
    for (const auto& [name, offered] : names) {
        // As typed or pasted over the whole name.
        field->selectAll();
        field->insert(name);
        EXPECT_EQ(model().renameText(), name);
        EXPECT_EQ(dialog->saveButton()->isEnabled(), offered) << name.toStdString();
    }
    // Return presses Save.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(titled(QStringLiteral("Opening"))->title(), QStringLiteral("Opening"));
    EXPECT_FALSE(model().renaming());
    // The dialog is gone only after the event loop runs, so the test waits for it, for up to ten
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view().dialogs()->renameDialog() == nullptr; }, 10000));

    // Cancel changes nothing.
    model().beginRename(titled(QStringLiteral("Opening")));
    dialog = view().dialogs()->renameDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->field(), QStringLiteral("zzz"));
    // Typed text followed by Cancel leaves the title unchanged and ends the rename.
    dialog->cancelButton()->click();
    EXPECT_NE(titled(QStringLiteral("Opening")), nullptr);
    EXPECT_FALSE(model().renaming());
}

TEST_F(LibraryWindowTest, PermanentDeletionAsksWithCancelAsTheDefaultAndEscapeButton)
{
    for (const char* title : {"A", "B", "C"})
        add(QString::fromLatin1(title), with().deleted(startTime - 10));
    window();
    model().pickSection(LibrarySection::recentlyDeleted);
    select({"A", "B", "C"});
    toolbar().selectionAction(Action::deletePermanently)->trigger();
    LibraryAlert* dialog = view().dialogs()->deletionDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->heading(), QStringLiteral("Permanently delete 3 scripts?"));
    EXPECT_EQ(dialog->message(),
              QStringLiteral("This cannot be undone. Restore them instead if you may need them again."));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancel-deletion"));
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirm-deletion"));
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(confirm, nullptr);
    // Cancel is the default button and the escape button, so both Return and Escape dismiss the
    // dialog without deleting.
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(confirm->isDefault());
    EXPECT_EQ(dialog->escapeButton(), cancel);

    // A stray Return cancels.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_FALSE(model().confirmingDeletion());
    EXPECT_EQ(model().scripts().size(), 3);

    // So does Escape; the scripts stay in Recently Deleted.
    model().requestDeletion({titled(QStringLiteral("A"))});
    dialog = view().dialogs()->deletionDialog();
    EXPECT_EQ(dialog->heading(), QStringLiteral("Permanently delete 1 scripts?"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(model().confirmingDeletion());
    EXPECT_EQ(model().scripts().size(), 3);

    // Confirming deletes only the two scripts asked for, leaving C.
    model().requestDeletion({titled(QStringLiteral("A")), titled(QStringLiteral("B"))});
    dialog = view().dialogs()->deletionDialog();
    dialog->findChild<QPushButton*>(QStringLiteral("confirm-deletion"))->click();
    EXPECT_EQ(model().scripts().size(), 1);
    EXPECT_EQ(model().scripts().value(0)->title(), QStringLiteral("C"));
}

class AttentionTest : public LibraryWindowTest, public ::testing::WithParamInterface<QString> {};

TEST_P(AttentionTest, TheAlertShowsTheFailureAsWrittenAndOneAlertTakesTheNext)
{
    const QString failure = GetParam();
    window();
    // The saver fails on its next save with `failure` as the text, and creating a script makes
    // that save happen.
    saver_.failNext(failure);
    model().newScript();
    LibraryAlert* alert = view().dialogs()->attentionAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->heading(), QStringLiteral("Quillory needs your attention"));
    auto* message = alert->findChild<QLabel*>(QStringLiteral("alert-message"));
    EXPECT_EQ(message->text(), failure);
    // Plain text format makes markup show as written rather than render.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);

    // A later failure replaces the message of the open alert.
    saver_.failNext(QStringLiteral("Second <i>failure</i>"));
    model().newScript();
    EXPECT_EQ(view().dialogs()->attentionAlert(), alert);
    EXPECT_EQ(alert->message(), QStringLiteral("Second <i>failure</i>"));
    EXPECT_EQ(window().findChildren<LibraryAlert*>(QStringLiteral("attention-alert")).size(), 1);

    // OK clears the model's error.
    alert->findChild<QPushButton*>(QStringLiteral("attention-ok"))->click();
    EXPECT_FALSE(model().error().has_value());
}

// Three failure texts: one with markup, an empty one and one in a right-to-left script. The index
// picks each run's name.
INSTANTIATE_TEST_SUITE_P(Library, AttentionTest,
                         ::testing::Values(QStringLiteral("<b>Disk</b> is full"), QString(),
                                           QStringLiteral("\u05D4\u05D3\u05D9\u05E1\u05E7 \u05DE\u05DC\u05D0")),
                         [](const ::testing::TestParamInfo<QString>& param) {
                             return std::string(param.index == 0   ? "Markup"
                                                : param.index == 1 ? "Empty"
                                                                   : "RightToLeft");
                         });

TEST_F(LibraryWindowTest, ImportGoesThroughTheFilePanelAndACancelSaysNothing)
{
    window();
    // Only the last extension is dropped from the file name to make the title. The line endings in
    // the body are kept exactly as in the file, and the new script becomes the chosen one.
    picker_.answerNext(file(QStringLiteral("Notes.final.txt"), QByteArray("Line one\r\nline two")));
    toolbar().importText()->trigger();
    EXPECT_FALSE(model().importing());
    ASSERT_NE(titled(QStringLiteral("Notes.final")), nullptr);
    EXPECT_EQ(titled(QStringLiteral("Notes.final"))->body(), QStringLiteral("Line one\r\nline two"));
    EXPECT_EQ(chosenTitles(), QStringList{QStringLiteral("Notes.final")});

    // A cancelled panel still counts as a request, but shows no alert.
    picker_.answerNext(std::nullopt);
    toolbar().importText()->trigger();
    EXPECT_EQ(picker_.requests(), 2);
    EXPECT_EQ(view().dialogs()->attentionAlert(), nullptr);

    // These bytes are not valid UTF-8. The import shows an alert naming the file in curly quotes
    // and adds no script.
    picker_.answerNext(file(QStringLiteral("latin1.txt"), QByteArray("caf\xE9")));
    toolbar().importText()->trigger();
    ASSERT_NE(view().dialogs()->attentionAlert(), nullptr);
    EXPECT_EQ(view().dialogs()->attentionAlert()->message(),
              QStringLiteral("The file \u201Clatin1.txt\u201D is not UTF-8 text."));
    EXPECT_EQ(titled(QStringLiteral("latin1")), nullptr);
}

// One file-panel case: the object name the panel is looked up by, and how the window opens it.
struct PanelCase {
    const char* name;
    std::function<void(LibraryWindow&)> open;
};

class FilePanelTest : public LibraryWindowTest, public ::testing::WithParamInterface<PanelCase> {};

// The desktop's own panels: one filter for every plain-text kind a script comes
// from or goes to, chosen at first, and one for any file.
TEST_P(FilePanelTest, OffersTextFilesFirstAndAllFiles)
{
    add(QStringLiteral("A"));
    LibraryEnvironment real = environment();
    // This window uses the desktop's real file panels, not the fixture's answering picker.
    real.picker = &FilePicker::dialogs();
    // This window is separate from the fixture's, so the unique_ptr destroys it at the end of the
    // test.
    std::unique_ptr<LibraryWindow> shown(new LibraryWindow(real));
    shown->show();
    // A chosen script gives the export action something to export.
    shown->libraryView()->model().setSelected(idsOf({"A"}));
    GetParam().open(*shown);
    auto* panel = shown->findChild<QFileDialog*>(QString::fromLatin1(GetParam().name));
    ASSERT_NE(panel, nullptr);
    const QStringList filters = panel->nameFilters();
    ASSERT_EQ(filters.size(), 2) << filters.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("Text files ("))) << filters[0].toStdString();
    for (const char* pattern : {"*.txt", "*.md", "*.srt", "*.csv", "*.fountain"})
        EXPECT_TRUE(filters[0].contains(QString::fromLatin1(pattern))) << pattern;
    EXPECT_EQ(filters[1], QStringLiteral("All files (*)"));
    EXPECT_EQ(panel->selectedNameFilter(), filters[0]);
    // The panel is closed before the window is destroyed.
    panel->reject();
}

INSTANTIATE_TEST_SUITE_P(
    Panels, FilePanelTest,
    ::testing::Values(
        PanelCase{"import-panel", [](LibraryWindow& window) { window.toolbar()->importText()->trigger(); }},
        PanelCase{"export-panel", [](LibraryWindow& window) { window.toolbar()->exportText()->trigger(); }}),
    [](const ::testing::TestParamInfo<PanelCase>& row) {
        // Each run is named by the first letter of the panel's object name.
        return std::string(row.param.name[0] == 'i' ? "Import" : "Export");
    });

TEST_F(LibraryWindowTest, TheTitleIsTheEditedScriptsTitleShownAsWritten)
{
    add(QStringLiteral("Draft [*] two"));
    window();
    select({"Draft [*] two"});
    settle();
    // QWidget::windowTitle treats "[*]" as the marker for unsaved changes, so the title is read
    // from the native window handle to see the text as shown.
    EXPECT_EQ(window().windowHandle()->title(), QStringLiteral("Draft [*] two"));
    model().setSelected({});
    // With nothing chosen, the title falls back to the section's name.
    EXPECT_EQ(window().windowHandle()->title(), QStringLiteral("Scripts"));
}

TEST_F(LibraryWindowTest, TheContentStartsWithTheLibraryShownAndStopsWhenTheWindowCloses)
{
    add(QStringLiteral("Unnumbered"));
    auto* made = new LibraryWindow(environment());
    // Storing the window in `window_` lets TearDown delete it.
    window_ = made;
    QSignalSpy shown(made, &LibraryWindow::contentShown);
    QSignalSpy gone(made, &LibraryWindow::contentGone);
    EXPECT_FALSE(titled(QStringLiteral("Unnumbered"))->manualOrder().has_value());
    made->show();
    // The first show emits contentShown once and numbers the scripts; a second show emits nothing
    // more. Closing emits contentGone once.
    EXPECT_EQ(shown.count(), 1);
    // Shown: the library has numbered its scripts and selected the first.
    EXPECT_EQ(titled(QStringLiteral("Unnumbered"))->manualOrder(), 0);
    EXPECT_EQ(chosenTitles(), QStringList{QStringLiteral("Unnumbered")});
    made->show();
    EXPECT_EQ(shown.count(), 1);
    made->close();
    EXPECT_EQ(gone.count(), 1);
}

TEST_F(LibraryWindowTest, TabGoesFromTheSearchToTheListToTheTitleToTheText)
{
    add(QStringLiteral("A"), with().text(QStringLiteral("Words here")));
    window();
    ScriptEditor* editor = view().detail()->editor();
    ASSERT_NE(editor, nullptr);
    QWidget* search = sidebar().searchField();
    EXPECT_EQ(search->nextInFocusChain(), view().list());
    QWidget* next = view().list()->nextInFocusChain();
    // Widgets that take no focus are skipped between the list and the editor's title field.
    while (next != nullptr && next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, editor->titleField());
    EXPECT_EQ(editor->titleField()->nextInFocusChain(), static_cast<QWidget*>(editor->bodyEdit()));
}

TEST_F(LibraryWindowTest, AStoreThatFailedShowsWhyInPlaceOfTheLibrary)
{
    LibraryEnvironment failed = environment();
    // A null context with a storage error stands for a store that failed to open. The window then
    // shows the failure text exactly as given, has no library view or toolbar, and uses the plain
    // application title.
    failed.context = nullptr;
    failed.storageError = QStringLiteral("The file <b>library.store</b> is damaged.");
    LibraryWindow failedWindow(failed);
    failedWindow.show();
    ASSERT_NE(failedWindow.storeFailureView(), nullptr);
    EXPECT_EQ(failedWindow.storeFailureView()->failure(), *failed.storageError);
    EXPECT_EQ(failedWindow.libraryView(), nullptr);
    EXPECT_EQ(failedWindow.toolbar(), nullptr);
    EXPECT_EQ(failedWindow.windowTitle(), QStringLiteral("Quillory"));
}

} // namespace
