// The detail column: what it shows for each section and choice, when the
// editor is made anew, and the open-reader callback.
#include "LibraryWindowFixture.h"

#include "ContentUnavailableView.h"
#include "DeletedScriptView.h"
#include "DetailPane.h"
#include "LibraryAlert.h"
#include "LibraryDialogs.h"
#include "LibrarySection.h"
#include "LibrarySidebar.h"
#include "ProminentButton.h"
#include "ScriptBodyEdit.h"
#include "ScriptDetailsPopover.h"
#include "ScriptEditor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

namespace {

using Kind = LibraryPresentation::Detail::Kind;

struct Page {
    const char* name;
    QString section;
    QStringList chosen;
    // Typed into the search after choosing.
    QString query;
    Kind kind;
    QString label;
    QString description;
    bool newScript;
};

void PrintTo(const Page& page, std::ostream* out)
{
    *out << page.name;
}

class DetailPageTest : public LibraryWindowFixture, public ::testing::WithParamInterface<Page> {};

TEST_P(DetailPageTest, ShowsTheEditorTheDeletedScriptOrThePlaceholder)
{
    const Page& page = GetParam();
    add(QStringLiteral("Active"), with().numbered(0).text(QStringLiteral("Active words")));
    add(QStringLiteral("Stored away"), with().numbered(1).archive().text(QStringLiteral("Archived words")));
    for (int n = 0; n < 3; ++n)
        add(QStringLiteral("Gone %1").arg(n),
            with().deleted(startTime - 300 - n).text(QStringLiteral("Deleted words")));
    window();
    model().pickSection(page.section);
    QSet<QUuid> ids;
    for (const QString& title : page.chosen)
        ids.insert(titled(title)->id());
    model().setSelected(ids);
    if (!page.query.isEmpty())
        view().sidebar()->searchField()->setText(page.query);

    DetailPane* detail = view().detail();
    EXPECT_EQ(detail->kind(), page.kind);
    switch (page.kind) {
    case Kind::editor:
        ASSERT_NE(detail->editor(), nullptr);
        EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("editor-page"));
        EXPECT_EQ(detail->editor()->titleField()->text(), page.chosen.first());
        EXPECT_TRUE(detail->editor()->isVisible());
        break;
    case Kind::deletedScript:
        EXPECT_EQ(detail->editor(), nullptr);
        EXPECT_EQ(detail->currentWidget(), detail->deletedView());
        EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("deleted-title"))->text(), page.chosen.first());
        EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("deleted-note"))->text(), page.label);
        EXPECT_EQ(detail->findChild<QPlainTextEdit*>(QStringLiteral("deleted-body"))->toPlainText(),
                  QStringLiteral("Deleted words"));
        EXPECT_TRUE(detail->findChild<QPlainTextEdit*>(QStringLiteral("deleted-body"))->isReadOnly());
        break;
    case Kind::placeholder:
        EXPECT_EQ(detail->editor(), nullptr);
        EXPECT_EQ(detail->currentWidget(), detail->placeholder());
        EXPECT_EQ(detail->placeholderContent()->title(), page.label);
        EXPECT_EQ(detail->placeholderContent()->description(), page.description);
        EXPECT_EQ(detail->placeholderContent()->symbol(), QStringLiteral("doc.on.doc"));
        EXPECT_EQ(detail->placeholderNewScript()->isVisible(), page.newScript);
        EXPECT_FALSE(detail->placeholder()->autoFillBackground());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Library, DetailPageTest,
    ::testing::Values(
        Page{"OneInScripts", LibrarySection::scripts, {QStringLiteral("Active")}, {}, Kind::editor, {}, {}, false},
        Page{"OneInArchive", LibrarySection::archive, {QStringLiteral("Stored away")}, {}, Kind::editor, {}, {}, false},
        Page{"OneDeleted",
             LibrarySection::recentlyDeleted,
             {QStringLiteral("Gone 0")},
             {},
             Kind::deletedScript,
             QStringLiteral("Deleted 5 minutes ago. Restore this script to edit or read it."),
             {},
             false},
        Page{"NoneInScripts",
             LibrarySection::scripts,
             {},
             {},
             Kind::placeholder,
             QStringLiteral("Select a script"),
             QStringLiteral("Create, import or select a script."),
             true},
        Page{"NoneInArchive",
             LibrarySection::archive,
             {},
             {},
             Kind::placeholder,
             QStringLiteral("Select a script"),
             QStringLiteral("Create, import or select a script."),
             false},
        Page{"ThreeDeleted",
             LibrarySection::recentlyDeleted,
             {QStringLiteral("Gone 0"), QStringLiteral("Gone 1"), QStringLiteral("Gone 2")},
             {},
             Kind::placeholder,
             QStringLiteral("3 scripts selected"),
             QStringLiteral("Manage selected scripts in the toolbar."),
             false},
        Page{"OneHiddenBySearch",
             LibrarySection::scripts,
             {QStringLiteral("Active")},
             QStringLiteral("nothing like it"),
             Kind::placeholder,
             QStringLiteral("Select a script"),
             QStringLiteral("Create, import or select a script."),
             true}),
    [](const ::testing::TestParamInfo<Page>& param) { return std::string(param.param.name); });

class DetailPaneTest : public LibraryWindowFixture {};

