#include "SyncTestSupport.h"

#include "ScriptSyncJson.h"
#include "SyncCheckpoint.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace SyncTestSupport {

ForwardingCloudDatabase::ForwardingCloudDatabase(CloudDatabase& target)
    : target_(target)
    , observation_(target.observeAccountChanges([this] { announceAccountChange(); }))
{
}

template <typename T>
CloudDatabase::Completion<T> ForwardingCloudDatabase::relay(const char* call, Completion<T> done)
{
    return [this, alive = std::weak_ptr<bool>(alive_), call, done = std::move(done)](CloudResult<T> result) {
        if (alive.expired())
            return;
        if (beforeAnswer)
            beforeAnswer(call);
        done(std::move(result));
    };
}

void ForwardingCloudDatabase::accountStatus(Completion<CloudAccountStatus> done)
{
    target_.accountStatus(relay("accountStatus", std::move(done)));
}

void ForwardingCloudDatabase::fetchUserRecordName(Completion<std::string> done)
{
    target_.fetchUserRecordName(relay("userRecordName", std::move(done)));
}

void ForwardingCloudDatabase::fetchRecord(std::string recordName, Completion<CloudRecord> done)
{
    target_.fetchRecord(std::move(recordName), relay("fetchRecord", std::move(done)));
}

void ForwardingCloudDatabase::saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done)
{
    target_.saveRecordIfUnchanged(std::move(record), relay("saveRecord", std::move(done)));
}

SyncSide::SyncSide(CloudDatabase& cloud)
    : SyncSide(cloud, Options{})
{
}

SyncSide::SyncSide(CloudDatabase& cloud, Options options)
    : target_(cloud)
    , options_(std::move(options))
    , active_(options_.active)
{
    EXPECT_TRUE(directory_.isValid());
    const std::filesystem::path root = QFile::encodeName(directory_.path()).toStdString();
    folder_ = root / "Quillory" / "ScriptSync";
    if (options_.prepareFolder)
        options_.prepareFolder(folder_);
    if (options_.prepareStore) {
        ScriptContainer::open(root / "library.store").reset();
        options_.prepareStore(root / "library.store");
    }
    store_ = ScriptContainer::open(root / "library.store");
    makeController();
}

SyncSide::~SyncSide()
{
    sync_.reset();
    store_.reset();
}

void SyncSide::makeController()
{
    ScriptCloudSync::Environment environment;
    environment.folder = folder_;
    environment.hasCloudEntitlement = [provisioned = options_.provisioned] { return provisioned; };
    environment.openCloud = [this]() -> std::unique_ptr<CloudDatabase> {
        auto forwarding = std::make_unique<ForwardingCloudDatabase>(target_);
        forwarding_ = forwarding.get();
        return forwarding;
    };
    environment.isApplicationActive = [this] { return active_; };
    environment.timer = timer_;
    environment.newId = options_.newId;
    sync_ = std::make_unique<ScriptCloudSync>(*store_, environment);
    if (phaseHook_)
        sync_->setPhaseHook(phaseHook_);
}

void SyncSide::restart()
{
    sync_.reset();
    forwarding_ = nullptr;
    makeController();
}

void SyncSide::setPhaseHook(std::function<void(ScriptCloudSync::Phase)> hook)
{
    phaseHook_ = std::move(hook);
    sync_->setPhaseHook(phaseHook_);
}

Script* SyncSide::add(const QString& title, const QString& body)
{
    Script* script = context().insert(std::make_unique<Script>(title, body));
    context().save();
    return script;
}

Script* SyncSide::find(const QString& title)
{
    Script* found = nullptr;
    for (Script* script : context().fetch()) {
        if (script->title() == title) {
            if (found)
                return nullptr;
            found = script;
        }
    }
    return found;
}

void SyncSide::edit(const QString& title, const QString& body)
{
    Script* script = find(title);
    ASSERT_NE(script, nullptr) << title.toStdString();
    script->setBody(body);
    script->setModified(clock_ += 1.25);
}

std::multimap<QString, QString> SyncSide::library()
{
    std::multimap<QString, QString> titles;
    for (Script* script : context().fetch())
        titles.emplace(script->title(), script->body());
    return titles;
}

void SyncSide::run(const SyncTaskHandle& handle)
{
    QTRY_VERIFY_WITH_TIMEOUT(handle.isFinished(), generousMs);
}

void SyncSide::enable()
{
    run(sync_->setEnabled(true));
    EXPECT_TRUE(sync_->enabled()) << sync_->status().toStdString();
}

void SyncSide::syncNow()
{
    run(sync_->syncNow());
}

void SyncSide::joinAndSendEdit(const QString& title, const QString& body)
{
    enable();
    syncNow();
    edit(title, body);
    syncNow();
}

int SyncSide::countFiles(const std::string& prefix) const
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (entry.path().filename().string().starts_with(prefix))
            ++count;
    }
    return count;
}

ScriptSyncEntryMap cloudEntries(const FakeCloudDatabase& cloud)
{
    const auto* record = cloud.storedRecord(std::string(ScriptCloudSync::recordName));
    if (!record)
        return {};
    auto found = record->fields.find("manifest");
    if (found == record->fields.end())
        return {};
    return SyncDocuments::decodeManifest(std::get<FakeCloudDatabase::AssetBytes>(found->second).bytes).entries;
}

void putCloudManifest(FakeCloudDatabase& cloud, const std::string& bytes, std::int64_t formatVersion)
{
    FakeCloudDatabase::StoredRecord record;
    record.recordType = std::string(ScriptCloudSync::recordType);
    record.fields.emplace("formatVersion", formatVersion);
    record.fields.emplace("manifest", FakeCloudDatabase::AssetBytes{bytes});
    cloud.saveAsAnotherWriter(std::string(ScriptCloudSync::recordName), std::move(record));
}

} // namespace SyncTestSupport
