#include "ScriptSyncRecords.h"

#include "Script.h"

#include <cstring>

namespace ScriptSyncRecords {

ScriptId scriptId(const QUuid& id)
{
    const QByteArray bytes = id.toRfc4122();
    ScriptId::Bytes raw{};
    std::memcpy(raw.data(), bytes.constData(), raw.size());
    return ScriptId(raw);
}

QUuid uuid(const ScriptId& id)
{
    const auto& raw = id.bytes();
    return QUuid::fromRfc4122(
        QByteArrayView(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size())));
}

namespace {

ScriptSyncText text(const std::string& stored, const ScriptSyncText* previous)
{
    if (previous && previous->str() == stored)
        return *previous;
    return ScriptSyncText(stored);
}

} // namespace

ScriptSyncValue value(const Script& script, const ScriptSyncValue* previous)
{
    std::optional<std::int64_t> order;
    if (auto manualOrder = script.manualOrder())
        order = *manualOrder;
    return ScriptSyncValue(scriptId(script.id()), text(script.titleUtf8(), previous ? &previous->title : nullptr),
                           text(script.bodyUtf8(), previous ? &previous->body : nullptr), script.modified(),
                           script.created(), order, script.pinned(), script.archived(), script.deletedAt());
}

void write(const ScriptSyncValue& value, Script& script)
{
    script.setTitle(QString::fromStdString(value.title.str()));
    script.setBody(QString::fromStdString(value.body.str()));
    script.setModified(value.modified);
    script.setCreated(value.created);
    std::optional<qint64> order;
    if (value.manualOrder)
        order = *value.manualOrder;
    script.setManualOrder(order);
    script.setPinned(value.pinned);
    script.setArchived(value.archived);
    script.setDeletedAt(value.deletedAt);
}

} // namespace ScriptSyncRecords
