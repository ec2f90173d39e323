#pragma once

#include <QList>
#include <QString>

#include <optional>

class LibraryModel;
class Script;

// What the library window shows of its model, as plain values: the empty state
// over the list, the counts footer, the section menu's symbol, the toolbar and row
// context-menu entries with the operation each starts, and the detail column's
// content. Texts are the window's own, byte for byte; symbols are symbol names.
namespace LibraryPresentation {

struct EmptyState {
    QString title;
    QString symbol;
    QString description;
};

// Present only while `filtered` is empty.
std::optional<EmptyState> emptyState(const LibraryModel& model);

struct Footer {
    // "1 script", "0 scripts", "12 scripts": the scripts shown.
    QString count;
    // "3 selected", or empty while nothing shown is selected.
    QString selection;
};

Footer footer(const LibraryModel& model);

// The section menu's symbol for `section`.
QString sectionSymbol(const QString& section);
// The sort menu shows in every section but "Recently Deleted".
bool showsSortMenu(const LibraryModel& model);

enum class Action { restore, deletePermanently, rename, pin, duplicate, archive, trash, moveUp, moveDown };

// One toolbar button or context-menu item.
struct Entry {
    Action action = Action::restore;
    QString title;
    // Empty for menu items, which have none.
    QString symbol;
    QString help;
    // The accessibility identifier (an object name), or empty.
    QString identifier;
    bool enabled = true;
    bool destructive = false;
    // A menu item with a separator above it.
    bool separatorBefore = false;
    // The scripts a menu item acts on, fixed when the menu opened.
    QList<Script*> targets;
    // The row a menu item was opened on (rename and the one-step moves act on it).
    Script* clicked = nullptr;
};

// The toolbar's selection group for the section shown. Its buttons act on
// `chosen` as it is when pressed: hand them to performToolbar.
QList<Entry> toolbar(const LibraryModel& model);
void performToolbar(LibraryModel& model, Action action);

// The context menu of the row showing `clicked`: it acts on the visible selection
// when the row is part of it, else on the row alone; the selection stays as is.
QList<Entry> rowActions(const LibraryModel& model, Script* clicked);
void performRowAction(LibraryModel& model, const Entry& entry);

// The script the Return key renames: the one chosen script outside "Recently
// Deleted", else none (the key then passes on).
Script* returnKeyTarget(const LibraryModel& model);

struct Detail {
    enum class Kind { editor, deletedScript, placeholder };
    Kind kind = Kind::placeholder;
    // The script of the editor or of the deleted-script view.
    Script* script = nullptr;
    // The placeholder's texts and whether it offers "New script".
    QString label;
    QString symbol;
    QString description;
    bool offersNewScript = false;
};

Detail detail(const LibraryModel& model);

// The permanent-deletion dialog's title for `count` scripts.
QString deletionTitle(qsizetype count);
// The rename dialog offers Save only for a name with more than white space.
bool canSaveRename(const QString& text);

} // namespace LibraryPresentation
