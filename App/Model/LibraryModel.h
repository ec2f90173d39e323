#pragma once

// Complete for the signal that carries a list of scripts.
#include "Script.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

class ContextSaver;
class Defaults;
class LibraryIndex;
struct LibraryStatistics;
class ScriptContext;
class WallClock;

// The model of one library window: the window's own state (section, search,
// selection, dialogs, the attention text), the two library preferences, the
// lists the window shows, and every operation the window applies to scripts.
// Each operation that changes scripts saves the store's main context at once; a
// failed save leaves the change in place and its description in `error`.
//
// "library.sort" and "library.initialized" are read from the user defaults and
// followed as they change, so every window shows the same values. Lists are
// worked out when read. Signals go out when a change is complete, once per change
// however many scripts it touched: `filteredChanged` when the sequence of shown
// ids changes (order, membership or count), otherwise `scriptsChanged` with the
// shown scripts whose fields changed in place; and one signal per piece of state.
// Changes made to scripts elsewhere (the editor, sync, agents) are announced once
// the event loop runs. Main thread only.
class LibraryModel : public QObject {
    Q_OBJECT

public:
    LibraryModel(ScriptContext& context, Defaults& defaults, QObject* parent = nullptr);
    // With a clock for the dates written and a saver for the store (test seams),
    // and the locale whose rules order titles and match the search.
    LibraryModel(ScriptContext& context, Defaults& defaults, const WallClock& clock, ContextSaver& saver,
                 const QLocale& locale = QLocale::system(), QObject* parent = nullptr);
    ~LibraryModel() override;

    // Every script of the store.
    QList<Script*> scripts() const;
    // The script with this id, or null.
    Script* script(const QUuid& id) const;

    QString sortMode() const { return sortMode_; }
    // The sort menu's pick: stored under "library.sort" at once.
    void setSortMode(const QString& sortMode);
    bool initialized() const { return initialized_; }

    QSet<QUuid> selected() const { return selected_; }
    // The list's selection, as the user changes it.
    void setSelected(const QSet<QUuid>& selected);
    QString section() const { return section_; }
    // The section menu's pick: shows that section with nothing selected and no search.
    void pickSection(const QString& section);
    QString query() const { return query_; }
    // The search field's text, as typed; a change runs queryChanged(). The first
    // search starts making the scripts' search forms in short steps while the
    // event loop is idle; no search waits for them.
    void setQuery(const QString& query);

    bool importing() const { return importing_; }
    void setImporting(bool importing);
    bool renaming() const { return renaming_; }
    void setRenaming(bool renaming);
    std::optional<QUuid> renameID() const { return renameID_; }
    QString renameText() const { return renameText_; }
    void setRenameText(const QString& text);
    QSet<QUuid> pendingDeletion() const { return pendingDeletion_; }
    bool confirmingDeletion() const { return confirmingDeletion_; }
    void setConfirmingDeletion(bool confirming);
    std::optional<QString> error() const { return error_; }
    // Dismissing the attention alert clears it.
    void setError(const std::optional<QString>& error);

    // The scripts of the section in library order.
    const QList<Script*>& ordered() const;
    // `ordered` narrowed by the search: the list the window shows.
    const QList<Script*>& filtered() const;
    // The selected scripts that are shown, in the order of `filtered`.
    QList<Script*> chosen() const;
    // Rows may be dragged and moved one step: sort "Manual", no search text at
    // all, and a section other than "Recently Deleted".
    bool canMove() const;
    // After a change of the search text: keeps selected only what is still shown.
    void queryChanged();

    // One less than the smallest manual order number in the store, -1 when none;
    // none when that would pass below the smallest 64-bit integer.
    std::optional<qint64> nextOrder() const;
    // `base`, or `base` followed by " 2", " 3", ..., the first that no script's
    // title equals when both are lower-cased (Unicode rules, not the locale's).
    QString uniqueTitle(const QString& base) const;
    // Every title in the library, lower-cased.
    QSet<QString> takenTitles() const;

