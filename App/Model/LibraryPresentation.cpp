/*
 * Turns the model's state into what the library window shows: empty-state text, footer counts,
 * toolbar and row-menu entries, and the detail pane. The builders only read the model. The perform
 * functions send an action to the model operation it names, using either the current choice or the
 * targets stored in an entry. In Recently Deleted only restoring and permanent deletion are
 * offered.
 */
#include "LibraryPresentation.h"

#include "LibraryModel.h"
#include "LibrarySection.h"
#include "Script.h"

#include <algorithm>

namespace LibraryPresentation {

namespace {

bool allPinned(const QList<Script*>& scripts)
{
    // An empty list does not count as all pinned, so the label reads "Pin".
    return !scripts.isEmpty()
           && std::all_of(scripts.begin(), scripts.end(), [](const Script* s) { return s->pinned(); });
}

Entry button(Action action, const QString& title, const QString& symbol, const QString& help, const QString& identifier,
             bool enabled)
{
    Entry entry;
    entry.action = action;
    entry.title = title;
    entry.symbol = symbol;
    entry.help = help;
    entry.identifier = identifier;
    entry.enabled = enabled;
    return entry;
}

bool inArchive(const LibraryModel& model)
{
    return model.section() == LibrarySection::archive;
}

bool inRecentlyDeleted(const LibraryModel& model)
{
    return model.section() == LibrarySection::recentlyDeleted;
}

} // namespace

// Returns empty whenever rows are shown. A non-empty search gives the "No matches" text; otherwise
// the description depends on the section.
std::optional<EmptyState> emptyState(const LibraryModel& model)
{
    if (!model.filtered().isEmpty())
        return std::nullopt;
    if (!model.query().isEmpty())
        return EmptyState{QStringLiteral("No matches"), QStringLiteral("magnifyingglass"),
                          QStringLiteral("Try a different title or phrase.")};
    QString description = QStringLiteral("Create or import a script to get started.");
    if (inRecentlyDeleted(model))
        description = QStringLiteral("Deleted scripts appear here until you remove them permanently.");
    else if (inArchive(model))
        description = QStringLiteral("Archive scripts to keep them out of your active list.");
    return EmptyState{QStringLiteral("No scripts"), QStringLiteral("doc.text"), description};
}

Footer footer(const LibraryModel& model)
{
    qsizetype shown = model.filtered().size();
    qsizetype chosen = model.chosen().size();
    Footer footer;
    // One shown script gets the singular "1 script". The selection text stays empty when nothing
    // is chosen.
    footer.count = shown == 1 ? QStringLiteral("1 script") : QStringLiteral("%1 scripts").arg(shown);
    if (chosen > 0)
        footer.selection = QStringLiteral("%1 selected").arg(chosen);
    return footer;
}

QString sectionSymbol(const QString& section)
{
    if (section == LibrarySection::recentlyDeleted)
        return QStringLiteral("trash");
    if (section == LibrarySection::archive)
        return QStringLiteral("archivebox");
    return QStringLiteral("doc.text");
}

bool showsSortMenu(const LibraryModel& model)
{
    return !inRecentlyDeleted(model);
}

QList<Entry> toolbar(const LibraryModel& model)
{
    QList<Script*> chosen = model.chosen();
    bool any = !chosen.isEmpty();
    if (inRecentlyDeleted(model)) {
        return {
            button(Action::restore, QStringLiteral("Restore"), QStringLiteral("arrow.uturn.backward"),
                   QStringLiteral("Restore selected scripts"), QStringLiteral("restore-scripts"), any),
            button(Action::deletePermanently, QStringLiteral("Delete permanently"), QStringLiteral("trash.slash"),
                   QStringLiteral("Permanently delete selected scripts"), QString(), any),
        };
    }
    bool archive = inArchive(model);
    return {
        button(Action::rename, QStringLiteral("Rename"), QStringLiteral("pencil"),
               QStringLiteral("Rename script (Return when the sidebar is focused)"), QStringLiteral("rename-script"),
               chosen.size() == 1),
        button(Action::pin, allPinned(chosen) ? QStringLiteral("Unpin") : QStringLiteral("Pin"), QStringLiteral("pin"),
               QStringLiteral("Pin or unpin selected scripts"), QStringLiteral("pin-scripts"), any),
        button(Action::duplicate, QStringLiteral("Duplicate"), QStringLiteral("doc.on.doc"),
               QStringLiteral("Duplicate selected scripts"), QStringLiteral("duplicate-scripts"), any),
        button(Action::archive, archive ? QStringLiteral("Unarchive") : QStringLiteral("Archive"),
               QStringLiteral("archivebox"),
               archive ? QStringLiteral("Move back to Scripts") : QStringLiteral("Archive selected scripts"), QString(),
               any),
        button(Action::trash, QStringLiteral("Delete"), QStringLiteral("trash"),
               QStringLiteral("Delete selected scripts (Delete when the sidebar is focused)"), QString(), any),
    };
}

void performToolbar(LibraryModel& model, Action action)
{
    QList<Script*> chosen = model.chosen();
    switch (action) {
    case Action::restore:
        model.restore(chosen);
        break;
    case Action::deletePermanently:
        model.requestDeletion(chosen);
        break;
    case Action::rename:
        // Rename needs exactly one chosen script. moveUp and moveDown come only from the row menu,
        // so the toolbar ignores them.
        if (chosen.size() == 1)
            model.beginRename(chosen.first());
        break;
    case Action::pin:
        model.pin(chosen);
        break;
    case Action::duplicate:
        model.duplicate(chosen);
        break;
    case Action::archive:
        model.archive(chosen);
        break;
    case Action::trash:
        model.trash(chosen);
        break;
    case Action::moveUp:
    case Action::moveDown:
        break;
    }
}

QList<Entry> rowActions(const LibraryModel& model, Script* clicked)
{
    QList<Script*> targets;
    // Right-clicking a selected row acts on the whole choice, while right-clicking any other row
    // acts on that row alone. A null row gives no targets.
    if (clicked != nullptr && model.selected().contains(clicked->id()))
        targets = model.chosen();
    else if (clicked != nullptr)
        targets = {clicked};

    auto item = [&](Action action, const QString& title) {
        Entry entry = button(action, title, QString(), QString(), QString(), true);
        entry.targets = targets;
        entry.clicked = clicked;
        return entry;
    };

    QList<Entry> entries;
    if (inRecentlyDeleted(model)) {
        entries.append(item(Action::restore, QStringLiteral("Restore")));
        Entry remove = item(Action::deletePermanently, QStringLiteral("Delete permanently\u2026"));
        remove.destructive = true;
        entries.append(remove);
        return entries;
    }
    bool one = targets.size() == 1;
    if (one)
        entries.append(item(Action::rename, QStringLiteral("Rename\u2026")));
    entries.append(item(Action::pin, allPinned(targets) ? QStringLiteral("Unpin") : QStringLiteral("Pin to top")));
    entries.append(item(Action::duplicate, QStringLiteral("Duplicate")));
    entries.append(
        item(Action::archive, inArchive(model) ? QStringLiteral("Move to Scripts") : QStringLiteral("Archive")));
    // Move entries appear only for a single target while the model allows manual moves. Each is
    // enabled only if canMoveOne allows that step.
    if (one && model.canMove()) {
        Entry up = item(Action::moveUp, QStringLiteral("Move up"));
        up.separatorBefore = true;
        up.enabled = model.canMoveOne(clicked, -1);
        entries.append(up);
        Entry down = item(Action::moveDown, QStringLiteral("Move down"));
        down.enabled = model.canMoveOne(clicked, 1);
        entries.append(down);
    }
    Entry trash = item(Action::trash, QStringLiteral("Delete"));
    trash.separatorBefore = true;
    trash.destructive = true;
    entries.append(trash);
    return entries;
}

void performRowAction(LibraryModel& model, const Entry& entry)
{
    // Disabled entries do nothing. Rename and moves act on the clicked row, and every other action
    // acts on the stored targets.
    if (!entry.enabled)
        return;
    switch (entry.action) {
    case Action::restore:
        model.restore(entry.targets);
        break;
    case Action::deletePermanently:
        model.requestDeletion(entry.targets);
        break;
    case Action::rename:
        model.beginRename(entry.clicked);
        break;
    case Action::pin:
        model.pin(entry.targets);
        break;
    case Action::duplicate:
        model.duplicate(entry.targets);
        break;
    case Action::archive:
        model.archive(entry.targets);
        break;
    case Action::trash:
        model.trash(entry.targets);
        break;
    case Action::moveUp:
        model.moveOne(entry.clicked, -1);
        break;
    case Action::moveDown:
        model.moveOne(entry.clicked, 1);
        break;
    }
}

Script* returnKeyTarget(const LibraryModel& model)
{
    // The Return key renames only with exactly one chosen script, and never in Recently Deleted.
    if (inRecentlyDeleted(model))
        return nullptr;
    QList<Script*> chosen = model.chosen();
    return chosen.size() == 1 ? chosen.first() : nullptr;
}

Detail detail(const LibraryModel& model)
{
    QList<Script*> chosen = model.chosen();
    Detail detail;
    // A single chosen script opens the editor, or the deleted-script view in Recently Deleted.
    // Otherwise a placeholder is shown, and it offers a new script only in Scripts.
    if (chosen.size() == 1) {
        detail.kind = inRecentlyDeleted(model) ? Detail::Kind::deletedScript : Detail::Kind::editor;
        detail.script = chosen.first();
        return detail;
    }
    detail.symbol = QStringLiteral("doc.on.doc");
    if (chosen.isEmpty()) {
        detail.label = QStringLiteral("Select a script");
        detail.description = QStringLiteral("Create, import or select a script.");
        detail.offersNewScript = model.section() == LibrarySection::scripts;
    } else {
        detail.label = QStringLiteral("%1 scripts selected").arg(chosen.size());
        detail.description = QStringLiteral("Manage selected scripts in the toolbar.");
    }
    return detail;
}

QString deletionTitle(qsizetype count)
{
    // The wording is always plural, whatever the count.
    return QStringLiteral("Permanently delete %1 scripts?").arg(count);
}

bool canSaveRename(const QString& text)
{
    // Whitespace-only text is refused, matching the trimming commitRename applies before storing
    // the title.
    return !text.trimmed().isEmpty();
}

} // namespace LibraryPresentation
