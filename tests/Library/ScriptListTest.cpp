// The sidebar's script list: rows in library order with their texts, the
// selection kept in the library model, the right-click targets, the Return and
// Delete keys, drops, and the rows' motion when the list changes.
#include "LibraryWindowFixture.h"

#include "LibrarySection.h"
#include "LibrarySidebar.h"
#include "ScriptListModel.h"
#include "ScriptListView.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

class ScriptListTest : public LibraryWindowFixture {
protected:
    ScriptListView& list() { return *view().list(); }
    ScriptListModel& rows() { return view().rows(); }

    QStringList shownTitles()
    {
        QStringList titles;
        for (int row = 0; row < rows().rowCount(); ++row)
            titles << rows().index(row).data(Qt::DisplayRole).toString();
        return titles;
    }

    QPoint rowCentre(const QString& title)
    {
        return list().visualRect(rows().index(rows().rowOf(titled(title)))).center();
    }

    QMenu* rightClick(const QString& title)
    {
        const QPoint at = rowCentre(title);
        QTest::mousePress(list().viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(list().viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list().viewport()->mapToGlobal(at));
        QApplication::sendEvent(list().viewport(), &event);
        return list().rowMenu();
    }

    static QStringList entries(const QMenu* menu)
    {
        QStringList texts;
        for (const QAction* action : menu->actions())
            texts << (action->isSeparator()
                          ? QStringLiteral("--")
                          : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
        return texts;
    }

    static QAction* entry(const QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // Sends a key to the list as the focused widget; returns whether it was taken.
    bool key(int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&list(), &event);
        return event.isAccepted();
    }

    void drop(const QStringList& titles, const QPoint& at, bool* moved = nullptr)
    {
        QModelIndexList indexes;
        for (const QString& title : titles)
            indexes << rows().index(rows().rowOf(titled(title)));
        std::unique_ptr<QMimeData> data(rows().mimeData(indexes));
        // As a drag does: it enters the list, which takes it, then drops there.
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &enter);
        QDropEvent event(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &event);
        if (moved)
            *moved = event.isAccepted() && event.dropAction() == Qt::MoveAction;
    }
};

TEST_F(ScriptListTest, ShowsTheSectionInLibraryOrderWithEachRowsTexts)
{
    add(QStringLiteral("Second"), with().numbered(1).text(QStringLiteral("One two three")));
    add(QStringLiteral("First"), with().numbered(0).text(QStringLiteral("a b\nc\t d e f g h i j k l m n o p q r s t")));
    add(QString(), with().numbered(2).edited(startTime - 2 * 86400));
    add(QStringLiteral("Pinned last"), with().numbered(9).pin().edited(startTime - 3600));
    add(QStringLiteral("Archived"), with().archive());
    add(QStringLiteral("Gone"), with().deleted(startTime - 120).edited(startTime - 86400 * 40));

    EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Pinned last"), QStringLiteral("First"),
                                          QStringLiteral("Second"), QStringLiteral("Untitled script")}));
    const Script* first = titled(QStringLiteral("First"));
    const QModelIndex firstRow = rows().index(1);
    EXPECT_EQ(firstRow.data(ScriptListModel::identifierRole).toString(),
              QStringLiteral("script-row-") + first->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(firstRow.data(ScriptListModel::dateLineRole).toString(), QStringLiteral("5 minutes ago \u00B7 20 words"));
    EXPECT_EQ(firstRow.data(ScriptListModel::previewRole).toString(), QStringLiteral("a b c d e f g h i j k l"));
    EXPECT_EQ(firstRow.data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("First, 5 minutes ago \u00B7 20 words, a b c d e f g h i j k l"));
    EXPECT_EQ(rows().index(0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Pinned last, Pinned, 1 hour ago \u00B7 0 words"));
    EXPECT_TRUE(rows().index(0).data(ScriptListModel::pinnedRole).toBool());
    EXPECT_EQ(rows().index(3).data(ScriptListModel::dateLineRole).toString(),
              QStringLiteral("2 days ago \u00B7 0 words"));

    // Recently Deleted counts from the deletion, not the last edit.
    model().pickSection(LibrarySection::recentlyDeleted);
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Gone")});
    EXPECT_EQ(rows().index(0).data(ScriptListModel::dateLineRole).toString(),
              QStringLiteral("2 minutes ago \u00B7 0 words"));
    // The date moves on with the clock, at the next redraw.
    clock_.advance(120);
    EXPECT_EQ(rows().index(0).data(ScriptListModel::dateLineRole).toString(),
              QStringLiteral("4 minutes ago \u00B7 0 words"));
}

TEST_F(ScriptListTest, AnEditMadeElsewhereKeepsTheSelectionAndTheScroll)
{
    for (int n = 0; n < 80; ++n)
        add(QStringLiteral("Script %1").arg(n, 2, 10, QLatin1Char('0')), with().numbered(n));
    window();
    select({"Script 40"});
    list().scrollTo(rows().index(40), QAbstractItemView::PositionAtCenter);
    const int scroll = list().verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    QSignalSpy resets(&rows(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&rows(), &QAbstractItemModel::dataChanged);

    // An agent rewrites the text of a shown script: one row changes, nothing resets.
    Script* edited = titled(QStringLiteral("Script 41"));
    edited->setBody(QStringLiteral("New words from elsewhere"));
    context().save();
    settle();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(rows().index(41).data(ScriptListModel::previewRole).toString(),
              QStringLiteral("New words from elsewhere"));
    EXPECT_EQ(list().verticalScrollBar()->value(), scroll);
    EXPECT_EQ(chosenTitles(), QStringList{QStringLiteral("Script 40")});
    EXPECT_TRUE(list().selectionModel()->isSelected(rows().index(40)));

    // A script added elsewhere changes the sequence: the list resets, and still
    // keeps its place and its selection.
    add(QStringLiteral("Script 99"), with().numbered(100));
    settle();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(list().verticalScrollBar()->value(), scroll);
    EXPECT_EQ(chosenTitles(), QStringList{QStringLiteral("Script 40")});
    EXPECT_TRUE(list().selectionModel()->isSelected(rows().index(40)));
}

TEST_F(ScriptListTest, AClickSelectsThroughTheLibraryAndTheLibrarysSelectionShowsInTheList)
{
    add(QStringLiteral("A"), with().numbered(0));
    add(QStringLiteral("B"), with().numbered(1));
    add(QStringLiteral("C"), with().numbered(2));
    window();
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rowCentre(QStringLiteral("B")));
    EXPECT_EQ(chosenTitles(), QStringList{QStringLiteral("B")});
    QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(QStringLiteral("C")));
    EXPECT_EQ(chosenTitles(), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));

    model().newScript();
    EXPECT_EQ(list().selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list().selectionModel()->selectedRows().value(0).row(), 0);
    EXPECT_EQ(chosenTitles(), QStringList{QStringLiteral("Untitled script")});
}

