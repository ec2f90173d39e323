#pragma once

#include "ScriptSyncTypes.h"

#include <QUuid>

class Script;

// Between the script store's records and the sync values that describe them.
namespace ScriptSyncRecords {

ScriptId scriptId(const QUuid& id);
QUuid uuid(const ScriptId& id);

// The nine fields of a stored script. A title or body equal to that of
// `previous` shares its bytes instead of copying them.
ScriptSyncValue value(const Script& script, const ScriptSyncValue* previous = nullptr);

// Writes every field but the id from `value`, in the record's field order:
// title, body, modified, created, manualOrder, pinned, archived, deletedAt.
void write(const ScriptSyncValue& value, Script& script);

} // namespace ScriptSyncRecords
