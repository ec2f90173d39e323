/*
 * Tests LibraryModel through the fixture's store, defaults, clock, saver and locale; each test
 * builds the model lazily through model() after adding its scripts. The groups cover how the
 * section, the stored sort mode and the query choose and order the shown list, and how the
 * statistics counters show that edits and growing queries redo only the work they must. They also
 * cover which signals announce store changes and when, and a table of window operations with their
 * saves, selection, section, query and modified stamps. The rest covers unique titles, manual
 * numbers near the qint64 limits, failed saves, drag and one-step moves, and what libraryAppeared
 * does when the window is shown.
 */
#include "LibraryFixture.h"
#include "LibraryIndex.h"
#include "LibraryPreferences.h"

#include <QSignalSpy>
#include <QTest>

#include "LibraryOrder.h"
#include "LibraryText.h"

#include <QCollator>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

namespace {

using LibraryModelTest = LibraryFixture;

// pickSection keeps the text it was given, yet only the three exact section names change the list:
// the lower-case, empty and other texts all show the active scripts. A deleted script appears only
// in Recently Deleted, whether archived or not.
TEST_F(LibraryModelTest, EachSectionShowsItsScriptsAndAnyOtherTextShowsScripts)
{
    add(QStringLiteral("Active"));
    add(QStringLiteral("Archived"), with().archive());
    add(QStringLiteral("Deleted"), with().deleted(500));
    add(QStringLiteral("Archived then deleted"), with().archive().deleted(600));

    const struct {
        QString section;
        QStringList shows;
    } cases[] = {
        {QStringLiteral("Scripts"), {QStringLiteral("Active")}},
        {QStringLiteral("Archive"), {QStringLiteral("Archived")}},
        {QStringLiteral("Recently Deleted"), {QStringLiteral("Archived then deleted"), QStringLiteral("Deleted")}},
        {QStringLiteral("scripts"), {QStringLiteral("Active")}},
        {QString(), {QStringLiteral("Active")}},
    };
    for (const auto& c : cases) {
        model().pickSection(c.section);
        EXPECT_EQ(model().section(), c.section);
        EXPECT_EQ(shown(), c.shows) << qPrintable(c.section);
        // With no query the ordered and filtered lists are expected to be equal.
        EXPECT_EQ(model().ordered(), model().filtered());
    }
}

// The sort mode is read from the stored defaults and followed as they change. Created and Last
// edited put the newest first, and Take 2, which has no creation time, comes last under Created.
// Title puts Take 2 before Take 10, so digits compare as numbers. Pinned leads in every mode.
TEST_F(LibraryModelTest, TheListFollowsTheStoredSortModeAsItChanges)
{
    add(QStringLiteral("Take 10"), with().numbered(1).made(30).edited(10));
    add(QStringLiteral("Take 2"), with().numbered(2).made(std::nullopt).edited(30));
    add(QStringLiteral("apple"), with().unnumbered().made(20).edited(20));
    add(QStringLiteral("Pinned"), with().numbered(9).pin().made(10).edited(5));
    QSignalSpy sortChanges(&model(), &LibraryModel::sortModeChanged);
    QSignalSpy listChanges(&model(), &LibraryModel::filteredChanged);

    const struct {
        std::function<void(Defaults&)> store;
        QString sortMode;
        // A stored lower-case title is reported as it is but orders like Manual and still bars
        // moving, and a stored integer reads as Manual.
        QStringList order;
        bool canMove;
    } cases[] = {
        {[](Defaults&) {}, QStringLiteral("Manual"), {"Pinned", "Take 10", "Take 2", "apple"}, true},
        {[](Defaults& d) { d.setString(LibraryPreferences::sortKey, QStringLiteral("Title")); },
         QStringLiteral("Title"),
         {"Pinned", "apple", "Take 2", "Take 10"},
         false},
        {[](Defaults& d) { d.setString(LibraryPreferences::sortKey, QStringLiteral("Created")); },
         QStringLiteral("Created"),
         {"Pinned", "Take 10", "apple", "Take 2"},
         false},
        {[](Defaults& d) { d.setString(LibraryPreferences::sortKey, QStringLiteral("Last edited")); },
         QStringLiteral("Last edited"),
         {"Pinned", "Take 2", "apple", "Take 10"},
         false},
        {[](Defaults& d) { d.setString(LibraryPreferences::sortKey, QStringLiteral("title")); },
         QStringLiteral("title"),
         {"Pinned", "Take 10", "Take 2", "apple"},
         false},
        {[](Defaults& d) { d.setInteger(LibraryPreferences::sortKey, 2); },
         QStringLiteral("Manual"),
         {"Pinned", "Take 10", "Take 2", "apple"},
         true},
    };
    int expectedSortChanges = 0;
    for (const auto& c : cases) {
        QString before = model().sortMode();
        c.store(defaults());
        // A sortModeChanged is due only when the reported text differs from the text before the
        // store; the first row stores nothing and so expects none.
        expectedSortChanges += before != c.sortMode ? 1 : 0;
        EXPECT_EQ(model().sortMode(), c.sortMode);
        EXPECT_EQ(shown(), c.order) << qPrintable(c.sortMode);
        EXPECT_EQ(model().canMove(), c.canMove) << qPrintable(c.sortMode);
    }
    EXPECT_EQ(sortChanges.count(), expectedSortChanges);
    // "Manual" → "title" and the stored integer change nothing in the order.
    EXPECT_EQ(listChanges.count(), 4);

    // Setting the mode through the model writes it back under the same key.
    model().setSortMode(QStringLiteral("Title"));
    EXPECT_EQ(defaults().stringValue(LibraryPreferences::sortKey), QStringLiteral("Title"));
    EXPECT_EQ(model().sortMode(), QStringLiteral("Title"));
}

// Tries every mix of three sorts, each section plus an unknown one, and three queries. Moving is
// allowed only under Manual, with an empty query, outside Recently Deleted; a query of one space
// already counts as a search.
TEST_F(LibraryModelTest, RowsMoveOnlyInManualOrderWithoutAnySearchOutsideRecentlyDeleted)
{
    add(QStringLiteral("A"), with().numbered(0));
    QStringList sections = LibrarySection::all();
    sections << QStringLiteral("Elsewhere");
    for (const QString& sort : {QStringLiteral("Manual"), QStringLiteral("Title"), QStringLiteral("Sideways")}) {
        for (const QString& section : sections) {
            for (const QString& query : {QString(), QStringLiteral(" "), QStringLiteral("A")}) {
                model().setSortMode(sort);
                model().pickSection(section);
                model().setQuery(query);
                bool expected = sort == QStringLiteral("Manual") && query.isEmpty()
                                && section != LibrarySection::recentlyDeleted;
                EXPECT_EQ(model().canMove(), expected)
                    << qPrintable(sort) << " / " << qPrintable(section) << " / \"" << qPrintable(query) << '"';
            }
        }
    }
}

// The search ignores case but not accents: Cafe finds CAFE notes by its title and Menu by its
// body, but not my café. A query change drops hidden scripts from the selection with one
// selectedChanged, and clearing the query does not bring them back.
TEST_F(LibraryModelTest, TheSearchMatchesTitleOrBodyAndDropsHiddenScriptsFromTheSelection)
{
    add(QStringLiteral("CAFE notes"), with().numbered(0));
    add(QStringLiteral("my caf\u00E9"), with().numbered(1));
    add(QStringLiteral("Menu"), with().numbered(2).text(QStringLiteral("Order a cafe au lait.")));
    add(QStringLiteral("Shelved"), with().numbered(3).archive());
    select({"CAFE notes", "my caf\u00E9", "Menu"});
    QSignalSpy selectionChanges(&model(), &LibraryModel::selectedChanged);

    model().setQuery(QStringLiteral("Cafe"));
    EXPECT_EQ(shown(), QStringList({"CAFE notes", "Menu"}));
    EXPECT_EQ(model().selected(), idsOf({"CAFE notes", "Menu"}));
    EXPECT_EQ(selectionChanges.count(), 1);

    model().setQuery(QString());
    EXPECT_EQ(shown().size(), 3);
    EXPECT_EQ(model().selected(), idsOf({"CAFE notes", "Menu"}));

    // A selected script outside the section is not chosen.
    select({"Shelved"});
    // chosen is the selection limited to the shown list, while setSelected itself keeps the hidden
    // id.
    EXPECT_TRUE(model().chosen().isEmpty());
    EXPECT_EQ(model().selected(), idsOf({"Shelved"}));

    // A query of only a space is a search too.
    model().setQuery(QStringLiteral(" "));
    EXPECT_EQ(shown(), QStringList({"CAFE notes", "my caf\u00E9", "Menu"}));
    // The query change is what drops Shelved, which was selected while it was outside the section.
    EXPECT_TRUE(model().selected().isEmpty());
}

// Every fourth of the 20 scripts (takes 0, 4, 8, 12 and 16) has crab cake as its body. The titles
// and the plain bodies hold no c, so each query below has five hits.
TEST_F(LibraryModelTest, AQueryThatGoesOnSearchesOnlyTheLastHits)
{
    for (int i = 0; i < 20; ++i)
        add(QStringLiteral("Take %1").arg(i),
            with().numbered(i).text(i % 4 == 0 ? QStringLiteral("crab cake") : QStringLiteral("plain")));
    model().setQuery(QStringLiteral("c"));
    EXPECT_EQ(shown().size(), 5);
    auto searched = model().statistics().textsSearched;

    // ca extends c, so only the five previous hits are searched again.
    model().setQuery(QStringLiteral("ca"));
    EXPECT_EQ(shown().size(), 5);
    EXPECT_EQ(model().statistics().textsSearched - searched, 5);

    searched = model().statistics().textsSearched;
    // cr does not extend ca, so all 20 texts are searched.
    model().setQuery(QStringLiteral("cr"));
    EXPECT_EQ(shown().size(), 5);
    EXPECT_EQ(model().statistics().textsSearched - searched, 20);
}

// Editing one of 50 title-sorted, searched scripts must cost work for that script alone. The
// statistics deltas allow one new title key, two entry reads, no full sort and at most four search
// forms.
TEST_F(LibraryModelTest, AnEditRenewsTheKeysOfThatScriptAlone)
{
    for (int i = 0; i < 50; ++i)
        add(QStringLiteral("Script %1").arg(i), with().numbered(i).text(QStringLiteral("body %1").arg(i)));
    model().setSortMode(QStringLiteral("Title"));
    model().setQuery(QStringLiteral("body"));
    EXPECT_EQ(shown().size(), 50);
    LibraryStatistics before = model().statistics();

    Script* edited = titled(QStringLiteral("Script 7"));
    edited->setTitle(QStringLiteral("A script"));
    edited->setBody(QStringLiteral("no longer matching"));
    edited->setModified(2000);
    // The new body no longer contains body, so the search drops the script, leaving 49.
    EXPECT_EQ(shown().size(), 49);
    edited->setBody(QStringLiteral("body again"));
    // A script now sorts first under Title, so the edited script was placed again without a full
    // sort.
    EXPECT_EQ(shown().first(), QStringLiteral("A script"));

    LibraryStatistics after = model().statistics();
    EXPECT_EQ(after.titleKeysMade - before.titleKeysMade, 1);
    EXPECT_EQ(after.entriesRead - before.entriesRead, 2);
    EXPECT_EQ(after.fullSorts, before.fullSorts);
    EXPECT_LE(after.searchFormsMade - before.searchFormsMade, 4);
}

TEST_F(LibraryModelTest, ASearchNeverWaitsForSearchFormsAndNothingIsPreparedForAUserWhoDoesNotSearch)
{
    for (int i = 0; i < 40; ++i)
        add(QStringLiteral("Take %1").arg(i), with().numbered(i).text(QStringLiteral("body %1").arg(i)).archive());
    // Reopening leaves the 40 archived scripts with no body loaded. The window then appears and
    // the event loop idles for about 100 ms, after which the counters must show no search form
    // made and no body read.
    reopen();
    model().libraryAppeared();
    for (int turn = 0; turn < 20; ++turn)
        QTest::qWait(5);
    EXPECT_EQ(model().statistics().searchFormsMade, 0);
    EXPECT_EQ(model().statistics().bodiesLookedThrough, 0);

    // The first search looks through the texts as they are, keeping none of them.
    const QStringList hits = {"Take 3",  "Take 30", "Take 31", "Take 32", "Take 33", "Take 34",
                              "Take 35", "Take 36", "Take 37", "Take 38", "Take 39"};
    model().pickSection(LibrarySection::archive);
    model().setQuery(QStringLiteral("body 3"));
    EXPECT_EQ(shown(), hits);
    // The first search reads all 40 bodies and makes 40 forms on the spot, yet leaves every body
    // unloaded.
    EXPECT_EQ(model().statistics().bodiesLookedThrough, 40);
    EXPECT_EQ(model().statistics().searchFormsMade, 40);
    for (const Script* script : model().scripts())
        EXPECT_FALSE(script->bodyLoaded()) << script->title().toStdString();

    // Then, while idle, the forms are made, and later searches use them.
    QTRY_COMPARE_WITH_TIMEOUT(model().statistics().searchFormsMade, 80, 20000);
    // Adding a trailing space and then removing it makes the last query no extension of the one
    // before, so all 40 scripts are searched again. bodiesLookedThrough staying at 40 shows the
    // prepared forms were used.
    model().setQuery(QStringLiteral("body 3 "));
    model().setQuery(QStringLiteral("body 3"));
    EXPECT_EQ(shown(), hits);
    EXPECT_EQ(model().statistics().bodiesLookedThrough, 40);

    // An edit elsewhere: that script's body is made again, and only that one.
    titled(QStringLiteral("Take 7"))->setBody(QStringLiteral("body 3 now"));
    // One more form makes 81, and Take 7 joins the hits, giving 12.
    QTRY_COMPARE_WITH_TIMEOUT(model().statistics().searchFormsMade, 81, 20000);
    EXPECT_EQ(shown().size(), 12);
}

// Title order is kept by ranks worked out from the collation keys; whatever the
// edits, the list stays in collation order.
TEST_F(LibraryModelTest, TitleOrderHoldsThroughManyRenames)
{
    // A fixed seed gives the same renames on every run.
    std::mt19937 random(5);
    // The pieces mix case, digits, an accent and a space. The 30 titles cycle through them, so
    // equal titles are common and ties fall to the id.
    const QStringList pieces = {"a", "B", "b", "10", "2", "\u00E9", "e", " "};
    std::vector<Script*> scripts;
    for (int i = 0; i < 30; ++i)
        scripts.push_back(add(pieces[i % pieces.size()], with().numbered(i)));
    model().setSortMode(QStringLiteral("Title"));
    QCollator collator = LibraryText::titleCollator(locale_);
    // The expected list is collator order, then LibraryOrder::idOf of the id for equal titles.
    auto expected = [&] {
        std::vector<Script*> sorted = scripts;
        std::sort(sorted.begin(), sorted.end(), [&](Script* a, Script* b) {
            int order = collator.compare(a->title(), b->title());
            if (order != 0)
                return order < 0;
            return LibraryOrder::idOf(a->id()) < LibraryOrder::idOf(b->id());
        });
        return titles(QList<Script*>(sorted.begin(), sorted.end()));
    };
    for (int edit = 0; edit < 150; ++edit) {
        Script* renamed = scripts[random() % scripts.size()];
        QString title;
        if (edit < 45) {
            // Each title lands just after the last and before "e", which stays: the
            // room between two ranks runs out and the ranks are renumbered.
            renamed = scripts[(edit % 15) / 5 * 8 + edit % 5];
            title = QStringLiteral("b") + QString(edit + 1, QLatin1Char('a'));
        } else {
            // Later edits use random joins of one to three pieces.
            for (int n = 1 + random() % 3; n > 0; --n)
                title += pieces[random() % pieces.size()];
        }
        renamed->setTitle(title);
        // Queued notices are delivered only every third edit, so the order is checked both with
        // and without them.
        if (edit % 3 == 0)
            settle();
        ASSERT_EQ(shown(), expected()) << "after edit " << edit;
    }
    // The forced crowding in the first 45 edits is expected to renumber the ranks at least twice.
    EXPECT_GE(model().statistics().titleRankings, 2);
}

TEST_F(LibraryModelTest, SignalsSayWhetherTheSequenceOrOneRowChanged)
{
    Script* first = add(QStringLiteral("First"), with().numbered(0));
    add(QStringLiteral("Second"), with().numbered(1));
    // filteredChanged reports a change in the sequence; scriptsChanged names the rows whose
    // content changed.
    QSignalSpy sequence(&model(), &LibraryModel::filteredChanged);
    QSignalSpy rows(&model(), &LibraryModel::scriptsChanged);

    // An edit from elsewhere (the editor, an agent) is announced once the event loop runs.
    first->setBody(QStringLiteral("New text"));
    first->setModified(3000);
    // Nothing is announced before the event loop runs.
    EXPECT_EQ(rows.count(), 0);
    settle();
    EXPECT_EQ(sequence.count(), 0);
    // One notice covers both edits and names only first; no sequence change comes, because the
    // manual order did not change.
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.at(0).at(0).value<QList<Script*>>(), QList<Script*>{first});