TEST_F(ScriptListTest, ARightClickActsOnTheRowOrOnTheSelectionItBelongsToAndSelectsNothing)
{
    add(QStringLiteral("A"), with().numbered(0));
    add(QStringLiteral("B"), with().numbered(1));
    add(QStringLiteral("C"), with().numbered(2));
    window();
    select({"A", "B"});

    QMenu* outside = rightClick(QStringLiteral("C"));
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->objectName(), QStringLiteral("script-row-menu"));
    EXPECT_EQ(entries(outside),
              (QStringList{QStringLiteral("Rename\u2026"), QStringLiteral("Pin to top"), QStringLiteral("Duplicate"),
                           QStringLiteral("Archive"), QStringLiteral("--"), QStringLiteral("Move up"),
                           QStringLiteral("Move down (off)"), QStringLiteral("--"), QStringLiteral("Delete")}));
    EXPECT_EQ(chosenTitles(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    entry(outside, QStringLiteral("Pin to top"))->trigger();
    EXPECT_TRUE(titled(QStringLiteral("C"))->pinned());
    EXPECT_FALSE(titled(QStringLiteral("A"))->pinned());
    outside->close();

    QMenu* inside = rightClick(QStringLiteral("B"));
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(entries(inside),
              (QStringList{QStringLiteral("Pin to top"), QStringLiteral("Duplicate"), QStringLiteral("Archive"),
                           QStringLiteral("--"), QStringLiteral("Delete")}));
    entry(inside, QStringLiteral("Delete"))->trigger();
    EXPECT_TRUE(titled(QStringLiteral("A"))->deletedAt().has_value());
    EXPECT_TRUE(titled(QStringLiteral("B"))->deletedAt().has_value());
    EXPECT_FALSE(titled(QStringLiteral("C"))->deletedAt().has_value());
}

struct KeyCase {
    const char* name;
    QString section;
    int chosen;
    bool returnRenames;
    bool deleteTrashes;
};

void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScriptListKeyTest : public ScriptListTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ScriptListKeyTest, ReturnRenamesOneChosenScriptOutsideRecentlyDeletedAndDeleteMovesToRecentlyDeleted)
{
    const KeyCase& c = GetParam();
    auto fields = [&](int n) {
        Stored stored = with().numbered(n);
        if (c.section == LibrarySection::archive)
            stored.archive();
        if (c.section == LibrarySection::recentlyDeleted)
            stored.deleted(startTime - n);
        return stored;
    };
    add(QStringLiteral("One"), fields(0));
    add(QStringLiteral("Two"), fields(1));
    window();
    model().pickSection(c.section);
    if (c.chosen == 1)
        select({"One"});
    else
        select({"One", "Two"});

    EXPECT_EQ(key(Qt::Key_Return), c.returnRenames) << "an unhandled Return passes on";
    EXPECT_EQ(model().renaming(), c.returnRenames);
    if (c.returnRenames) {
        EXPECT_EQ(model().renameText(), QStringLiteral("One"));
    }
    model().setRenaming(false);

    const int saves = saver_.saves();
    key(Qt::Key_Delete);
    EXPECT_EQ(titled(QStringLiteral("One"))->deletedAt().has_value(),
              c.deleteTrashes || c.section == LibrarySection::recentlyDeleted);
    EXPECT_EQ(saver_.saves() - saves, c.deleteTrashes ? 1 : 0);
    if (c.deleteTrashes) {
        // Backspace does the same.
        model().pickSection(c.section);
        select({"Two"});
        key(Qt::Key_Backspace);
        EXPECT_TRUE(titled(QStringLiteral("Two"))->deletedAt().has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Sections, ScriptListKeyTest,
                         ::testing::Values(KeyCase{"ScriptsOne", LibrarySection::scripts, 1, true, true},
                                           KeyCase{"ScriptsTwo", LibrarySection::scripts, 2, false, true},
                                           KeyCase{"ArchiveOne", LibrarySection::archive, 1, true, true},
                                           KeyCase{"RecentlyDeletedOne", LibrarySection::recentlyDeleted, 1, false,
                                                   false}),
                         [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

TEST_F(ScriptListTest, ADropReordersWithOneMoveAndTheListRemovesNoRow)
{
    for (const char* title : {"A", "B", "C", "D"})
        add(QString::fromLatin1(title), with().numbered(title[0] - 'A'));
    window();
    QSignalSpy removed(&rows(), &QAbstractItemModel::rowsRemoved);
    const int saves = saver_.saves();

    // C dropped on the upper half of A goes before it.
    const QRect a = list().visualRect(rows().index(0));
    bool moved = true;
    drop({QStringLiteral("C")}, QPoint(a.center().x(), a.top() + 2), &moved);
    EXPECT_EQ(shownTitles(),
              (QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D")}));
    EXPECT_EQ(saver_.saves() - saves, 1);
    EXPECT_FALSE(moved) << "the drag must not remove the dragged rows";
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(titled(QStringLiteral("C"))->manualOrder(), 0);
    EXPECT_EQ(titled(QStringLiteral("D"))->manualOrder(), 3);

    // Two rows dropped below the last one go to the end, in their order.
    drop({QStringLiteral("C"), QStringLiteral("A")}, QPoint(a.center().x(), list().viewport()->height() - 2));
    EXPECT_EQ(shownTitles(),
              (QStringList{QStringLiteral("B"), QStringLiteral("D"), QStringLiteral("C"), QStringLiteral("A")}));
    EXPECT_EQ(saver_.saves() - saves, 2);

    // Sorted by title, nothing can be dragged or dropped.
    model().setSortMode(QStringLiteral("Title"));
    EXPECT_FALSE(rows().flags(rows().index(0)).testFlag(Qt::ItemIsDragEnabled));
    drop({QStringLiteral("D")}, QPoint(a.center().x(), a.top() + 2));
    EXPECT_EQ(saver_.saves() - saves, 2);
}

TEST_F(ScriptListTest, RowsSlideAndFadeWhenTheSequenceChangesAndNotUnderReduceMotion)
{
    for (const char* title : {"A", "B", "C", "D"})
        add(QString::fromLatin1(title), with().numbered(title[0] - 'A'));
    window();
    const int rowHeight = list().visualRect(rows().index(1)).top() - list().visualRect(rows().index(0)).top();

    // D is pinned elsewhere: it goes to the top and the others make room.
    titled(QStringLiteral("D"))->setPinned(true);
    context().save();
    settle();
    ASSERT_TRUE(list().transition().active());
    EXPECT_EQ(list().transition().offset(titled(QStringLiteral("D"))), 3 * rowHeight);
    EXPECT_EQ(list().transition().offset(titled(QStringLiteral("A"))), -rowHeight);
    frame(10.0);
    frame(10.1);
    const double halfway = list().transition().offset(titled(QStringLiteral("D")));
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 3 * rowHeight);
    list().grab(); // paints at the offsets
    runFrames();
    EXPECT_FALSE(list().transition().active());
    EXPECT_FALSE(framesRunning());

    // A removed row fades out where it was; a new one fades in.
    model().trash({titled(QStringLiteral("B"))});
    ASSERT_TRUE(list().transition().active());
    ASSERT_EQ(list().transition().departed().size(), 1u);
    EXPECT_EQ(list().transition().departed().front().script, titled(QStringLiteral("B")));
    list().grab();
    runFrames();
    add(QStringLiteral("E"), with().numbered(-5));
    settle();
    ASSERT_TRUE(list().transition().active());
    EXPECT_EQ(list().transition().opacity(titled(QStringLiteral("E"))), 0);
    runFrames();

    AccessibilitySettings::shared().setReduceMotion(true);
    titled(QStringLiteral("A"))->setPinned(true);
    context().save();
    settle();
    EXPECT_FALSE(list().transition().active());
    EXPECT_EQ(shownTitles().first(), QStringLiteral("A"));
}

} // namespace
