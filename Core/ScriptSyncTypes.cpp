#include "ScriptSyncTypes.h"

ScriptSyncValue::ScriptSyncValue(ScriptId id_, ScriptSyncText title_, ScriptSyncText body_, ScriptSyncDate modified_,
                                 std::optional<ScriptSyncDate> created_, std::optional<std::int64_t> manualOrder_,
                                 bool pinned_, bool archived_, std::optional<ScriptSyncDate> deletedAt_)
    : id(id_)
    , title(std::move(title_))
    , body(std::move(body_))
    , modified(modified_)
    , created(created_)
    , manualOrder(manualOrder_)
    , pinned(pinned_)
    , archived(archived_)
    , deletedAt(deletedAt_)
{
}

bool operator==(const ScriptSyncValue& a, const ScriptSyncValue& b)
{
    // Cheap fields first; the texts last, since they may need normalising.
    // Dates compare as numbers, exactly: no rounding, no tolerance.
    return a.id == b.id && a.modified == b.modified && a.created == b.created && a.manualOrder == b.manualOrder
           && a.pinned == b.pinned && a.archived == b.archived && a.deletedAt == b.deletedAt && a.title == b.title
           && a.body == b.body;
}

const ScriptSyncEntry& ScriptSyncEntry::tombstone()
{
    static const ScriptSyncEntry shared{std::nullopt};
    return shared;
}

ScriptSyncPlan::ScriptSyncPlan(ScriptSyncValueMap expectedLocal, ScriptSyncValueMap result_,
                               ScriptSyncEntryMap uploads_, ScriptSyncEntryMap baseline_, std::int64_t recoveredCount_)
    : result(std::move(result_))
    , uploads(std::move(uploads_))
    , baseline(std::move(baseline_))
    , recoveredCount(recoveredCount_)
    , expectedLocal_(std::move(expectedLocal))
{
}

const char* ScriptSyncError::what() const noexcept
{
    // The generic wording the system gives an error without a description of
    // its own; the case number tells developers which one it was.
    switch (kind_) {
    case Case::remoteHistoryMissing:
        return "The operation couldn\u2019t be completed. (ScriptSyncError error 0.)";
    case Case::mismatchedIdentity:
        return "The operation couldn\u2019t be completed. (ScriptSyncError error 1.)";
    case Case::duplicateRecoveryIdentity:
        return "The operation couldn\u2019t be completed. (ScriptSyncError error 2.)";
    }
    return "The operation couldn\u2019t be completed. (ScriptSyncError)";
}