    // Number 5 puts First after Second at 1, which is a sequence change.
    first->setManualOrder(5);
    settle();
    EXPECT_EQ(sequence.count(), 1);
    EXPECT_EQ(shown(), QStringList({"Second", "First"}));

    // A script added to the store elsewhere joins the list.
    add(QStringLiteral("Third"), with().numbered(-1));
    settle();
    EXPECT_EQ(sequence.count(), 2);
    EXPECT_EQ(shown(), QStringList({"Third", "Second", "First"}));

    // The model's own operations announce at once, and only real changes.
    model().pin({first});
    // pin announces before any event loop runs.
    EXPECT_EQ(sequence.count(), 3);
    // A save with nothing changed brings no notice.
    model().save();
    settle();
    EXPECT_EQ(sequence.count(), 3);
}

// ---- Operations ----------------------------------------------------------

class LibraryOperations;

// One row of the operations table: the window state before, the action, and what must hold after
// it.
struct OperationCase {
    const char* name;
    QString section;
    QString query;
    std::vector<const char*> selected;
    std::function<void(LibraryOperations&)> run;
    // How many saves the action must cause.
    int saves;
    std::vector<const char*> selectedAfter;
    QString sectionAfter;
    QString queryAfter;
    // Scripts whose `modified` is the clock's time afterwards; the others keep theirs.
    std::vector<const char*> stamped;
    std::function<void(LibraryOperations&)> check = [](LibraryOperations&) {};
};