    // Adds a new script at the top of the manual order, shows "Scripts" without
    // a search and selects the script alone.
    void insert(std::unique_ptr<Script> script);
    void newScript();
    void duplicate(const QList<Script*>& scripts);
    void pin(const QList<Script*>& scripts);
    void archive(const QList<Script*>& scripts);
    void trash(const QList<Script*>& scripts);
    void restore(const QList<Script*>& scripts);
    void requestDeletion(const QList<Script*>& scripts);
    void confirmDeletion();
    void beginRename(Script* script);
    void commitRename();
    // The text-file picker's choice: a new script from the file's UTF-8 text,
    // titled after its name. A file that cannot be read adds nothing and sets
    // `error` to a sentence that names it.
    void importScript(const QString& filePath);

    // Reorders the shown list: the rows at `positions` go before `destination`
    // (both counted in the list before the move; its length means the end), and
    // the section is numbered 0, 1, 2, ... Nothing happens unless canMove(), and
    // nothing for a position or destination outside the list.
    void move(const QList<qsizetype>& positions, qsizetype destination);
    bool canMoveOne(Script* script, int step) const;
    // One place up for a negative step, down for a positive one; nothing for 0.
    void moveOne(Script* script, int step);

    // Each time the window's content is shown: numbers scripts without a manual
    // order (one change, saved once), fills an empty library with the sample once,
    // selects the first row.
    void libraryAppeared();

    // Saves the store's main context; a failure sets `error` (the editor's and the
    // detail pane's save).
    void save();

    // What the index behind the lists has computed (for tests and benchmarks).
    const LibraryStatistics& statistics() const;

signals:
    void filteredChanged();
    // Shown scripts whose fields changed, in the order shown; the sequence stayed.
    void scriptsChanged(const QList<Script*>& scripts);
    void selectedChanged();
    void sectionChanged();
    void queryTextChanged();
    void sortModeChanged();
    void initializedChanged();
    void importingChanged();
    void renamingChanged();
    // renameID or renameText changed.
    void renameTextChanged();
    void pendingDeletionChanged();
    void confirmingDeletionChanged();
    void errorChanged();

private:
    class Change;
    enum Pending : unsigned {
        selectedPending = 1u << 0,
        sectionPending = 1u << 1,
        queryPending = 1u << 2,
        sortModePending = 1u << 3,
        initializedPending = 1u << 4,
        importingPending = 1u << 5,
        renamingPending = 1u << 6,
        renameTextPending = 1u << 7,
        pendingDeletionPending = 1u << 8,
        confirmingDeletionPending = 1u << 9,
        errorPending = 1u << 10,
    };

    void defaultsChanged(const QString& key);
    void scriptsChangedInStore();
    void scriptEditedInStore(Script* script);
    void schedulePublish();
    void prepareSearchWhenIdle();
    void publish();
    void finishChange();

    void assignSelected(QSet<QUuid> selected);
    void assignSection(const QString& section);
    void assignQuery(const QString& query);
    void assignError(const std::optional<QString>& error);
    void keepShownSelection();
    void removeFromSelection(const QList<Script*>& scripts);
    void saveContext();
    std::unique_ptr<Script> makeScript(const QString& title, const QString& body) const;
    std::optional<qint64> smallestOrder() const;
    void ensureLoaded();

    ScriptContext& context_;
    Defaults& defaults_;
    const WallClock& clock_;
    ContextSaver& saver_;
    std::unique_ptr<LibraryIndex> index_;

    QString sortMode_;
    bool initialized_ = false;
    QSet<QUuid> selected_;
    QString section_;
    QString query_;
    bool importing_ = false;
    bool renaming_ = false;
    std::optional<QUuid> renameID_;
    QString renameText_;
    QSet<QUuid> pendingDeletion_;
    bool confirmingDeletion_ = false;
    std::optional<QString> error_;

    int changeDepth_ = 0;
    unsigned pending_ = 0;
    QString queryAtStart_;
    bool publishScheduled_ = false;
    QTimer searchPreparation_;
    bool searched_ = false;
    std::uint64_t shownSequence_ = 0;
    QSet<Script*> edited_;
};
