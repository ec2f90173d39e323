#include "ScriptSync.h"

#include <string_view>

namespace ScriptSync {

namespace {

constexpr std::string_view recoveredCopySuffix = " (Recovered copy)";
constexpr std::string_view interruptedCopySuffix = " (Interrupted sync recovery)";

// One side's entry for one id, viewed in place: absent, a tombstone, or a script.
struct EntryView {
    bool present = false;
    const ScriptSyncValue* script = nullptr;

    bool isTombstone() const { return present && script == nullptr; }
    bool isValue() const { return script != nullptr; }
};

EntryView viewOf(const ScriptSyncEntryMap& map, const ScriptId& id)
{
    const auto found = map.find(id);
    if (found == map.end())
        return {};
    return {true, found->second.script ? &*found->second.script : nullptr};
}

bool operator==(const EntryView& a, const EntryView& b)
{
    if (a.present != b.present)
        return false;
    if (a.script == nullptr || b.script == nullptr)
        return a.script == b.script;
    return *a.script == *b.script;
}

const ScriptSyncValue* find(const ScriptSyncValueMap& map, const ScriptId& id)
{
    const auto found = map.find(id);
    return found == map.end() ? nullptr : &found->second;
}

// Two optional values: equal when both are absent or both present and equal.
bool sameValue(const ScriptSyncValue* a, const ScriptSyncValue* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return *a == *b;
}

void requireKeysMatch(const ScriptSyncValueMap& map)
{
    for (const auto& [key, value] : map) {
        if (value.id != key)
            throw ScriptSyncError::mismatchedIdentity(key);
    }
}

void requireKeysMatch(const ScriptSyncEntryMap& map)
{
    for (const auto& [key, entry] : map) {
        if (entry.script && entry.script->id != key)
            throw ScriptSyncError::mismatchedIdentity(key);
    }
}

void assign(ScriptSyncValueMap& map, const ScriptSyncValue& value)
{
    map.insert_or_assign(value.id, value);
}

void assign(ScriptSyncEntryMap& map, const ScriptId& id, const ScriptSyncEntry& entry)
{
    map.insert_or_assign(id, entry);
}

// The sorted union of the keys of three sorted maps, walked in step.
template <typename Visit>
void forEachId(const ScriptSyncValueMap& local, const ScriptSyncEntryMap& remote, const ScriptSyncEntryMap& baseline,
               Visit&& visit)
{
    auto l = local.begin();
    auto r = remote.begin();
    auto b = baseline.begin();
    while (l != local.end() || r != remote.end() || b != baseline.end()) {
        // The smallest key among the three heads.
        ScriptId id;
        bool found = false;
        const auto consider = [&](const ScriptId& candidate) {
            if (!found || candidate < id)
                id = candidate;
            found = true;
        };
        if (l != local.end())
            consider(l->first);
        if (r != remote.end())
            consider(r->first);
        if (b != baseline.end())
            consider(b->first);
        visit(id);
        if (l != local.end() && l->first == id)
            ++l;
        if (r != remote.end() && r->first == id)
            ++r;
        if (b != baseline.end() && b->first == id)
            ++b;
    }
}

// The working state of one merge; handed out as a plan only when every id went through.
class Merge {
public:
    Merge(const ScriptSyncValueMap& local, const ScriptSyncEntryMap& remote, const ScriptSyncEntryMap& baseline,
          ScriptSyncDate now, const RecoveryIdGenerator& recoveryID)
        : local_(local)
        , remote_(remote)
        , baseline_(baseline)
        , now_(now)
        , recoveryID_(recoveryID)
        , result_(local)
        , newBaseline_(remote)
    {
    }

    void visit(const ScriptId& id)
    {
        const EntryView base = viewOf(baseline_, id);
        const EntryView remote = viewOf(remote_, id);
        EntryView local;
        if (const ScriptSyncValue* value = find(local_, id))
            local = {true, value};
        else if (base.present)
            local = {true, nullptr}; // deleted permanently on this side

        if (base.present && !remote.present)
            throw ScriptSyncError::remoteHistoryMissing(id);
        if (local == remote || local == base) {
            takeRemote(id, remote);
        } else if (remote == base) {
            sendLocal(id, local);
        } else if (local.isValue() && remote.isValue()) {
            // Both edited: the cloud's version keeps the id.
            assign(result_, *remote.script);
            recoverCopy(*local.script, false);
        } else if (local.isValue() && remote.isTombstone()) {
            // Edited here, deleted there: the edit survives in Recently Deleted.
            result_.erase(id);
            recoverCopy(*local.script, true);
        } else {
            // Deleted here, edited there: the cloud's version survives in
            // Recently Deleted on both sides.
            ScriptSyncValue kept = *remote.script;
            if (!kept.deletedAt)
                kept.deletedAt = now_;
            const ScriptSyncEntry entry{kept};
            assign(uploads_, id, entry);
            assign(newBaseline_, id, entry);
            assign(result_, kept);
            ++recovered_;
        }
    }

