// The controller's state, start-up, account guards, switching on and off, the
// library snapshot and the checkpoint writer.
#include "ScriptCloudSync.h"

#include "CloudCall.h"
#include "CodeSigning.h"
#include "Defaults.h"
#include "DurableFile.h"
#include "Paths.h"
#include "Script.h"
#include "ScriptContext.h"
#include "ScriptSyncRecords.h"
#include "SyncFiles.h"
#include "SyncLocation.h"
#include "SyncTimer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace {

const QString storedHereText = QStringLiteral("Your scripts are stored on this computer.");
const QString waitingText = QStringLiteral("Waiting to sync with cloud\u2026");
const QString unreadableText = QStringLiteral(
    "Sync recovery data could not be opened. Your local library is unchanged.");
const QString pausedUnsavedText = QStringLiteral(
    " The paused preference could not be saved; check again before resuming.");
const QString switchedOffText = QStringLiteral("Sync is off. Your scripts remain on this computer and in cloud.");
const QString switchOffUnsavedText = QStringLiteral("Sync stopped, but its preference could not be saved. Try again.");
const QString switchedOnText = QStringLiteral("Ready to sync. A local recovery export has been saved.");

QString failureText(SyncFailure::Case kind)
{
    return SyncFailure(kind).text();
}

} // namespace

ScriptCloudSync::Environment ScriptCloudSync::applicationEnvironment()
{
    Environment environment;
    try {
        environment.folder = Paths::applicationSupport() / "Quillory" / "ScriptSync";
    } catch (const std::exception&) {
        // No home folder: the folder cannot be made and the checkpoint is unusable.
    }
    environment.hasCloudEntitlement = [] { return ScriptCloudSync::hasCloudEntitlement(); };
    environment.openCloud = [] { return SyncLocation::openDatabase(Defaults::standard()); };
    environment.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    environment.timer = SyncTimer::system();
    environment.now = &Script::now;
    environment.newId = &ScriptId::random;
    return environment;
}

ScriptCloudSync::ScriptCloudSync(ScriptContainer& storage, QObject* parent)
    : ScriptCloudSync(storage, applicationEnvironment(), parent)
{
}

ScriptCloudSync::ScriptCloudSync(ScriptContainer& storage, Environment environment, QObject* parent)
    : QObject(parent)
    , storage_(storage)
    , environment_(std::move(environment))
    , folder_(environment_.folder)
    , status_(storedHereText)
{
    if (!environment_.timer)
        environment_.timer = SyncTimer::system();
    if (!environment_.now)
        environment_.now = &Script::now;
    if (!environment_.newId)
        environment_.newId = &ScriptId::random;
    if (!environment_.isApplicationActive)
        environment_.isApplicationActive = [] { return true; };
    start();
}

ScriptCloudSync::~ScriptCloudSync() = default;

bool ScriptCloudSync::hasCloudEntitlement()
{
    if (!QCoreApplication::instance())
        return false;
    const QString contents = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral(".."));
    return hasCloudEntitlement(QFile::encodeName(QDir::cleanPath(contents)).toStdString());
}

bool ScriptCloudSync::hasCloudEntitlement(const std::filesystem::path& bundleContents)
{
    const auto signing = CodeSigning::read(bundleContents);
    return signing && signing->teamIdentifier && !signing->teamIdentifier->empty()
           && CodeSigning::listContains(*signing, "com.apple.developer.icloud-container-identifiers",
                                        containerIdentifier)
           && CodeSigning::listContains(*signing, "com.apple.developer.icloud-services", "CloudKit")
           && signing->hasProvisioningProfile;
}

void ScriptCloudSync::start()
{
    if (!environment_.hasCloudEntitlement || !environment_.hasCloudEntitlement() || !environment_.openCloud) {
        setStatus(failureText(Failure::Case::unavailable));
        return;
    }
    cloud_ = environment_.openCloud();
    if (!cloud_) {
        setStatus(failureText(Failure::Case::unavailable));
        return;
    }

    bool readable = false;
    try {
        if (folder_.empty())
            throw std::runtime_error("no sync folder");
        // A folder that is a symbolic link or another user's is never written to.
        DurableFile::createPrivateFolder(folder_);
        // One made open by an older build is closed as a new one is made.
        DurableFile::restrictPermissions(folder_, 0700);
        SyncFiles::CheckpointRead read = SyncFiles::readCheckpoint(folder_);
        if (read.checkpoint)
            changeCheckpoint([&](Checkpoint& checkpoint) { checkpoint = *read.checkpoint; });
        readable = !read.failure;
    } catch (const std::exception&) {
        readable = false;
    }

    if (readable) {
        setEnabledState(checkpoint_.enabled);
        setLastSync(checkpoint_.lastSync);
        setRecoveryNeeded(checkpoint_.recoveryRequired.value_or(false));
        if (recoveryNeeded_) {
            setEnabledState(false);
            setStatus(failureText(Failure::Case::recoveryRequired));
        } else {
            setStatus(enabled_ ? waitingText : offText(storedHereText));
        }
    } else {
        setCheckpointReadable(false);
        setStatus(unreadableText);
    }

    accountObserver_ = cloud_->observeAccountChanges([this] {
        // As a task of its own, after whatever is running on the main thread now.
        QMetaObject::invokeMethod(this, &ScriptCloudSync::pauseForAccountChange, Qt::QueuedConnection);
    });
}

bool ScriptCloudSync::hasLocation() const
{
    return cloud_ && !cloud_->location().empty();
}

QString ScriptCloudSync::offText(const QString& withLocation) const
{
    // Without a location the only useful news is how to set one up.
    return hasLocation() ? withLocation : failureText(Failure::Case::noLocation);
}

