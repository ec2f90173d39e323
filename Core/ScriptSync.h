#pragma once

#include "ScriptSyncTypes.h"

#include <functional>

// The merge planner: pure computations over their arguments. No input or
// output, no clock (the time comes in as `now`), no randomness except through
// the id generator that is passed in.
namespace ScriptSync {

// Returns a new script id on every call.
using RecoveryIdGenerator = std::function<ScriptId()>;

// Three-way merge of this side's library with the cloud's entries against the
// entries both last agreed on. When both sides changed a script differently,
// the cloud's version keeps the id and the local version survives as a
// recovered copy; a script deleted permanently on one side and edited on the
// other survives in Recently Deleted.
// Throws ScriptSyncError (mismatchedIdentity, remoteHistoryMissing,
// duplicateRecoveryIdentity); nothing is returned then.
ScriptSyncPlan reconcile(const ScriptSyncValueMap& local, const ScriptSyncEntryMap& remote,
                         const ScriptSyncEntryMap& baseline, ScriptSyncDate now,
                         const RecoveryIdGenerator& recoveryID = &ScriptId::random);

// What the library and the baseline become once the plan's uploads are in the
// cloud. The plan's result is applied only to scripts that are still as the
// plan found them; edits made since are kept, and those the plan would have
// changed get their previous base back so the next merge weighs both sides.
ScriptSyncAcknowledgement acknowledge(const ScriptSyncPlan& plan, const ScriptSyncValueMap& current,
                                      const ScriptSyncEntryMap& previousBaseline, const ScriptSyncEntryMap& remote);

// After a plan was uploaded but never applied here: every value of the plan's
// result that `current` lacks or holds differently, as a new script in
// Recently Deleted, keyed by its new id. `current` itself stays as it is.
// Throws ScriptSyncError::duplicateRecoveryIdentity; nothing is returned then.
ScriptSyncValueMap interruptedRecoveryCopies(const ScriptSyncPlan& plan, const ScriptSyncValueMap& current,
                                             ScriptSyncDate now,
                                             const RecoveryIdGenerator& recoveryID = &ScriptId::random);

} // namespace ScriptSync