void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each row starts from four scripts: Alpha active with text, Beta pinned, Gamma archived, and
// Delta archived and deleted at 500.
class LibraryOperations : public LibraryFixture, public ::testing::WithParamInterface<OperationCase> {
public:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        add(QStringLiteral("Alpha"), with().numbered(0).text(QStringLiteral("Alpha text")));
        add(QStringLiteral("Beta"), with().numbered(1).pin());
        add(QStringLiteral("Gamma"), with().numbered(2).archive());
        add(QStringLiteral("Delta"), with().numbered(3).archive().deleted(500));
        // Moving the clock 60 s on lets a stamped modification time be told apart from the 1000.0
        // the other scripts are expected to keep.
        clock_.set(startTime + 60);
    }

    Script* script(const char* title) { return titled(QString::fromUtf8(title)); }
    QList<Script*> scripts(std::initializer_list<const char*> names)
    {
        QList<Script*> list;
        for (const char* name : names)
            list << script(name);
        return list;
    }
    using LibraryFixture::model;
    using LibraryFixture::reopen;
    using LibraryFixture::titles;
    double now() const { return clock_.now(); }
};

TEST_P(LibraryOperations, SaveAndLeaveTheWindowStateAsTheirTableSays)
{
    const OperationCase& c = GetParam();
    model().pickSection(c.section);
    model().setQuery(c.query);
    QSet<QUuid> selection;
    for (const char* name : c.selected)
        selection.insert(script(name)->id());
    model().setSelected(selection);
    int savesBefore = saver_.saves();

    c.run(*this);

    EXPECT_EQ(saver_.saves() - savesBefore, c.saves);
    EXPECT_FALSE(model().error().has_value());
    QStringList selectedAfter;
    for (const QUuid& id : model().selected())
        selectedAfter << model().script(id)->title();
    // Sorted, because the selection is a set with no order.
    selectedAfter.sort();
    QStringList expectedSelection;
    for (const char* name : c.selectedAfter)
        expectedSelection << QString::fromUtf8(name);
    expectedSelection.sort();
    EXPECT_EQ(selectedAfter, expectedSelection);
    EXPECT_EQ(model().section(), c.sectionAfter);
    EXPECT_EQ(model().query(), c.queryAfter);
    for (Script* each : model().scripts()) {
        bool stamped = std::any_of(c.stamped.begin(), c.stamped.end(),
                                   [&](const char* name) { return each->title() == QString::fromUtf8(name); });
        // Only the listed scripts may carry the clock's time.
        EXPECT_EQ(each->modified(), stamped ? now() : 1000.0) << qPrintable(each->title());
    }
    c.check(*this);
}

