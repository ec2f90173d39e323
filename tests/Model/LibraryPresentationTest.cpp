/*
 * Tests the LibraryPresentation functions that turn the library model into UI content: the
 * empty-state message, footer counts, toolbar and row-menu entries, the detail column, and the
 * rename dialog's save check. Each test builds scripts with the fixture's add helper, changes the
 * section, query, selection or sort mode on model(), and then compares what the presentation
 * functions return. Some tests also perform an action and check its effect on the scripts or on
 * the model.
 */
#include "LibraryPresentation.h"
#include "LibraryFixture.h"

namespace {

using namespace LibraryPresentation;

using LibraryPresentationTest = LibraryFixture;

// Flattens entries so one comparison checks order, title, separator and enabled state. A disabled
// Delete with a separator before it reads "| Delete (off)".
QStringList entryTitles(const QList<Entry>& entries)
{
    QStringList list;
    for (const Entry& entry : entries)
        list << (entry.separatorBefore ? QStringLiteral("| ") : QString()) + entry.title
                    + (entry.enabled ? QString() : QStringLiteral(" (off)"));
    return list;
}

// Returns the first entry with the action. If there is none, it records a non-fatal failure and
// returns a static default Entry, so the caller can still read fields.
const Entry& entryFor(const QList<Entry>& entries, Action action)
{
    for (const Entry& entry : entries) {
        if (entry.action == action)
            return entry;
    }
    static const Entry none;
    ADD_FAILURE() << "no such entry";
    return none;
}

TEST_F(LibraryPresentationTest, TheEmptyStateSaysWhySearchFirst)
{
    add(QStringLiteral("Active"));
    // A nullopt title means no empty state is expected. In Scripts, "Active" is still shown. "  "
    // counts as a search, and since it is not isEmpty it gets the magnifyingglass symbol.
    const struct {
        QString section;
        QString query;
        std::optional<QString> title;
        QString description;
    } cases[] = {
        {LibrarySection::scripts, QString(), std::nullopt, QString()},
        {LibrarySection::scripts, QStringLiteral("zzz"), QStringLiteral("No matches"),
         QStringLiteral("Try a different title or phrase.")},
        {LibrarySection::archive, QStringLiteral("  "), QStringLiteral("No matches"),
         QStringLiteral("Try a different title or phrase.")},
        {LibrarySection::archive, QString(), QStringLiteral("No scripts"),
         QStringLiteral("Archive scripts to keep them out of your active list.")},
        {LibrarySection::recentlyDeleted, QString(), QStringLiteral("No scripts"),
         QStringLiteral("Deleted scripts appear here until you remove them permanently.")},
        {QStringLiteral("Elsewhere"), QStringLiteral("Active"), std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        model().pickSection(c.section);
        model().setQuery(c.query);
        std::optional<EmptyState> state = emptyState(model());
        ASSERT_EQ(state.has_value(), c.title.has_value()) << qPrintable(c.section) << " / " << qPrintable(c.query);
        if (state) {
            EXPECT_EQ(state->title, *c.title);
            EXPECT_EQ(state->description, c.description);
            EXPECT_EQ(state->symbol,
                      c.query.isEmpty() ? QStringLiteral("doc.text") : QStringLiteral("magnifyingglass"));
        }
    }
    model().pickSection(LibrarySection::scripts);
    // Archiving the only script empties Scripts with no query, which gives the create-or-import
    // text.
    titled(QStringLiteral("Active"))->setArchived(true);
    EXPECT_EQ(emptyState(model())->description, QStringLiteral("Create or import a script to get started."));
}

TEST_F(LibraryPresentationTest, TheFooterCountsShownAndChosenScripts)
{
    EXPECT_EQ(footer(model()).count, QStringLiteral("0 scripts"));
    EXPECT_EQ(footer(model()).selection, QString());
    add(QStringLiteral("One"), with().numbered(0));
    EXPECT_EQ(footer(model()).count, QStringLiteral("1 script"));
    add(QStringLiteral("Two"), with().numbered(1));
    add(QStringLiteral("Shelved"), with().archive());
    select({"One", "Shelved"});
    // The count uses singular and plural forms. Shelved is archived, so Scripts counts two, and
    // only One counts as selected.
    EXPECT_EQ(footer(model()).count, QStringLiteral("2 scripts"));
    EXPECT_EQ(footer(model()).selection, QStringLiteral("1 selected"));
}

TEST_F(LibraryPresentationTest, TheToolbarFollowsTheSectionAndTheChosenScripts)
{
    add(QStringLiteral("Pinned"), with().numbered(0).pin());
    add(QStringLiteral("Plain"), with().numbered(1));
    add(QStringLiteral("Shelved"), with().numbered(2).archive());
    add(QStringLiteral("Gone"), with().numbered(3).deleted(5));

    // With nothing selected, all five buttons are off. One pinned script turns Pin into Unpin. A
    // mixed pair shows Pin and turns Rename off.
    EXPECT_EQ(entryTitles(toolbar(model())),
              QStringList({"Rename (off)", "Pin (off)", "Duplicate (off)", "Archive (off)", "Delete (off)"}));
    select({"Pinned"});
    EXPECT_EQ(entryTitles(toolbar(model())), QStringList({"Rename", "Unpin", "Duplicate", "Archive", "Delete"}));
    EXPECT_EQ(entryFor(toolbar(model()), Action::rename).identifier, QStringLiteral("rename-script"));
    EXPECT_EQ(entryFor(toolbar(model()), Action::pin).identifier, QStringLiteral("pin-scripts"));
    EXPECT_EQ(entryFor(toolbar(model()), Action::duplicate).identifier, QStringLiteral("duplicate-scripts"));
    select({"Pinned", "Plain"});
    EXPECT_EQ(entryTitles(toolbar(model())), QStringList({"Rename (off)", "Pin", "Duplicate", "Archive", "Delete"}));

    // A button takes the chosen scripts as they are when it is pressed, not as
    // they were when the toolbar was drawn.
    select({"Pinned"});
    EXPECT_EQ(entryFor(toolbar(model()), Action::pin).title, QStringLiteral("Unpin"));
    select({"Plain"});
    // performToolbar takes only the action, so it reads the current selection. It pins Plain, and
    // Pinned stays pinned despite the earlier Unpin title.
    performToolbar(model(), Action::pin);
    EXPECT_TRUE(titled(QStringLiteral("Plain"))->pinned());
    EXPECT_TRUE(titled(QStringLiteral("Pinned"))->pinned());

    model().pickSection(LibrarySection::archive);
    select({"Shelved"});
    QList<Entry> archive = toolbar(model());
    // In Archive, the archive button becomes Unarchive and moves scripts back.
    EXPECT_EQ(entryTitles(archive), QStringList({"Rename", "Pin", "Duplicate", "Unarchive", "Delete"}));
    EXPECT_EQ(entryFor(archive, Action::archive).help, QStringLiteral("Move back to Scripts"));

    model().pickSection(LibrarySection::recentlyDeleted);
    EXPECT_EQ(entryTitles(toolbar(model())), QStringList({"Restore (off)", "Delete permanently (off)"}));
    select({"Gone"});
    EXPECT_EQ(entryFor(toolbar(model()), Action::restore).identifier, QStringLiteral("restore-scripts"));
    // Permanent deletion first waits for confirmation. The title keeps "scripts" even for 1.
    performToolbar(model(), Action::deletePermanently);
    EXPECT_TRUE(model().confirmingDeletion());
    EXPECT_EQ(deletionTitle(model().pendingDeletion().size()), QStringLiteral("Permanently delete 1 scripts?"));
}

TEST_F(LibraryPresentationTest, ARowMenuActsOnTheSelectionItBelongsToOrOnItsRowAlone)
{
    for (const char* name : {"A", "B", "C", "D"})
        add(QString::fromLatin1(name), with().numbered(name[0]));
    Script* a = titled(QStringLiteral("A"));
    Script* d = titled(QStringLiteral("D"));
    select({"B", "C", "D"});

    // D lies inside the selection, so its menu acts on all three selected scripts and has no
    // Rename or move entries.
    QList<Entry> inside = rowActions(model(), d);
    EXPECT_EQ(entryTitles(inside), QStringList({"Pin to top", "Duplicate", "Archive", "| Delete"}));
    EXPECT_EQ(titles(inside.first().targets), QStringList({"B", "C", "D"}));

    // A lies outside the selection, so its menu acts on A alone and leaves the selection as it
    // was. Move up is off because A is first.
    QList<Entry> outside = rowActions(model(), a);
    EXPECT_EQ(entryTitles(outside), QStringList({"Rename\u2026", "Pin to top", "Duplicate", "Archive",
                                                 "| Move up (off)", "Move down", "| Delete"}));
    EXPECT_EQ(titles(outside.first().targets), QStringList({"A"}));
    EXPECT_TRUE(entryFor(outside, Action::trash).destructive);
    EXPECT_EQ(selectedTitles(), QStringList({"B", "C", "D"}));

    // Moving A down swaps it with B in the manual order.
    performRowAction(model(), entryFor(outside, Action::moveDown));
    EXPECT_EQ(shown(), QStringList({"B", "A", "C", "D"}));
    performRowAction(model(), entryFor(rowActions(model(), a), Action::rename));
    EXPECT_EQ(model().renameID(), a->id());

    // Under Title sort, the move entries disappear.
    model().setSortMode(QStringLiteral("Title"));
    EXPECT_EQ(entryTitles(rowActions(model(), a)),
              QStringList({"Rename\u2026", "Pin to top", "Duplicate", "Archive", "| Delete"}));

    model().pickSection(LibrarySection::recentlyDeleted);
    // In Recently Deleted, the menu holds only Restore and the destructive permanent delete.
    QList<Entry> deleted = rowActions(model(), a);
    EXPECT_EQ(entryTitles(deleted), QStringList({"Restore", "Delete permanently\u2026"}));
    EXPECT_TRUE(deleted.last().destructive);
}

TEST_F(LibraryPresentationTest, TheDetailColumnShowsWhatFitsTheChosenScripts)
{
    add(QStringLiteral("One"), with().numbered(0));
    add(QStringLiteral("Two"), with().numbered(1));
    add(QStringLiteral("Gone"), with().deleted(1));

    // With nothing selected, a placeholder offers a new script. One script opens the editor and is
    // the Return key target. Two show a count and have no Return target. In Recently Deleted, the
    // new-script offer is gone, and a deleted script gets its own kind with no Return target.
    Detail none = detail(model());
    EXPECT_EQ(none.kind, Detail::Kind::placeholder);
    EXPECT_EQ(none.label, QStringLiteral("Select a script"));
    EXPECT_EQ(none.description, QStringLiteral("Create, import or select a script."));
    EXPECT_EQ(none.symbol, QStringLiteral("doc.on.doc"));
    EXPECT_TRUE(none.offersNewScript);

    select({"One"});
    EXPECT_EQ(detail(model()).kind, Detail::Kind::editor);
    EXPECT_EQ(detail(model()).script, titled(QStringLiteral("One")));
    EXPECT_EQ(returnKeyTarget(model()), titled(QStringLiteral("One")));

    select({"One", "Two"});
    Detail two = detail(model());
    EXPECT_EQ(two.label, QStringLiteral("2 scripts selected"));
    EXPECT_EQ(two.description, QStringLiteral("Manage selected scripts in the toolbar."));
    EXPECT_FALSE(two.offersNewScript);
    EXPECT_EQ(returnKeyTarget(model()), nullptr);

    model().pickSection(LibrarySection::recentlyDeleted);
    EXPECT_FALSE(detail(model()).offersNewScript);
    select({"Gone"});
    EXPECT_EQ(detail(model()).kind, Detail::Kind::deletedScript);
    EXPECT_EQ(returnKeyTarget(model()), nullptr);
}

TEST(LibraryRenameDialog, OffersSaveOnlyForMoreThanWhiteSpace)
{
    EXPECT_FALSE(canSaveRename(QString()));
    // U+2028, the line separator, also counts as white space. Padding around a real title does not
    // block saving.
    EXPECT_FALSE(canSaveRename(QStringLiteral(" \t\n\u2028")));
    EXPECT_TRUE(canSaveRename(QStringLiteral("  Intro ")));
}

} // namespace
