#pragma once

#include "ScriptId.h"
#include "ScriptSyncText.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

// The values the merge planner works on. All are plain values: copied on
// assignment, never shared, holding nothing of the script store.

// A point in time: seconds since 2001-01-01 00:00:00 UTC. Compared exactly.
using ScriptSyncDate = double;

// One script's synchronised fields, one per stored field of the script record.
struct ScriptSyncValue {
    ScriptSyncValue(ScriptId id, ScriptSyncText title, ScriptSyncText body, ScriptSyncDate modified,
                    std::optional<ScriptSyncDate> created, std::optional<std::int64_t> manualOrder, bool pinned,
                    bool archived, std::optional<ScriptSyncDate> deletedAt);

    ScriptId id;
    ScriptSyncText title;
    ScriptSyncText body;
    ScriptSyncDate modified;
    std::optional<ScriptSyncDate> created;
    std::optional<std::int64_t> manualOrder;
    bool pinned;
    bool archived;
    // Present: the script is in Recently Deleted since then.
    std::optional<ScriptSyncDate> deletedAt;

    friend bool operator==(const ScriptSyncValue& a, const ScriptSyncValue& b);
};

// One entry of a baseline or of the cloud manifest: a script, or a tombstone
// saying that the script with that id was deleted permanently.
struct ScriptSyncEntry {
    explicit ScriptSyncEntry(std::optional<ScriptSyncValue> value)
        : script(std::move(value))
    {
    }

    // The shared tombstone, made once on first use.
    static const ScriptSyncEntry& tombstone();

    bool isTombstone() const { return !script.has_value(); }

    std::optional<ScriptSyncValue> script;

    friend bool operator==(const ScriptSyncEntry& a, const ScriptSyncEntry& b) = default;
};

// Maps keyed by script id. Ordered, so that walking one visits ids in the order
// the merge needs; every map of these types is one of these two.
using ScriptSyncValueMap = std::map<ScriptId, ScriptSyncValue>;
using ScriptSyncEntryMap = std::map<ScriptId, ScriptSyncEntry>;

// The outcome of one merge.
class ScriptSyncPlan {
public:
    ScriptSyncPlan(ScriptSyncValueMap expectedLocal, ScriptSyncValueMap result, ScriptSyncEntryMap uploads,
                   ScriptSyncEntryMap baseline, std::int64_t recoveredCount);

    // The local library the plan was computed from; fixed when the plan is made.
    const ScriptSyncValueMap& expectedLocal() const { return expectedLocal_; }

    // The library to apply locally.
    ScriptSyncValueMap result;
    // The entries this side must send to the cloud.
    ScriptSyncEntryMap uploads;
    // The cloud manifest as it will be once the uploads are in it.
    ScriptSyncEntryMap baseline;
    // How many conflicts the merge resolved by keeping a second copy.
    std::int64_t recoveredCount;

    friend bool operator==(const ScriptSyncPlan& a, const ScriptSyncPlan& b) = default;

private:
    ScriptSyncValueMap expectedLocal_;
};

// The outcome of acknowledging a plan after its upload. Never stored.
struct ScriptSyncAcknowledgement {
    // The library to have locally.
    ScriptSyncValueMap local;
    // The new agreed state.
    ScriptSyncEntryMap baseline;

    friend bool operator==(const ScriptSyncAcknowledgement& a, const ScriptSyncAcknowledgement& b) = default;
};

// The failures of the merge operations. They carry the affected script's id
// where there is one and no sentence of their own: what() is the generic
// description that the sync status shows after its own opening words.
class ScriptSyncError : public std::exception {
public:
    enum class Case {
        // The baseline holds an entry for an id of which the remote map holds nothing.
        remoteHistoryMissing,
        // A value (or an entry's script) is stored under a key other than its id.
        mismatchedIdentity,
        // A newly generated script id is already in use.
        duplicateRecoveryIdentity,
    };

    static ScriptSyncError remoteHistoryMissing(ScriptId id) { return {Case::remoteHistoryMissing, id}; }
    static ScriptSyncError mismatchedIdentity(ScriptId key) { return {Case::mismatchedIdentity, key}; }
    static ScriptSyncError duplicateRecoveryIdentity() { return {Case::duplicateRecoveryIdentity, std::nullopt}; }

    Case kind() const { return kind_; }
    // The affected script's id; none for duplicateRecoveryIdentity.
    const std::optional<ScriptId>& id() const { return id_; }

    const char* what() const noexcept override;

    friend bool operator==(const ScriptSyncError& a, const ScriptSyncError& b)
    {
        return a.kind_ == b.kind_ && a.id_ == b.id_;
    }

private:
    ScriptSyncError(Case kind, std::optional<ScriptId> id)
        : kind_(kind)
        , id_(id)
    {
    }

    Case kind_;
    std::optional<ScriptId> id_;
};