const QString inScripts = LibrarySection::scripts;
const QString inArchive = LibrarySection::archive;
const QString inDeleted = LibrarySection::recentlyDeleted;

INSTANTIATE_TEST_SUITE_P(
    Table, LibraryOperations,
    ::testing::Values(
        OperationCase{
            "a new script from the archive shows Scripts without a search",
            inArchive,
            "zz",
            {"Gamma"},
            [](LibraryOperations& lib) { lib.model().newScript(); },
            1,
            {"Untitled script"},
            inScripts,
            "",
            {"Untitled script"},
            [](LibraryOperations& lib) {
                Script* made = lib.script("Untitled script");
                // -1 is one below Alpha's 0, the smallest number in the store.
                EXPECT_EQ(made->manualOrder(), -1);
                EXPECT_EQ(made->created(), lib.now());
                EXPECT_EQ(made->body(), QString());
                // First among the unpinned scripts.
                EXPECT_EQ(lib.titles(lib.model().filtered()), QStringList({"Beta", "Untitled script", "Alpha"}));
            }},
        OperationCase{"a copy in Scripts is active and selected",
                      inScripts,
                      "Al",
                      {"Alpha"},
                      [](LibraryOperations& lib) { lib.model().duplicate(lib.scripts({"Alpha"})); },
                      1,
                      {"Alpha copy"},
                      inScripts,
                      "",
                      {"Alpha copy"},
                      [](LibraryOperations& lib) {
                          Script* copy = lib.script("Alpha copy");
                          EXPECT_FALSE(copy->archived());
                          EXPECT_FALSE(copy->pinned());
                          EXPECT_EQ(copy->body(), QStringLiteral("Alpha text"));
                          // The copy also takes the next number, -1.
                          EXPECT_EQ(copy->manualOrder(), -1);
                      }},
        OperationCase{"a copy in Archive is archived and stays in view",
                      inArchive,
                      "",
                      {},
                      [](LibraryOperations& lib) { lib.model().duplicate(lib.scripts({"Gamma"})); },
                      1,
                      {"Gamma copy"},
                      inArchive,
                      "",
                      {"Gamma copy"},
                      [](LibraryOperations& lib) {
                          EXPECT_TRUE(lib.script("Gamma copy")->archived());
                          // The new copy is the only shown script that is selected.
                          EXPECT_EQ(lib.titles(lib.model().chosen()), QStringList({"Gamma copy"}));
                      }},
        OperationCase{"pin pins a mix",
                      inScripts,
                      "",
                      {"Alpha"},
                      [](LibraryOperations& lib) {
                          // Alpha is unpinned and Beta pinned, so the mix gets pinned. The row
                          // stamps no modification time.
                          lib.model().pin(lib.scripts({"Alpha", "Beta"}));
                      },
                      1,
                      {"Alpha"},
                      inScripts,
                      "",
                      {},
                      [](LibraryOperations& lib) {
                          EXPECT_TRUE(lib.script("Alpha")->pinned());
                          EXPECT_TRUE(lib.script("Beta")->pinned());
                      }},
        OperationCase{"pin unpins when all are pinned",
                      inScripts,
                      "",
                      {},
                      [](LibraryOperations& lib) { lib.model().pin(lib.scripts({"Beta"})); },
                      1,
                      {},
                      inScripts,
                      "",
                      {},
                      [](LibraryOperations& lib) { EXPECT_FALSE(lib.script("Beta")->pinned()); }},
        OperationCase{"pin of nothing still saves",
                      inScripts,
                      "",
                      {"Beta"},
                      [](LibraryOperations& lib) { lib.model().pin({}); },
                      1,
                      {"Beta"},
                      inScripts,
                      "",
                      {}},
        OperationCase{"archive moves to the archive",
                      inScripts,
                      "",
                      {"Alpha", "Beta"},
                      [](LibraryOperations& lib) { lib.model().archive(lib.scripts({"Alpha"})); },
                      1,
                      {"Beta"},
                      inScripts,
                      "",
                      {},
                      [](LibraryOperations& lib) { EXPECT_TRUE(lib.script("Alpha")->archived()); }},
        OperationCase{"archive in the archive brings back",
                      inArchive,
                      "",
                      {"Gamma"},
                      [](LibraryOperations& lib) { lib.model().archive(lib.scripts({"Gamma"})); },
                      1,
                      {},
                      inArchive,
                      "",
                      {},
                      [](LibraryOperations& lib) {
                          // Archive toggles: in the Archive it un-archives, and Gamma, leaving the
                          // section, empties both the list and the selection.
                          EXPECT_FALSE(lib.script("Gamma")->archived());
                          EXPECT_TRUE(lib.model().filtered().isEmpty());
                      }},
        OperationCase{"trash stamps each deletion and keeps archived",
                      inScripts,
                      "",
                      {"Alpha", "Beta"},
                      [](LibraryOperations& lib) {
                          // Both get the clock's time as deletedAt. Alpha stays unarchived and
                          // Beta keeps its pin, and neither has its modified time stamped.
                          lib.model().trash(lib.scripts({"Alpha", "Beta"}));
                      },
                      1,
                      {},
                      inScripts,
                      "",
                      {},
                      [](LibraryOperations& lib) {
                          EXPECT_EQ(lib.script("Alpha")->deletedAt(), lib.now());
                          EXPECT_FALSE(lib.script("Alpha")->archived());
                          EXPECT_TRUE(lib.script("Beta")->pinned());
                      }},
        OperationCase{"trash in Recently Deleted does nothing",
                      inDeleted,
                      "",
                      {"Delta"},
                      [](LibraryOperations& lib) { lib.model().trash(lib.scripts({"Delta"})); },
                      0,
                      {"Delta"},
                      inDeleted,
                      "",
                      {},
                      [](LibraryOperations& lib) { EXPECT_EQ(lib.script("Delta")->deletedAt(), 500.0); }},
        OperationCase{"restore returns an archived script to Scripts",
                      inDeleted,
                      "",
                      {"Delta"},
                      [](LibraryOperations& lib) { lib.model().restore(lib.scripts({"Delta"})); },
                      1,
                      {},
                      inDeleted,
                      "",
                      {},
                      [](LibraryOperations& lib) {
                          // Restoring clears both the deletion and the archived flag.
                          EXPECT_FALSE(lib.script("Delta")->deletedAt().has_value());
                          EXPECT_FALSE(lib.script("Delta")->archived());
                      }},
        OperationCase{"a deletion request asks first",
                      inDeleted,
                      "",
                      {"Delta"},
                      [](LibraryOperations& lib) { lib.model().requestDeletion(lib.scripts({"Delta"})); },
                      0,
                      {"Delta"},
                      inDeleted,
                      "",
                      {},
                      [](LibraryOperations& lib) {
                          // A request only opens the confirmation and saves nothing.
                          EXPECT_TRUE(lib.model().confirmingDeletion());
                          EXPECT_EQ(lib.model().pendingDeletion(), QSet<QUuid>({lib.script("Delta")->id()}));
                      }},
        OperationCase{"a request for nothing asks nothing",
                      inDeleted,
                      "",
                      {},
                      [](LibraryOperations& lib) { lib.model().requestDeletion({}); },
                      0,
                      {},
                      inDeleted,
                      "",
                      {},
                      [](LibraryOperations& lib) { EXPECT_FALSE(lib.model().confirmingDeletion()); }},
        OperationCase{"a confirmed deletion removes the script",
                      inDeleted,
                      "",
                      {"Delta"},
                      [](LibraryOperations& lib) {
                          // The pending set is what confirmDeletion removes.
                          lib.model().requestDeletion(lib.scripts({"Delta"}));
                          lib.model().confirmDeletion();
                      },
                      1,
                      {},
                      inDeleted,
                      "",
                      {},
                      [](LibraryOperations& lib) {
                          EXPECT_EQ(lib.script("Delta"), nullptr);
                          EXPECT_TRUE(lib.model().pendingDeletion().isEmpty());
                          // Reopening shows the removal was saved.
                          lib.reopen();
                          EXPECT_EQ(lib.script("Delta"), nullptr);
                      }},
        OperationCase{"beginning a rename opens the dialog",
                      inScripts,
                      "",
                      {"Alpha"},
                      [](LibraryOperations& lib) { lib.model().beginRename(lib.script("Alpha")); },
                      0,
                      {"Alpha"},
                      inScripts,
                      "",
                      {},
                      [](LibraryOperations& lib) {
                          // The dialog starts with the current title and the script's id.
                          EXPECT_TRUE(lib.model().renaming());
                          EXPECT_EQ(lib.model().renameText(), QStringLiteral("Alpha"));
                          EXPECT_EQ(lib.model().renameID(), lib.script("Alpha")->id());
                      }},
        OperationCase{"a rename to the same word with white space around changes nothing",
                      inScripts,
                      "",
                      {"Alpha"},
                      [](LibraryOperations& lib) {
                          // White space around the text is trimmed before comparing, and the same
                          // title needs no save.
                          lib.model().beginRename(lib.script("Alpha"));
                          lib.model().setRenameText(QStringLiteral(" \tAlpha\n"));
                          lib.model().commitRename();
                      },
                      0,
                      {"Alpha"},
                      inScripts,
                      "",
                      {}},
        OperationCase{"a rename that changes letter case is a change",
                      inScripts,
                      "",
                      {"Alpha"},
                      [](LibraryOperations& lib) {
                          // This comparison is case-sensitive, unlike uniqueTitle, so alpha is a
                          // rename that saves and stamps.
                          lib.model().beginRename(lib.script("Alpha"));
                          lib.model().setRenameText(QStringLiteral("  alpha "));
                          lib.model().commitRename();
                      },
                      1,
                      {"alpha"},
                      inScripts,
                      "",
                      {"alpha"}},
        OperationCase{"a rename of a script that has gone does nothing",
                      inDeleted,
                      "",
                      {},
                      [](LibraryOperations& lib) {
                          // The one save is the confirmed deletion; committing a rename for the
                          // removed script adds none.
                          lib.model().beginRename(lib.script("Delta"));
                          lib.model().requestDeletion(lib.scripts({"Delta"}));
                          lib.model().confirmDeletion();
                          lib.model().setRenameText(QStringLiteral("Back"));
                          lib.model().commitRename();
                      },
                      1,
                      {},
                      inDeleted,
                      "",
                      {}}));

