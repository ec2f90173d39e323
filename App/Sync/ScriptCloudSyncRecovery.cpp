// Recovery after an interrupted merge.
#include "ScriptCloudSync.h"

#include "Script.h"
#include "ScriptContext.h"
#include "ScriptSync.h"
#include "ScriptSyncRecords.h"
#include "SyncFiles.h"

namespace {

const QString recoveredText = QStringLiteral(
    "Recovery complete. Review Recently Deleted, then enable sync when ready.");

} // namespace

void ScriptCloudSync::recoverInterruptedMerge()
{
    if (!isUsable() || !recoveryNeeded_ || busy_ || !checkpoint_.pending)
        return;
    setBusy(true);
    try {
        recoverSteps();
        setEnabledState(false);
        setRecoveryNeeded(false);
        setStatus(recoveredText);
    } catch (...) {
        setStatus(QStringLiteral("Recovery paused: %1 Current scripts are retained.")
                      .arg(SyncFailureText::describe(std::current_exception())));
    }
    setBusy(false);
}

void ScriptCloudSync::recoverSteps()
{
    const ScriptSyncValueMap current = snapshot();
    SyncFiles::writeExport(folder_, SyncFiles::beforeRecoveryPrefix, current, environment_.newId());

    if (!checkpoint_.recoveryCopies) {
        // Computed once and kept, so a repeated attempt adds the same copies.
        ScriptSyncValueMap copies = ScriptSync::interruptedRecoveryCopies(checkpoint_.pending->plan, current,
                                                                          environment_.now(), environment_.newId);
        changeCheckpoint([&](Checkpoint& checkpoint) { checkpoint.recoveryCopies = std::move(copies); });
        persist();
    }
    const ScriptSyncValueMap copies = *checkpoint_.recoveryCopies;

    for (const auto& [id, copy] : copies) {
        auto here = current.find(id);
        if (here != current.end() && !(here->second == copy))
            throw Failure(Failure::Case::recoveryRequired);
    }

    ScriptContext& context = storage_.mainContext();
    try {
        for (const auto& [id, copy] : copies) {
            if (current.contains(id))
                continue;
            auto script = std::make_unique<Script>(QString::fromStdString(copy.title.str()),
                                                   QString::fromStdString(copy.body.str()));
            Script* inserted = script.get();
            inserted->setId(ScriptSyncRecords::uuid(id));
            ScriptSyncRecords::write(copy, *inserted);
            context.insert(std::move(script));
        }
        context.save();
    } catch (...) {
        context.rollback();
        throw;
    }

    const ScriptSyncEntryMap baseline = checkpoint_.pending->plan.baseline;
    changeCheckpoint([&](Checkpoint& checkpoint) {
        checkpoint.baseline = baseline;
        checkpoint.pending.reset();
        checkpoint.recoveryCopies.reset();
        checkpoint.recoveryRequired = false;
        checkpoint.enabled = false;
    });
    persist();
}
