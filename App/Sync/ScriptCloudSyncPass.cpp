// The sync pass, applying its result, and the periodic loop.
#include "ScriptCloudSync.h"

#include "CloudCall.h"
#include "Script.h"
#include "ScriptContext.h"
#include "ScriptSync.h"
#include "ScriptSyncRecords.h"
#include "SyncFiles.h"
#include "SyncTimer.h"

#include <unordered_map>

namespace {

const QString syncingText = QStringLiteral("Syncing scripts\u2026");
const QString upToDateText = QStringLiteral("Scripts are up to date.");
const QString recoveredText = QStringLiteral("Scripts synced. Conflicting edits were kept as recovered scripts.");
const QString otherWriterText = QStringLiteral(
    "Another computer saved changes. Sync will merge them on its next attempt.");

} // namespace

SyncTaskHandle ScriptCloudSync::syncNow()
{
    return tasks_.start(pass());
}

SyncTask<> ScriptCloudSync::pass()
{
    if (!enabled_ || !isUsable() || busy_)
        co_return;
    setBusy(true);
    setStatus(syncingText);
    std::exception_ptr failure;
    try {
        co_await passSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reportPassFailure(failure);
    setBusy(false);
}

CloudRecord ScriptCloudSync::newLibraryRecord() const
{
    CloudRecord record;
    record.recordType = std::string(recordType);
    record.recordName = std::string(recordName);
    return record;
}

SyncTask<> ScriptCloudSync::passSteps()
{
    const std::string account = co_await accountIdentity();
    if (checkpoint_.account != account)
        throw Failure(Failure::Case::accountChanged);

    std::optional<CloudRecord> fetched;
    try {
        // Named, so the co_await expression holds no temporary but the call.
        CloudCall<CloudRecord> fetching = CloudCalls::fetchRecord(*cloud_, std::string(recordName));
        fetched = co_await fetching;
    } catch (const CloudError& error) {
        if (error.code() != CloudError::Code::unknownItem)
            throw;
    }
    if (!fetched) {
        // The library agreed before is gone from the cloud: never recreated from here.
        if (!checkpoint_.baseline.empty())
            throw Failure(Failure::Case::missingAsset);
        fetched = newLibraryRecord();
    }
    CloudRecord record = std::move(*fetched);

    co_await requireSameAccount(account);
    // Most passes find what the cloud was expected to hold: that is not decoded again.
    const ScriptSyncEntryMap remote = SyncFiles::readManifest(
        record, {&checkpoint_.baseline, checkpoint_.pending ? &checkpoint_.pending->plan.baseline : nullptr});
    const ScriptSyncValueMap local = snapshot();

    if (checkpoint_.pending && remote == checkpoint_.pending->plan.baseline) {
        // The last plan's upload is in the cloud.
        const ScriptSyncPlan landed = checkpoint_.pending->plan;
        if (local == landed.expectedLocal() || local == landed.result) {
            finish(landed, remote);
            co_return;
        }
        // Edited here since, in a way the plan cannot be matched with.
        setEnabledState(false);
        changeCheckpoint([](Checkpoint& checkpoint) {
            checkpoint.enabled = false;
            checkpoint.recoveryRequired = true;
        });
        setRecoveryNeeded(true);
        persist();
        throw Failure(Failure::Case::recoveryRequired);
    }

    std::optional<ScriptSyncPlan> plan;
    if (checkpoint_.pending && remote == checkpoint_.pending->remoteBefore
        && local == checkpoint_.pending->plan.expectedLocal()) {
        // Saved by an earlier pass whose upload never landed: send it again as it is.
        plan = checkpoint_.pending->plan;
    } else {
        plan = ScriptSync::reconcile(local, remote, checkpoint_.baseline, environment_.now(), environment_.newId);
    }

    if (plan->uploads.empty()) {
        // Nothing leaves this computer, so the plan is not made pending, not even
        // in memory: left behind by a pass that fails before applying it (or
        // written by an account-change pause meanwhile) it would look like an
        // upload that landed, and an edit made before the next pass would then
        // stop sync for a recovery of nothing. A pending upload from an earlier
        // pass stays as it is until finish records the new baseline.
        co_await requireSameAccount(account);
        finish(*plan, plan->baseline);
        co_return;
    }
    changeCheckpoint([&](Checkpoint& checkpoint) { checkpoint.pending = Pending{remote, *plan}; });
    persist();
    phase(Phase::planSaved);

    const std::filesystem::path staged = SyncFiles::stageOutgoingManifest(folder_, plan->baseline);
    phase(Phase::manifestStaged);
    record.fields.insert_or_assign("formatVersion", std::int64_t{1});
    record.fields.insert_or_assign("manifest", CloudAsset{staged});
    co_await requireSameAccount(account);
    CloudCall<CloudRecord> saving = CloudCalls::saveRecordIfUnchanged(*cloud_, record);
    co_await saving;
    phase(Phase::recordSaved);
    co_await requireSameAccount(account);
    finish(*plan, plan->baseline);
}

void ScriptCloudSync::reportPassFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CloudError& error) {
        if (error.code() == CloudError::Code::serverRecordChanged) {
            setStatus(otherWriterText);
            return;
        }
    } catch (const Failure& error) {
        if (error.kind() == Failure::Case::accountChanged || error.kind() == Failure::Case::noLocation) {
            pauseForAccountChange();
            return;
        }
    } catch (...) {
    }
    setStatus(
        QStringLiteral("Sync paused: %1 Your local scripts are available.").arg(SyncFailureText::describe(failure)));
}