// ---- Naming ----------------------------------------------------------------

TEST_F(LibraryModelTest, UniqueTitlesIgnoreCaseAcrossEverySection)
{
    // An unused title comes back unchanged.
    EXPECT_EQ(model().uniqueTitle(QStringLiteral("Untitled script")), QStringLiteral("Untitled script"));
    // A deleted script with a case variant still holds the name, so 2 is added; the archived
    // Untitled script 2 then pushes the number to 3.
    add(QStringLiteral("untitled SCRIPT"), with().deleted(5));
    EXPECT_EQ(model().uniqueTitle(QStringLiteral("Untitled script")), QStringLiteral("Untitled script 2"));
    add(QStringLiteral("Untitled script 2"), with().archive());
    EXPECT_EQ(model().uniqueTitle(QStringLiteral("Untitled script")), QStringLiteral("Untitled script 3"));
    // Compared whole, as stored.
    EXPECT_EQ(model().uniqueTitle(QStringLiteral(" Untitled script")), QStringLiteral(" Untitled script"));
}

TEST_F(LibraryModelTest, UniqueTitlesLowerCaseByUnicodeRulesNotTheLocale)
{
    // Turkish lower-cases I to dotless ı; the Unicode rule gives i.
    locale_ = QLocale(QLocale::Turkish, QLocale::Turkey);
    // The model is made on first use here, after the locale changed, so it gets the Turkish
    // locale; INTRO still clashes with intro and forces 2.
    add(QStringLiteral("INTRO"));
    EXPECT_EQ(model().uniqueTitle(QStringLiteral("intro")), QStringLiteral("intro 2"));
}

