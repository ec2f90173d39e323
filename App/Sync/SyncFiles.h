#pragma once

#include "CloudRecord.h"
#include "ScriptSyncTypes.h"
#include "SyncCheckpoint.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

// The files of the sync folder and the cloud manifest: reading the checkpoint,
// writing it, the recovery exports, the staged upload and the manifest reader.
// Every file is owner-only (0600) from its creation and flushed to disk before
// it takes its name. Failures throw: DurableFile::Error (naming the file),
// nlohmann::json::exception for a document in the wrong form, or SyncFailure.
namespace SyncFiles {

inline constexpr std::string_view checkpointName = "checkpoint-v1.json";
inline constexpr std::string_view outgoingManifestName = "outgoing-manifest.json";
inline constexpr std::string_view beforeEnablePrefix = "before-enable-";
inline constexpr std::string_view beforeRecoveryPrefix = "before-recovery-";
// The largest manifest, in bytes, in either direction (20 MiB).
inline constexpr std::size_t manifestLimit = 20971520;

struct CheckpointRead {
    // No checkpoint file: the default checkpoint applies.
    bool absent = false;
    // The decoded checkpoint (also one of another version, which is unreadable).
    std::optional<SyncCheckpoint> checkpoint;
    // Why it cannot be used; none when it can.
    std::exception_ptr failure;
};

// Only a missing file means "no checkpoint"; any other read error, a file that
// is not a regular file, a document that does not decode or another version
// make it unreadable.
CheckpointRead readCheckpoint(const std::filesystem::path& folder);

// Replaces checkpoint-v1.json. `beforeRename` runs once the new bytes are on disk
// under a temporary name (a test seam).
void writeCheckpoint(const std::filesystem::path& folder, const SyncCheckpoint& checkpoint,
                     const std::function<void()>& beforeRename = {});

// Writes a new export "<prefix><UUID>.json" holding exactly the library map;
// never replaces a file. Returns its path.
std::filesystem::path writeExport(const std::filesystem::path& folder, std::string_view prefix,
                                  const ScriptSyncValueMap& library, const ScriptId& name);

// Writes outgoing-manifest.json (version 1, the given entries). Over the size
// limit: SyncFailure tooLarge, and nothing is written. Returns its path.
std::filesystem::path stageOutgoingManifest(const std::filesystem::path& folder, const ScriptSyncEntryMap& entries);

// The entries of a fetched cloud record's manifest; a record never saved holds
// none. SyncFailure unsupportedVersion, missingAsset or tooLarge as the record
// or its manifest calls for. A manifest whose bytes are exactly those this
// version writes for one of `known` (the entries the cloud is expected to hold)
// is that map, and is not decoded again.
ScriptSyncEntryMap readManifest(const CloudRecord& record, std::initializer_list<const ScriptSyncEntryMap*> known = {});

} // namespace SyncFiles