void ScriptCloudSync::phase(Phase reached)
{
    if (phaseHook_)
        phaseHook_(reached);
}

void ScriptCloudSync::changeCheckpoint(const std::function<void(Checkpoint&)>& change)
{
    change(checkpoint_);
    emit checkpointChanged();
}

void ScriptCloudSync::setBusy(bool busy)
{
    if (busy_ != busy) {
        busy_ = busy;
        emit busyChanged(busy);
    }
}

void ScriptCloudSync::setEnabledState(bool enabled)
{
    if (enabled_ != enabled) {
        enabled_ = enabled;
        emit enabledChanged(enabled);
    }
}

void ScriptCloudSync::setStatus(const QString& status)
{
    if (status_ != status) {
        status_ = status;
        emit statusChanged(status_);
    }
}

void ScriptCloudSync::setLastSync(std::optional<double> lastSync)
{
    if (lastSync_ != lastSync) {
        lastSync_ = lastSync;
        emit lastSyncChanged();
    }
}

void ScriptCloudSync::setRecoveryNeeded(bool recoveryNeeded)
{
    if (recoveryNeeded_ != recoveryNeeded) {
        recoveryNeeded_ = recoveryNeeded;
        emit recoveryNeededChanged(recoveryNeeded);
    }
}

void ScriptCloudSync::setCheckpointReadable(bool readable)
{
    if (checkpointReadable_ != readable) {
        checkpointReadable_ = readable;
        emit checkpointReadableChanged(readable);
    }
}

void ScriptCloudSync::setMonitoring(bool monitoring)
{
    if (monitoring_ != monitoring) {
        monitoring_ = monitoring;
        emit monitoringChanged(monitoring);
    }
}

void ScriptCloudSync::persist()
{
    if (!isUsable())
        throw Failure(Failure::Case::unavailable);
    try {
        SyncFiles::writeCheckpoint(folder_, checkpoint_, [this] { phase(Phase::checkpointWriting); });
    } catch (...) {
        setCheckpointReadable(false);
        setEnabledState(false);
        throw;
    }
}

ScriptSyncValueMap ScriptCloudSync::snapshot()
{
    ScriptContext& context = storage_.mainContext();
    context.save();
    ScriptSyncValueMap library;
    for (const Script* script : context.fetch()) {
        const ScriptId id = ScriptSyncRecords::scriptId(script->id());
        auto previous = lastSnapshot_.find(id);
        library.insert_or_assign(
            id, ScriptSyncRecords::value(*script, previous == lastSnapshot_.end() ? nullptr : &previous->second));
    }
    // Texts unchanged by the next snapshot are shared with this one, not copied.
    lastSnapshot_ = library;
    return library;
}

SyncTask<std::string> ScriptCloudSync::accountIdentity()
{
    if (!cloud_)
        throw Failure(Failure::Case::unavailable);
    const CloudAccountStatus status = co_await CloudCalls::accountStatus(*cloud_);
    if (status != CloudAccountStatus::available)
        throw Failure(hasLocation() ? Failure::Case::accountChanged : Failure::Case::noLocation);
    std::string name = co_await CloudCalls::userRecordName(*cloud_);
    co_return name;
}

SyncTask<> ScriptCloudSync::requireSameAccount(std::string account)
{
    const std::shared_ptr<SyncCancellation> cancellation = co_await SyncCurrentCancellation{};
    if (cancellation && cancellation->isRequested())
        throw SyncCancelled();
    const std::string current = co_await accountIdentity();
    if (cancellation && cancellation->isRequested())
        throw SyncCancelled();
    if (!enabled_ || current != account || checkpoint_.account != account)
        throw Failure(Failure::Case::accountChanged);
}

void ScriptCloudSync::pauseForAccountChange()
{
    ++accountGeneration_;
    setEnabledState(false);
    changeCheckpoint([](Checkpoint& checkpoint) { checkpoint.enabled = false; });
    QString text = failureText(hasLocation() ? Failure::Case::accountChanged : Failure::Case::noLocation);
    try {
        persist();
    } catch (...) {
        text += pausedUnsavedText;
    }
    setStatus(text);
}

SyncTaskHandle ScriptCloudSync::setEnabled(bool on)
{
    return tasks_.start(enable(on));
}

SyncTask<> ScriptCloudSync::enable(bool on)
{
    if (busy_)
        co_return;
    if (recoveryNeeded_) {
        setStatus(failureText(Failure::Case::recoveryRequired));
        co_return;
    }
    if (!on) {
        changeCheckpoint([](Checkpoint& checkpoint) { checkpoint.enabled = false; });
        setEnabledState(false);
        try {
            persist();
            setStatus(offText(switchedOffText));
        } catch (...) {
            setStatus(switchOffUnsavedText);
        }
        co_return;
    }
    if (!isUsable()) {
        setStatus(failureText(Failure::Case::unavailable));
        co_return;
    }
    setBusy(true);
    std::exception_ptr failure;
    try {
        co_await switchOn(accountGeneration_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        setStatus(SyncFailureText::describe(failure));
    setBusy(false);
}

SyncTask<> ScriptCloudSync::switchOn(std::int64_t generation)
{
    const std::string account = co_await accountIdentity();
    if (accountGeneration_ != generation || (checkpoint_.account && *checkpoint_.account != account))
        throw Failure(Failure::Case::accountChanged);
    SyncFiles::writeExport(folder_, SyncFiles::beforeEnablePrefix, snapshot(), environment_.newId());
    changeCheckpoint([&](Checkpoint& checkpoint) {
        checkpoint.account = account;
        checkpoint.enabled = true;
    });
    persist();
    setEnabledState(true);
    setStatus(switchedOnText);
}