TEST_F(LibraryModelTest, CopiesMadeTogetherAvoidEachOthersTitlesAndTakeDescendingNumbers)
{
    add(QStringLiteral("Intro"), with().numbered(0));
    add(QStringLiteral("intro"), with().numbered(1));
    // Copies made together: the second copy's plain title, intro copy, clashes with Intro copy in
    // any case, so it becomes intro copy 2. The numbers go -1 then -2, which lists the later copy
    // first.
    model().duplicate({titled(QStringLiteral("Intro")), titled(QStringLiteral("intro"))});
    ASSERT_NE(titled(QStringLiteral("Intro copy")), nullptr);
    ASSERT_NE(titled(QStringLiteral("intro copy 2")), nullptr);
    EXPECT_EQ(titled(QStringLiteral("Intro copy"))->manualOrder(), -1);
    EXPECT_EQ(titled(QStringLiteral("intro copy 2"))->manualOrder(), -2);
    EXPECT_EQ(shown().mid(0, 2), QStringList({"intro copy 2", "Intro copy"}));

    // Intro copy and intro copy 2 are both taken when case is ignored, so the next copy is Intro
    // copy 3.
    model().duplicate({titled(QStringLiteral("Intro"))});
    EXPECT_NE(titled(QStringLiteral("Intro copy 3")), nullptr);
}

TEST_F(LibraryModelTest, NextOrderIsBelowTheSmallestNumberInAnySection)
{
    // With no numbered script the next number is -1.
    EXPECT_EQ(model().nextOrder(), -1);
    add(QStringLiteral("Unnumbered"), with().unnumbered());
    EXPECT_EQ(model().nextOrder(), -1);
    add(QStringLiteral("Deleted"), with().numbered(-5).deleted(1));
    add(QStringLiteral("Active"), with().numbered(3));
    // The deleted script's -5 is the smallest in any section, so -6.
    EXPECT_EQ(model().nextOrder(), -6);
}

TEST_F(LibraryModelTest, NoScriptIsAddedAboveTheSmallestPossibleNumber)
{
    constexpr qint64 smallest = std::numeric_limits<qint64>::min();
    add(QStringLiteral("Floor"), with().numbered(smallest + 1));
    add(QStringLiteral("Other"), with().numbered(0));

    // One copy still fits, two do not.
    model().duplicate({titled(QStringLiteral("Other")), titled(QStringLiteral("Floor"))});
    EXPECT_TRUE(model().error().has_value());
    EXPECT_EQ(model().scripts().size(), 2);
    model().setError(std::nullopt);
    model().duplicate({titled(QStringLiteral("Other"))});
    EXPECT_FALSE(model().error().has_value());
    // A single copy fits at the very minimum.
    EXPECT_EQ(titled(QStringLiteral("Other copy"))->manualOrder(), smallest);

    // No room remains, so nextOrder is empty and newScript must fail with the text below, without
    // a save.
    EXPECT_EQ(model().nextOrder(), std::nullopt);
    int saves = saver_.saves();
    model().newScript();
    EXPECT_EQ(
        model().error(),
        QStringLiteral("The manual order has no room above its first script. Reorder your scripts to make room."));
    EXPECT_EQ(model().scripts().size(), 3);
    EXPECT_EQ(saver_.saves(), saves);
}

TEST_F(LibraryModelTest, AScriptRestoredBeforeTheConfirmationSurvivesIt)
{
    add(QStringLiteral("Keep"), with().deleted(10));
    add(QStringLiteral("Drop"), with().deleted(20));
    model().pickSection(LibrarySection::recentlyDeleted);
    select({"Keep", "Drop"});
    // Keep is restored after it became pending but before the confirmation, which then removes
    // only Drop.
    model().requestDeletion(model().chosen());
    model().restore({titled(QStringLiteral("Keep"))});
    model().confirmDeletion();

    reopen();
    EXPECT_NE(titled(QStringLiteral("Keep")), nullptr);
    EXPECT_EQ(titled(QStringLiteral("Drop")), nullptr);
}

// ---- Failed saves ------------------------------------------------------------

TEST_F(LibraryModelTest, AFailedSaveShowsItsTextWordForWordAndKeepsTheChangeInMemoryOnly)
{
    add(QStringLiteral("Alpha"));
    const QString failure = QStringLiteral("The changes could not be saved: disk I/O error.");
    // The saver's next save fails with this text.
    saver_.failNext(failure);
    QSignalSpy errors(&model(), &LibraryModel::errorChanged);

    model().pin({titled(QStringLiteral("Alpha"))});
    EXPECT_EQ(model().error(), failure);
    EXPECT_EQ(errors.count(), 1);
    // The pin stays in memory though it was not written.
    EXPECT_TRUE(titled(QStringLiteral("Alpha"))->pinned());

    reopen();
    // The reopened store never had the pin.
    EXPECT_FALSE(titled(QStringLiteral("Alpha"))->pinned());
}

TEST_F(LibraryModelTest, TheNextGoodSaveWritesWhatAFailedOneLeft)
{
    add(QStringLiteral("Alpha"));
    // Two queued failures: pin fails with first, and trash of nothing still saves and fails with
    // second.
    saver_.failNext(QStringLiteral("first"));
    saver_.failNext(QStringLiteral("second"));
    model().pin({titled(QStringLiteral("Alpha"))});
    model().trash({});
    // A later failure replaces the text.
    EXPECT_EQ(model().error(), QStringLiteral("second"));
    model().setError(std::nullopt);

    // This good save also writes the earlier pin, as reopening shows.
    model().newScript();
    EXPECT_FALSE(model().error().has_value());
    reopen();
    EXPECT_TRUE(titled(QStringLiteral("Alpha"))->pinned());
    EXPECT_NE(titled(QStringLiteral("Untitled script")), nullptr);
}

// ---- Manual order ---------------------------------------------------------------

class LibraryMoves : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // Numbers are 10 plus each letter's character code, 75 to 78 for A to D, so any
        // renumbering shows.
        for (const char* name : {"A", "B", "C", "D"})
            add(QString::fromLatin1(name), with().numbered(10 + name[0]));
    }

    // The manual numbers of the shown list, in list order.
    std::vector<std::optional<qint64>> numbers()
    {
        std::vector<std::optional<qint64>> list;
        for (Script* script : model().filtered())
            list.push_back(script->manualOrder());
        return list;
    }
};