void ScriptCloudSync::finish(const ScriptSyncPlan& plan, const ScriptSyncEntryMap& remote)
{
    const ScriptSyncValueMap current = snapshot();
    const ScriptSyncAcknowledgement acknowledgement = ScriptSync::acknowledge(plan, current, checkpoint_.baseline,
                                                                              remote);

    ScriptContext& context = storage_.mainContext();
    std::unordered_map<ScriptId, Script*> records;
    for (Script* script : context.fetch())
        records.emplace(ScriptSyncRecords::scriptId(script->id()), script);

    auto apply = [&](const ScriptId& id, const ScriptSyncValue* old, const ScriptSyncValue* incoming) {
        if (old && incoming && *old == *incoming)
            return;
        if (incoming) {
            Script* script = nullptr;
            if (auto found = records.find(id); found != records.end()) {
                script = found->second;
            } else {
                auto created = std::make_unique<Script>(QString::fromStdString(incoming->title.str()),
                                                        QString::fromStdString(incoming->body.str()));
                created->setId(ScriptSyncRecords::uuid(id));
                script = context.insert(std::move(created));
            }
            ScriptSyncRecords::write(*incoming, *script);
        } else if (auto found = records.find(id); found != records.end()) {
            context.remove(found->second);
        }
    };
    try {
        for (const auto& [id, old] : current) {
            auto incoming = acknowledgement.local.find(id);
            apply(id, &old, incoming == acknowledgement.local.end() ? nullptr : &incoming->second);
        }
        for (const auto& [id, incoming] : acknowledgement.local) {
            if (!current.contains(id))
                apply(id, nullptr, &incoming);
        }
        context.save();
    } catch (...) {
        // No record change survives a failed apply.
        context.rollback();
        throw;
    }
    phase(Phase::storeSaved);

    const double finished = environment_.now();
    changeCheckpoint([&](Checkpoint& checkpoint) {
        checkpoint.baseline = acknowledgement.baseline;
        checkpoint.pending.reset();
        checkpoint.lastSync = finished;
    });
    persist();
    setLastSync(finished);
    setStatus(plan.recoveredCount != 0 ? recoveredText : upToDateText);
}

SyncTaskHandle ScriptCloudSync::monitor()
{
    return tasks_.start(monitorLoop());
}

SyncTask<> ScriptCloudSync::monitorLoop()
{
    const std::shared_ptr<SyncCancellation> cancellation = co_await SyncCurrentCancellation{};
    if (!isUsable())
        co_return;
    if (monitoring_) {
        // A loop runs. If its window went and it is only finishing its pass, this
        // loop takes over once it has ended; otherwise this call has nothing to do.
        if (!loopCancellation_ || !loopCancellation_->isRequested())
            co_return;
        const SyncEvent ended = loopEnded_;
        const bool waited = co_await ended.wait();
        if (!waited || monitoring_ || !isUsable())
            co_return;
    }
    setMonitoring(true);
    loopCancellation_ = cancellation;
    loopEnded_ = SyncEvent();
    for (;;) {
        if (cancellation->isRequested())
            break;
        if (enabled_ && environment_.isApplicationActive())
            co_await pass();
        const bool slept = co_await environment_.timer->sleep(monitorInterval);
        if (!slept)
            break;
    }
    setMonitoring(false);
    loopCancellation_.reset();
    loopEnded_.fire();
}