TEST_F(DetailPaneTest, TheEditorIsMadeAnewOnlyForAnotherScriptOrPage)
{
    add(QStringLiteral("A"), with().numbered(0).text(QStringLiteral("Alpha")));
    add(QStringLiteral("B"), with().numbered(1).text(QStringLiteral("Beta")));
    window();
    select({"A"});
    ScriptEditor* editor = view().detail()->editor();
    ASSERT_NE(editor, nullptr);
    QPointer<ScriptEditor> first = editor;
    editor->setShowingInfo(true);
    EXPECT_TRUE(editor->detailsPopover()->isVisible());

    // Typing, an edit made elsewhere, and a search that keeps it leave the editor.
    editor->bodyEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->bodyEdit(), QStringLiteral(" more"));
    titled(QStringLiteral("A"))->setPinned(true);
    context().save();
    settle();
    view().sidebar()->searchField()->setText(QStringLiteral("Alp"));
    settle();
    EXPECT_EQ(view().detail()->editor(), editor);
    EXPECT_TRUE(editor->showingInfo());

    // Another script: a fresh editor with its popover closed.
    view().sidebar()->searchField()->clear();
    select({"B"});
    ScriptEditor* second = view().detail()->editor();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, editor);
    EXPECT_FALSE(second->showingInfo());
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));
}

TEST_F(DetailPaneTest, TheEditorOutlivesItsScriptBeingDeletedElsewhere)
{
    add(QStringLiteral("Doomed"), with().text(QStringLiteral("Words")));
    window();
    select({"Doomed"});
    ScriptEditor* shown = view().detail()->editor();
    ASSERT_NE(shown, nullptr);
    QPointer<ScriptEditor> editor = shown;
    Script* doomed = titled(QStringLiteral("Doomed"));
    context().remove(doomed);
    context().save();
    // Before the window hears of it, the editor still takes a keystroke.
    QTest::keyClicks(shown->bodyEdit(), QStringLiteral("x"));
    settle();
    EXPECT_EQ(view().detail()->kind(), Kind::placeholder);
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, 10000));
    EXPECT_EQ(model().scripts().size(), 0);
}

TEST_F(DetailPaneTest, OpeningTheReaderAfterAFailedSaveReportsItAndOpensAllTheSame)
{
    add(QStringLiteral("Talk"), with().text(QStringLiteral("One two three")));
    window();
    select({"Talk"});
    ScriptEditor* editor = view().detail()->editor();
    ASSERT_NE(editor, nullptr);
    QSignalSpy reader(&window(), &LibraryWindow::readerRequested);
    saver_.failNext(QStringLiteral("The disk is full."), 10);
    editor->bodyEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->bodyEdit(), QStringLiteral(" four"));
    editor->openReaderButton()->click();
    EXPECT_TRUE(reader.wait(10000));
    EXPECT_EQ(reader.count(), 1);
    EXPECT_EQ(session().title(), QStringLiteral("Talk"));
    EXPECT_EQ(session().rehearsal().plan().wordCount(), 4) << "the reader gets the text as edited";
    ASSERT_NE(view().dialogs()->attentionAlert(), nullptr);
    EXPECT_EQ(view().dialogs()->attentionAlert()->message(), QStringLiteral("The disk is full."));
}

// The plan is made in the turn of the press and the reader is asked for in the
// next, so the two never hold the window's thread in one go. A second open in
// between leaves the reader to show the script prepared last.
TEST_F(DetailPaneTest, TheReaderIsAskedForOnTheNextTurnAndFindsTheScriptPreparedLast)
{
    add(QStringLiteral("First"), with().text(QStringLiteral("One two")));
    add(QStringLiteral("Second"), with().text(QStringLiteral("Three four five")));
    window();
    QStringList asked;
    QObject::connect(&window(), &LibraryWindow::readerRequested, &window(), [&] { asked << session().title(); });
    for (const char* title : {"First", "Second"}) {
        select({title});
        ScriptEditor* editor = view().detail()->editor();
        ASSERT_NE(editor, nullptr);
        editor->openReaderButton()->click();
        EXPECT_EQ(session().title(), QString::fromLatin1(title)) << "prepared at once";
        EXPECT_TRUE(asked.isEmpty()) << "the reader is asked for on the next turn";
    }
    EXPECT_EQ(session().rehearsal().plan().wordCount(), 3);
    settle();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Second"), QStringLiteral("Second")}));
}

TEST_F(DetailPaneTest, RestoringTheDeletedScriptLeavesThePlaceholder)
{
    add(QStringLiteral("Back"), with().deleted(startTime - 30));
    window();
    model().pickSection(LibrarySection::recentlyDeleted);
    select({"Back"});
    auto* restore = view().detail()->findChild<ProminentButton*>(QStringLiteral("restore-script"));
    ASSERT_NE(restore, nullptr);
    restore->click();
    EXPECT_FALSE(titled(QStringLiteral("Back"))->deletedAt().has_value());
    EXPECT_EQ(view().detail()->kind(), Kind::placeholder);
    EXPECT_FALSE(view().detail()->placeholderNewScript()->isVisible());
}

TEST_F(DetailPaneTest, NewScriptInThePlaceholderOpensItsEditor)
{
    window();
    ASSERT_EQ(view().detail()->kind(), Kind::placeholder);
    view().detail()->placeholderNewScript()->click();
    ASSERT_NE(view().detail()->editor(), nullptr);
    EXPECT_EQ(view().detail()->editor()->titleField()->text(), QStringLiteral("Untitled script"));
}

} // namespace