// move takes rows of the shown list and the slot before which they land. In C B D A, rows 0 and 2
// to slot 2 keep B, put C and D after it, then A. Moved rows keep their list order whatever order
// they are given in, so rows 3 and 0 to slot 1 give B A C D. Each move renumbers the list from 0.
TEST_F(LibraryMoves, ADragReordersAndRenumbersTheList)
{
    const struct {
        QList<qsizetype> from;
        qsizetype to;
        QStringList order;
    } cases[] = {
        {{2}, 0, {"C", "A", "B", "D"}},
        {{1}, 4, {"C", "B", "D", "A"}},
        {{0, 2}, 2, {"B", "C", "D", "A"}},
        {{3, 0}, 1, {"B", "A", "C", "D"}},
    };
    for (const auto& c : cases) {
        model().move(c.from, c.to);
        EXPECT_EQ(shown(), c.order);
        EXPECT_EQ(numbers(), (std::vector<std::optional<qint64>>{0, 1, 2, 3}));
    }
    // The last order was saved.
    reopen();
    EXPECT_EQ(shown(), QStringList({"B", "A", "C", "D"}));
}

// Each row sets a state, or gives rows out of range, and must save nothing and keep A's first
// number. Sort and section are reset after each row.
TEST_F(LibraryMoves, ADragChangesNothingWhereRowsCannotMoveOrLeaveTheList)
{
    const struct {
        const char* name;
        std::function<void(LibraryModel&)> state;
        QList<qsizetype> from;
        qsizetype to;
    } cases[] = {
        {"with a search", [](LibraryModel& m) { m.setQuery(QStringLiteral("A")); }, {0}, 1},
        {"under Title", [](LibraryModel& m) { m.setSortMode(QStringLiteral("Title")); }, {0}, 2},
        {"in Recently Deleted", [](LibraryModel& m) { m.pickSection(LibrarySection::recentlyDeleted); }, {}, 0},
        {"from beyond the list", [](LibraryModel&) {}, {4}, 0},
        {"from before the list", [](LibraryModel&) {}, {-1}, 0},
        {"to beyond the end", [](LibraryModel&) {}, {0}, 5},
        {"to before the start", [](LibraryModel&) {}, {1}, -1},
    };
    for (const auto& c : cases) {
        c.state(model());
        int saves = saver_.saves();
        model().move(c.from, c.to);
        EXPECT_EQ(saver_.saves(), saves) << c.name;
        model().setSortMode(QStringLiteral("Manual"));
        model().pickSection(LibrarySection::scripts);
        EXPECT_EQ(shown(), QStringList({"A", "B", "C", "D"})) << c.name;
        EXPECT_EQ(titled(QStringLiteral("A"))->manualOrder(), 10 + 'A') << c.name;
    }
}

// Pinned A and B form a group above C and D, and a one-step move must stay inside both its group
// and the list.
TEST_F(LibraryMoves, OneStepMovesStayInsideThePinGroup)
{
    titled(QStringLiteral("A"))->setPinned(true);
    titled(QStringLiteral("B"))->setPinned(true);
    Script* a = titled(QStringLiteral("A"));
    Script* b = titled(QStringLiteral("B"));
    Script* c = titled(QStringLiteral("C"));
    Script* d = titled(QStringLiteral("D"));

    // A is first, C cannot climb into the pinned group, D is last, and three below B is past D.
    EXPECT_FALSE(model().canMoveOne(a, -1));
    EXPECT_TRUE(model().canMoveOne(a, 1));
    EXPECT_FALSE(model().canMoveOne(c, -1));
    EXPECT_FALSE(model().canMoveOne(d, 1));
    EXPECT_FALSE(model().canMoveOne(b, 3));

    // The swap renumbers the whole list from 0.
    model().moveOne(a, 1);
    EXPECT_EQ(shown(), QStringList({"B", "A", "C", "D"}));
    EXPECT_EQ(numbers(), (std::vector<std::optional<qint64>>{0, 1, 2, 3}));
    // Only the sign of the step counts for the move, but the target must exist.
    model().moveOne(d, -5);
    EXPECT_EQ(shown(), QStringList({"B", "A", "C", "D"}));
    model().moveOne(d, -1);
    EXPECT_EQ(shown(), QStringList({"B", "A", "D", "C"}));

    // A step of 0 is no move at all, not even for the first row.
    int saves = saver_.saves();
    // A zero step on B and a step past the end for C leave both the list and the saves alone.
    model().moveOne(b, 0);
    model().moveOne(c, 1);
    EXPECT_EQ(saver_.saves(), saves);
    EXPECT_EQ(shown(), QStringList({"B", "A", "D", "C"}));
}

// Reordering the archive renumbers only the archive: Older becomes 0 and A keeps 75.
TEST_F(LibraryMoves, ReorderingTheArchiveRenumbersOnlyTheArchive)
{
    add(QStringLiteral("Old"), with().numbered(7).archive());
    add(QStringLiteral("Older"), with().numbered(8).archive());
    model().pickSection(LibrarySection::archive);
    model().move({1}, 0);
    EXPECT_EQ(shown(), QStringList({"Older", "Old"}));
    EXPECT_EQ(titled(QStringLiteral("Older"))->manualOrder(), 0);
    EXPECT_EQ(titled(QStringLiteral("A"))->manualOrder(), 10 + 'A');
}

// ---- When the window is shown -----------------------------------------------------

TEST_F(LibraryModelTest, ShowingTheWindowNumbersScriptsWithoutANumberNewestFirst)
{
    add(QStringLiteral("Zero"), with().numbered(0));
    add(QStringLiteral("Five"), with().numbered(5).archive());
    add(QStringLiteral("At ten"), with().unnumbered().edited(36000));
    add(QStringLiteral("At eleven"), with().unnumbered().edited(39600).deleted(1));
    add(QStringLiteral("Tie B"), with().unnumbered().edited(100));
    add(QStringLiteral("Tie A"), with().unnumbered().edited(100));

    // Unnumbered scripts in any section are numbered after the largest number, Five's 5, newest
    // edit first: At eleven gets 6 and At ten 7. Equal times go by the upper-case id string.
    model().libraryAppeared();
    EXPECT_EQ(titled(QStringLiteral("At eleven"))->manualOrder(), 6);
    EXPECT_EQ(titled(QStringLiteral("At ten"))->manualOrder(), 7);
    bool bFirst = titled(QStringLiteral("Tie B"))->id().toString(QUuid::WithoutBraces).toUpper()
                  < titled(QStringLiteral("Tie A"))->id().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(titled(QStringLiteral("Tie B"))->manualOrder(), bFirst ? 8 : 9);
    EXPECT_EQ(titled(QStringLiteral("Tie A"))->manualOrder(), bFirst ? 9 : 8);

    // Everything numbered: nothing to save.
    int saves = saver_.saves();
    model().libraryAppeared();
    EXPECT_EQ(saver_.saves(), saves);
}

