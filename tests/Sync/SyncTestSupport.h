#pragma once

// A computer's side of the sync for tests: a library store, a sync folder and a
// sync controller over a cloud database the test holds, all in a temporary folder.

#include "CloudDatabase.h"
#include "FakeCloudDatabase.h"
#include "ManualSyncTimer.h"
#include "Script.h"
#include "ScriptCloudSync.h"
#include "ScriptContext.h"

#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace SyncTestSupport {

constexpr int generousMs = 60000;

// Hands every call to another database the test keeps, so several controllers
// (or one that is restarted) share it. `beforeAnswer` runs before each answer
// is passed on: the place for a test to act while a call is under way.
class ForwardingCloudDatabase : public CloudDatabase {
public:
    explicit ForwardingCloudDatabase(CloudDatabase& target);
    std::string location() const override { return target_.location(); }
    void accountStatus(Completion<CloudAccountStatus> done) override;
    void fetchUserRecordName(Completion<std::string> done) override;
    void fetchRecord(std::string recordName, Completion<CloudRecord> done) override;
    void saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done) override;

    std::function<void(const char* call)> beforeAnswer;

private:
    template <typename T>
    Completion<T> relay(const char* call, Completion<T> done);
    CloudDatabase& target_;
    AccountObservation observation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SyncSide {
public:
    struct Options {
        bool provisioned = true;
        bool active = true;
        // The folder that stands for Application Support/Quillory/ScriptSync.
        std::function<void(const std::filesystem::path& folder)> prepareFolder{};
        // The library store, made and closed again, before the side opens it.
        std::function<void(const std::filesystem::path& store)> prepareStore{};
        // The ids given to recovered copies and exports; random when empty.
        std::function<ScriptId()> newId{};
    };

    explicit SyncSide(CloudDatabase& cloud);
    SyncSide(CloudDatabase& cloud, Options options);
    ~SyncSide();

    ScriptContext& context() { return store_->mainContext(); }
    ScriptCloudSync& sync() { return *sync_; }
    ManualSyncTimer& timer() { return *timer_; }
    ForwardingCloudDatabase& cloud() { return *forwarding_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path checkpointFile() const { return folder_ / "checkpoint-v1.json"; }

    // Makes a new controller over the same store and folder, as a restart does.
    void restart();
    void setActive(bool active) { active_ = active; }
    void setPhaseHook(std::function<void(ScriptCloudSync::Phase)> hook);

    // Adds a script and saves.
    Script* add(const QString& title, const QString& body);
    // The script with that title; null when none or several.
    Script* find(const QString& title);
    // Changes a script's body (and its modified date), unsaved.
    void edit(const QString& title, const QString& body);
    // title → body of every script, Recently Deleted included.
    std::multimap<QString, QString> library();

    // Runs the operation's task to its end.
    void run(const SyncTaskHandle& handle);
    void enable();
    void syncNow();
    // Another computer's news: joins the sync, takes the library, then edits
    // `title` and sends the edit.
    void joinAndSendEdit(const QString& title, const QString& body);
    // The files of the sync folder whose names start with `prefix`.
    int countFiles(const std::string& prefix) const;

private:
    void makeController();

    CloudDatabase& target_;
    Options options_;
    QTemporaryDir directory_;
    std::filesystem::path folder_;
    std::unique_ptr<ScriptContainer> store_;
    std::shared_ptr<ManualSyncTimer> timer_ = std::make_shared<ManualSyncTimer>();
    std::unique_ptr<ScriptCloudSync> sync_;
    ForwardingCloudDatabase* forwarding_ = nullptr;
    std::function<void(ScriptCloudSync::Phase)> phaseHook_;
    bool active_ = true;
    double clock_ = 700'000'000.0;
};

// The cloud manifest the fake holds, decoded; empty without a record.
ScriptSyncEntryMap cloudEntries(const FakeCloudDatabase& cloud);
// Puts a manifest into the fake as another computer would.
void putCloudManifest(FakeCloudDatabase& cloud, const std::string& bytes, std::int64_t formatVersion = 1);

} // namespace SyncTestSupport
