#include "ScriptListModel.h"

#include "LibraryModel.h"
#include "RelativeDate.h"
#include "Script.h"
#include "ScriptRowCache.h"
#include "WallClock.h"

#include <QMimeData>

#include <algorithm>

ScriptListModel::ScriptListModel(LibraryModel& library, ScriptRowCache& cache, const WallClock& clock, QObject* parent)
    : QAbstractListModel(parent)
    , library_(library)
    , cache_(cache)
    , clock_(clock)
{
    connect(&library_, &LibraryModel::filteredChanged, this, &ScriptListModel::filteredChanged);
    connect(&library_, &LibraryModel::scriptsChanged, this, &ScriptListModel::scriptsChanged);
    rows_ = library_.filtered();
    rowOf_.reserve(rows_.size());
    for (int row = 0; row < rows_.size(); ++row)
        rowOf_.insert(rows_[row], row);
}

ScriptListModel::~ScriptListModel() = default;

int ScriptListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Script* ScriptListModel::scriptAt(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row] : nullptr;
}

int ScriptListModel::rowOf(const Script* script) const
{
    return rowOf_.value(script, -1);
}

QString ScriptListModel::identifier(const QUuid& id)
{
    return QStringLiteral("script-row-") + id.toString(QUuid::WithoutBraces).toUpper();
}

ScriptRowContent ScriptListModel::content(Script* script) const
{
    ScriptRowContent content;
    const QString title = script->title();
    content.title = title.isEmpty() ? QStringLiteral("Untitled script") : title;
    content.pinned = script->pinned();
    const ScriptRowCache::Entry& text = cache_.entry(script);
    const double reference = script->deletedAt().value_or(script->modified());
    content.dateLine = RelativeDate::text(reference, clock_.now()) + QStringLiteral(" \u00B7 ")
                       + QString::number(text.words) + QStringLiteral(" words");
    content.preview = text.preview;
    return content;
}

QString ScriptRowContent::accessibleText() const
{
    QStringList lines{title};
    if (pinned)
        lines << QStringLiteral("Pinned");
    lines << dateLine;
    if (!preview.isEmpty())
        lines << preview;
    return lines.join(QStringLiteral(", "));
}

QVariant ScriptListModel::data(const QModelIndex& index, int role) const
{
    Script* script = index.isValid() ? scriptAt(index.row()) : nullptr;
    if (script == nullptr)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        const QString title = script->title();
        return title.isEmpty() ? QStringLiteral("Untitled script") : title;
    }
    case Qt::AccessibleTextRole:
        return content(script).accessibleText();
    case scriptRole:
        return QVariant::fromValue(script);
    case identifierRole:
        return identifier(script->id());
    case pinnedRole:
        return script->pinned();
    case dateLineRole:
        return content(script).dateLine;
    case previewRole:
        return cache_.entry(script).preview;
    default:
        return {};
    }
}

Qt::ItemFlags ScriptListModel::flags(const QModelIndex& index) const
{
    // Rows are dropped between, never onto.
    if (!index.isValid())
        return library_.canMove() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (library_.canMove())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

Qt::DropActions ScriptListModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions ScriptListModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

QStringList ScriptListModel::mimeTypes() const
{
    return {mimeType};
}

QMimeData* ScriptListModel::mimeData(const QModelIndexList& indexes) const
{
    QStringList ids;
    for (const QModelIndex& index : indexes) {
        if (Script* script = scriptAt(index.row()))
            ids << script->id().toString(QUuid::WithoutBraces);
    }
    auto* data = new QMimeData;
    data->setData(mimeType, ids.join(QLatin1Char('\n')).toUtf8());
    return data;
}

QList<QUuid> ScriptListModel::idsIn(const QMimeData* data)
{
    QList<QUuid> ids;
    if (data == nullptr || !data->hasFormat(mimeType))
        return ids;
    const QList<QByteArray> lines = data->data(mimeType).split('\n');
    for (const QByteArray& line : lines) {
        const QUuid id = QUuid::fromString(QLatin1String(line));
        if (!id.isNull())
            ids << id;
    }
    return ids;
}

bool ScriptListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    return library_.canMove() && data != nullptr && data->hasFormat(mimeType);
}

bool ScriptListModel::dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&)
{
    return false;
}

bool ScriptListModel::removeRows(int, int, const QModelIndex&)
{
    return false;
}

void ScriptListModel::filteredChanged()
{
    const QList<Script*>& shown = library_.filtered();
    if (shown == rows_)
        return;
    beginResetModel();
    rows_ = shown;
    rowOf_.clear();
    rowOf_.reserve(rows_.size());
    for (int row = 0; row < rows_.size(); ++row)
        rowOf_.insert(rows_[row], row);
    endResetModel();
}

void ScriptListModel::scriptsChanged(const QList<Script*>& scripts)
{
    // One span from the first changed row to the last: one notice to the view.
    int first = -1;
    int last = -1;
    for (const Script* script : scripts) {
        const int row = rowOf(script);
        if (row < 0)
            continue;
        first = first < 0 ? row : std::min(first, row);
        last = std::max(last, row);
    }
    if (first >= 0)
        emit dataChanged(index(first), index(last));
}