// However many scripts lack a number, numbering them is one change: one notice to
// the window, one save.
TEST_F(LibraryModelTest, NumberingManyScriptsIsOneChangeWithOneNotice)
{
    constexpr int unnumbered = 300;
    add(QStringLiteral("Numbered"), with().numbered(4));
    // 300 unnumbered scripts, a fifth of them archived, with seven different edit times, go
    // straight into the context and are saved at once.
    for (int i = 0; i < unnumbered; ++i) {
        auto script = std::make_unique<Script>(QStringLiteral("Script %1").arg(i), QString());
        script->setModified(1000 + i % 7);
        script->setArchived(i % 5 == 0);
        context().insert(std::move(script));
    }
    context().save();
    // Building the model and settling first keeps setup notices out of the spies.
    model();
    settle();
    QSignalSpy sequence(&model(), &LibraryModel::filteredChanged);
    QSignalSpy rows(&model(), &LibraryModel::scriptsChanged);
    const int saves = saver_.saves();

    model().libraryAppeared();
    settle();
    // Either kind of notice may carry the change, but only one is expected in all.
    EXPECT_EQ(sequence.count() + rows.count(), 1);
    EXPECT_EQ(saver_.saves(), saves + 1);

    // Newest first, equal times by id, after the largest number in the store.
    std::vector<Script*> expected;
    for (Script* script : context().fetch()) {
        if (script->title() != QStringLiteral("Numbered"))
            expected.push_back(script);
    }
    std::sort(expected.begin(), expected.end(), [](const Script* a, const Script* b) {
        if (a->modified() != b->modified())
            return a->modified() > b->modified();
        // Equal times fall back to the upper-case id string, and numbers run from 5 up, after
        // Numbered's 4.
        return a->id().toString(QUuid::WithoutBraces).toUpper() < b->id().toString(QUuid::WithoutBraces).toUpper();
    });
    for (std::size_t at = 0; at < expected.size(); ++at)
        ASSERT_EQ(expected[at]->manualOrder(), static_cast<qint64>(5 + at)) << at;
}

TEST_F(LibraryModelTest, NumberingStopsAtTheLargestNumberAndLeavesTheRestUnnumbered)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    // Top sits one below the maximum: Newer, the newest, takes the maximum, and Older, with no
    // number left, stays unnumbered without an error.
    add(QStringLiteral("Top"), with().numbered(largest - 1));
    add(QStringLiteral("Newer"), with().unnumbered().edited(20));
    add(QStringLiteral("Older"), with().unnumbered().edited(10));
    model().libraryAppeared();
    EXPECT_EQ(titled(QStringLiteral("Newer"))->manualOrder(), largest);
    EXPECT_EQ(titled(QStringLiteral("Older"))->manualOrder(), std::nullopt);
    EXPECT_FALSE(model().error().has_value());
}

TEST_F(LibraryModelTest, AnEmptyLibraryGetsTheSampleOnceSelected)
{
    QSignalSpy initialized(&model(), &LibraryModel::initializedChanged);
    // An empty store gets one sample script at -1, selected, and the initialized flag is stored,
    // with one initializedChanged.
    model().libraryAppeared();
    ASSERT_EQ(model().scripts().size(), 1);
    Script* sample = model().scripts().first();
    EXPECT_EQ(sample->title(), QStringLiteral("Your first rehearsal"));
    EXPECT_EQ(sample->body().toUtf8(),
              QByteArray("Welcome to your next rehearsal.\n\n"
                         "Start with something worth saying. You can write here, paste a draft, or import a text "
                         "file from your computer.\n\n"
                         "Open the reader when you are ready. Each passage has room to breathe. Set a comfortable "
                         "pace, then press Play to begin.\n\n"
                         "Need a moment? Pause. Your place will wait for you.\n\n"
                         "This is your space to practice, find your rhythm, and make the words your own."));
    EXPECT_EQ(sample->manualOrder(), -1);
    EXPECT_EQ(model().selected(), QSet<QUuid>({sample->id()}));
    EXPECT_TRUE(model().initialized());
    EXPECT_EQ(defaults().boolValue(LibraryPreferences::initializedKey), true);
    EXPECT_EQ(initialized.count(), 1);

    // Emptied later, it stays empty.
    model().trash({sample});
    model().pickSection(LibrarySection::recentlyDeleted);
    model().requestDeletion({sample});
    model().confirmDeletion();
    model().pickSection(LibrarySection::scripts);
    model().libraryAppeared();
    EXPECT_TRUE(model().scripts().isEmpty());
    EXPECT_TRUE(model().selected().isEmpty());
}

TEST_F(LibraryModelTest, TheSampleIsOfferedAgainWhenItsSaveFailed)
{
    // With the sample's save failing, the flag is neither set nor stored, so the sample will be
    // offered on the next showing.
    saver_.failNext(QStringLiteral("read-only"));
    model().libraryAppeared();
    EXPECT_EQ(model().error(), QStringLiteral("read-only"));
    EXPECT_FALSE(model().initialized());
    EXPECT_FALSE(defaults().contains(LibraryPreferences::initializedKey));
}

TEST_F(LibraryModelTest, ALibraryThatHadScriptsAtFirstDoesNotGetTheSample)
{
    add(QStringLiteral("Mine"), with().numbered(0));
    // A store that already has scripts never sets the initialized flag.
    model().libraryAppeared();
    EXPECT_EQ(shown(), QStringList({"Mine"}));
    EXPECT_FALSE(model().initialized());
}

TEST_F(LibraryModelTest, ShowingTheWindowSelectsTheFirstShownScriptWhenNothingIsSelected)
{
    add(QStringLiteral("Second"), with().numbered(1));
    add(QStringLiteral("First"), with().numbered(0));
    add(QStringLiteral("Archived"), with().numbered(-1).archive());

    // The first shown script is First at 0; Archived, though numbered lower, is outside Scripts.
    model().libraryAppeared();
    EXPECT_EQ(selectedTitles(), QStringList({"First"}));
    select({"Second"});
    // An existing selection is kept.
    model().libraryAppeared();
    EXPECT_EQ(selectedTitles(), QStringList({"Second"}));

    // Nothing in the section: nothing selected.
    model().pickSection(LibrarySection::recentlyDeleted);
    // An empty section clears the selection.
    model().libraryAppeared();
    EXPECT_TRUE(model().selected().isEmpty());
}

} // namespace
