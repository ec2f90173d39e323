#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

class LibraryModel;
class Script;
class ScriptRowCache;
class WallClock;

// What one row of the script list shows.
struct ScriptRowContent {
    // The title, or "Untitled script" for an empty one.
    QString title;
    bool pinned = false;
    // "5 minutes ago · 120 words": the time since the last edit, or since the
    // deletion for a deleted script.
    QString dateLine;
    QString preview;

    // The lines joined, as assistive technology reads the row.
    QString accessibleText() const;
};

// The script list's rows: an item model over the library's `filtered`, in its
// order. It is reset only when the sequence of shown scripts changes (order,
// membership or count); an edit of a shown script changes its row alone, so the
// list keeps its scroll while the user types. Rows carry the script, its row
// identifier "script-row-<UUID>" and the row's texts. Dragged rows travel as
// their ids; a drop is left to the view, which hands it to the library as one
// reorder, and no row is ever removed through this model.
class ScriptListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        scriptRole = Qt::UserRole + 1,
        identifierRole,
        pinnedRole,
        dateLineRole,
        previewRole,
    };

    static inline const QString mimeType = QStringLiteral("application/x-quillory-script-ids");

    ScriptListModel(LibraryModel& library, ScriptRowCache& cache, const WallClock& clock, QObject* parent = nullptr);
    ~ScriptListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    const QList<Script*>& rows() const { return rows_; }
    Script* scriptAt(int row) const;
    // The row showing `script`, or -1.
    int rowOf(const Script* script) const;
    // Row of each shown script; a copy is cheap and stays as it was.
    const QHash<const Script*, int>& rowIndex() const { return rowOf_; }
    ScriptRowContent content(Script* script) const;

    // "script-row-" followed by the id's upper-case text.
    static QString identifier(const QUuid& id);
    // The ids a drag carries.
    static QList<QUuid> idsIn(const QMimeData* data);

    const WallClock& clock() const { return clock_; }

private:
    void filteredChanged();
    void scriptsChanged(const QList<Script*>& scripts);

    LibraryModel& library_;
    ScriptRowCache& cache_;
    const WallClock& clock_;
    QList<Script*> rows_;
    QHash<const Script*, int> rowOf_;
};
