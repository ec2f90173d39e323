#pragma once

#include "CloudDatabase.h"
#include "FolderCloudStore.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <optional>

// The folder database (FolderCloudStore) for the application: every call runs on
// a worker thread of its own, one at a time, and completes on the main thread.
// A fetched record's assets are copied into a private cache on that thread, so
// the main thread reads only local files, never the shared folder; they stay
// until the next fetch.
// The account is watched: the folder and its account file through the file
// system, and every account answer is compared with the last one, so a change
// made elsewhere is seen too. Account changes are announced only when the account
// really differs from the one seen before; a failed check announces nothing.
class FolderCloudDatabase : public QObject, public CloudDatabase {
    Q_OBJECT

public:
    // `location`: none when no sync location is set up (no account).
    explicit FolderCloudDatabase(std::optional<std::filesystem::path> location, QObject* parent = nullptr);
    FolderCloudDatabase(std::optional<std::filesystem::path> location, FolderCloudStore::Options options,
                        QObject* parent = nullptr);
    // Waits for a call that is running (a save waits at most for its lock).
    ~FolderCloudDatabase() override;

    std::string location() const override;
    void accountStatus(Completion<CloudAccountStatus> done) override;
    void fetchUserRecordName(Completion<std::string> done) override;
    void fetchRecord(std::string recordName, Completion<CloudRecord> done) override;
    void saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done) override;

private:
    // Runs `work` on the worker and `deliver` with its outcome on the main thread.
    template <typename T, typename Work>
    void run(Work work, std::function<void(CloudResult<T>)> deliver);
    void checkAccount();
    void noteAccount(const FolderCloudStore::Account& account);
    void watch();

    std::shared_ptr<const FolderCloudStore> store_;
    QTemporaryDir cache_;
    QThreadPool worker_;
    QFileSystemWatcher watcher_;
    QTimer recheck_;
    std::optional<FolderCloudStore::Account> knownAccount_;
};
