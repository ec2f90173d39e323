#pragma once

#include "ScriptSyncTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A sync whose plan was saved and whose result is not yet applied here.
struct SyncPending {
    // The cloud manifest's entries as read at the start of that sync.
    ScriptSyncEntryMap remoteBefore;
    // The plan computed from them.
    ScriptSyncPlan plan;

    friend bool operator==(const SyncPending&, const SyncPending&) = default;
};

// The sync controller's persistent state, "checkpoint-v1.json".
struct SyncCheckpoint {
    // Format version; 1 is the only one this version reads.
    std::int64_t version = 1;
    bool enabled = false;
    // The cloud user record name of the account that switched sync on.
    std::optional<std::string> account;
    // The library as last agreed with the cloud, tombstones included.
    ScriptSyncEntryMap baseline;
    std::optional<SyncPending> pending;
    // True while an interrupted sync waits for recovery; absent counts as false.
    std::optional<bool> recoveryRequired;
    // The copies recovery prepared, kept until recovery completes.
    std::optional<ScriptSyncValueMap> recoveryCopies;
    // When the last sync finished.
    std::optional<ScriptSyncDate> lastSync;

    friend bool operator==(const SyncCheckpoint&, const SyncCheckpoint&) = default;
};

// The cloud document: the whole library as agreed in the cloud.
struct SyncManifest {
    std::int64_t version = 1;
    ScriptSyncEntryMap entries;
};

// The JSON form of these documents: compact, keys as the field names, optional
// fields left out when absent. Reading is strict (JsonText: a member named twice
// fails, as does any malformed value); unknown members are ignored and a null
// optional member reads as absent. Failures throw nlohmann::json::exception.
namespace SyncDocuments {

std::string encode(const SyncCheckpoint& checkpoint);
// The same text, appended to `out` in pieces: `spill` is called between the
// entries of its maps, so a caller can pass on what has gathered (a checkpoint
// holds the library several times over).
void encodeTo(std::string& out, const SyncCheckpoint& checkpoint, const std::function<void()>& spill);
SyncCheckpoint decodeCheckpoint(std::string_view text);

std::string encode(const SyncManifest& manifest);
// A manifest of `entries`, appended in pieces as for the checkpoint.
void encodeManifestTo(std::string& out, std::int64_t version, const ScriptSyncEntryMap& entries,
                      const std::function<void()>& spill);
// A manifest of another version comes back with its version only: its entries
// may be in a form this version does not know.
SyncManifest decodeManifest(std::string_view text);

} // namespace SyncDocuments