    ScriptSyncPlan plan() &&
    {
        return ScriptSyncPlan(local_, std::move(result_), std::move(uploads_), std::move(newBaseline_), recovered_);
    }

private:
    void takeRemote(const ScriptId& id, const EntryView& remote)
    {
        if (remote.isValue())
            assign(result_, *remote.script);
        else
            result_.erase(id);
    }

    void sendLocal(const ScriptId& id, const EntryView& local)
    {
        const ScriptSyncEntry entry = local.isValue() ? ScriptSyncEntry(*local.script) : ScriptSyncEntry::tombstone();
        assign(uploads_, id, entry);
        assign(newBaseline_, id, entry);
    }

    void recoverCopy(const ScriptSyncValue& value, bool intoRecentlyDeleted)
    {
        const ScriptId newId = recoveryID_();
        if (local_.contains(newId) || remote_.contains(newId) || baseline_.contains(newId) || result_.contains(newId))
            throw ScriptSyncError::duplicateRecoveryIdentity();
        ScriptSyncValue copy = value;
        copy.id = newId;
        copy.title += recoveredCopySuffix;
        if (intoRecentlyDeleted && !copy.deletedAt)
            copy.deletedAt = now_;
        const ScriptSyncEntry entry{copy};
        assign(uploads_, newId, entry);
        assign(newBaseline_, newId, entry);
        result_.insert_or_assign(newId, std::move(copy));
        ++recovered_;
    }

    const ScriptSyncValueMap& local_;
    const ScriptSyncEntryMap& remote_;
    const ScriptSyncEntryMap& baseline_;
    const ScriptSyncDate now_;
    const RecoveryIdGenerator& recoveryID_;

    ScriptSyncValueMap result_;
    ScriptSyncEntryMap uploads_;
    ScriptSyncEntryMap newBaseline_;
    std::int64_t recovered_ = 0;
};

} // namespace

ScriptSyncPlan reconcile(const ScriptSyncValueMap& local, const ScriptSyncEntryMap& remote,
                         const ScriptSyncEntryMap& baseline, ScriptSyncDate now, const RecoveryIdGenerator& recoveryID)
{
    requireKeysMatch(local);
    requireKeysMatch(remote);
    requireKeysMatch(baseline);

    Merge merge(local, remote, baseline, now, recoveryID);
    forEachId(local, remote, baseline, [&](const ScriptId& id) { merge.visit(id); });
    return std::move(merge).plan();
}

ScriptSyncAcknowledgement acknowledge(const ScriptSyncPlan& plan, const ScriptSyncValueMap& current,
                                      const ScriptSyncEntryMap& previousBaseline, const ScriptSyncEntryMap& remote)
{
    ScriptSyncAcknowledgement acknowledgement{current, remote};
    ScriptSyncValueMap& local = acknowledgement.local;
    ScriptSyncEntryMap& baseline = acknowledgement.baseline;

    const auto handle = [&](const ScriptId& id) {
        const ScriptSyncValue* now = find(current, id);
        const ScriptSyncValue* expected = find(plan.expectedLocal(), id);
        const ScriptSyncValue* result = find(plan.result, id);
        if (sameValue(now, expected)) {
            // Untouched since the plan was made: apply the plan.
            if (result)
                local.insert_or_assign(id, *result);
            else
                local.erase(id);
        } else if (!sameValue(result, expected)) {
            // Changed here during the sync where the plan changed it too: give
            // the script its old base back so the next merge weighs both.
            const auto previous = previousBaseline.find(id);
            if (previous != previousBaseline.end())
                baseline.insert_or_assign(id, previous->second);
            else
                baseline.erase(id);
        }
    };

    // Every id of expectedLocal or result, each once.
    auto e = plan.expectedLocal().begin();
    auto r = plan.result.begin();
    while (e != plan.expectedLocal().end() || r != plan.result.end()) {
        if (r == plan.result.end() || (e != plan.expectedLocal().end() && e->first < r->first)) {
            handle((e++)->first);
        } else if (e == plan.expectedLocal().end() || r->first < e->first) {
            handle((r++)->first);
        } else {
            handle(e->first);
            ++e;
            ++r;
        }
    }
    return acknowledgement;
}

ScriptSyncValueMap interruptedRecoveryCopies(const ScriptSyncPlan& plan, const ScriptSyncValueMap& current,
                                             ScriptSyncDate now, const RecoveryIdGenerator& recoveryID)
{
    ScriptSyncValueMap copies;
    // The plan's result is an ordered map, so this walks its ids in ascending order.
    for (const auto& [id, value] : plan.result) {
        if (sameValue(find(current, id), &value))
            continue;
        const ScriptId newId = recoveryID();
        if (current.contains(newId) || plan.result.contains(newId) || copies.contains(newId))
            throw ScriptSyncError::duplicateRecoveryIdentity();
        ScriptSyncValue copy = value;
        copy.id = newId;
        copy.title += interruptedCopySuffix;
        if (!copy.deletedAt)
            copy.deletedAt = now;
        copies.insert_or_assign(newId, std::move(copy));
    }
    return copies;
}

} // namespace ScriptSync
