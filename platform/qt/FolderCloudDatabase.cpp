#include "FolderCloudDatabase.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString nativePath(const std::filesystem::path& path)
{
    return QFile::decodeName(path.c_str());
}

} // namespace

FolderCloudDatabase::FolderCloudDatabase(std::optional<std::filesystem::path> location, QObject* parent)
    : FolderCloudDatabase(std::move(location), FolderCloudStore::Options{}, parent)
{
}

FolderCloudDatabase::FolderCloudDatabase(std::optional<std::filesystem::path> location,
                                         FolderCloudStore::Options options, QObject* parent)
    : QObject(parent)
    , store_(std::make_shared<FolderCloudStore>(std::move(location), options))
{
    // One call at a time keeps a fetch from overtaking the save before it.
    worker_.setMaxThreadCount(1);
    recheck_.setSingleShot(true);
    recheck_.setInterval(200);
    connect(&recheck_, &QTimer::timeout, this, &FolderCloudDatabase::checkAccount);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &recheck_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &recheck_, qOverload<>(&QTimer::start));
    watch();
    // Learns the account as it is now, so that only later changes are announced.
    checkAccount();
}

FolderCloudDatabase::~FolderCloudDatabase()
{
    worker_.clear();
    worker_.waitForDone();
}

std::string FolderCloudDatabase::location() const
{
    return store_->location() ? store_->location()->string() : std::string();
}

template <typename T, typename Work>
void FolderCloudDatabase::run(Work work, std::function<void(CloudResult<T>)> deliver)
{
    worker_.start([this, store = store_, work = std::move(work), deliver = std::move(deliver)]() mutable {
        std::optional<CloudResult<T>> outcome;
        try {
            outcome.emplace(work(*store));
        } catch (const CloudError& error) {
            outcome.emplace(error);
        } catch (const std::exception& error) {
            outcome.emplace(CloudError(CloudError::Code::internalError, error.what()));
        }
        // The destructor waits for this job, so `this` is still there to post to;
        // an answer that arrives after the database went is dropped by Qt.
        QMetaObject::invokeMethod(
            this,
            [deliver = std::move(deliver), result = std::move(*outcome)]() mutable { deliver(std::move(result)); },
            Qt::QueuedConnection);
    });
}

void FolderCloudDatabase::accountStatus(Completion<CloudAccountStatus> done)
{
    run<FolderCloudStore::Account>([](const FolderCloudStore& store) { return store.account(); },
                                   [this, done = std::move(done)](CloudResult<FolderCloudStore::Account> result) {
                                       if (!result.ok())
                                           return done(result.error());
                                       FolderCloudStore::Account account = result.take();
                                       noteAccount(account);
                                       done(account.status);
                                   });
}

void FolderCloudDatabase::fetchUserRecordName(Completion<std::string> done)
{
    run<FolderCloudStore::Account>([](const FolderCloudStore& store) { return store.account(); },
                                   [this, done = std::move(done)](CloudResult<FolderCloudStore::Account> result) {
                                       if (!result.ok())
                                           return done(result.error());
                                       FolderCloudStore::Account account = result.take();
                                       noteAccount(account);
                                       if (!account.userRecordName) {
                                           try {
                                               // The store words the missing account.
                                               return done(store_->userRecordName());
                                           } catch (const CloudError& error) {
                                               return done(error);
                                           }
                                       }
                                       done(*account.userRecordName);
                                   });
}

void FolderCloudDatabase::fetchRecord(std::string recordName, Completion<CloudRecord> done)
{
    if (!cache_.isValid()) {
        const std::string why = "No private folder for downloads could be made: " + cache_.errorString().toStdString()
                                + ".";
        run<CloudRecord>(
            [why](const FolderCloudStore&) -> CloudRecord { throw CloudError(CloudError::Code::internalError, why); },
            std::move(done));
        return;
    }
    const std::filesystem::path cache = QFile::encodeName(cache_.path()).toStdString();
    run<CloudRecord>(
        [recordName = std::move(recordName), cache](const FolderCloudStore& store) {
            // The last fetch's copies go; only the worker touches this folder.
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(cache, error))
                std::filesystem::remove(entry.path(), error);
            return store.fetch(recordName, cache);
        },
        std::move(done));
}

void FolderCloudDatabase::saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done)
{
    run<CloudRecord>(
        [record = std::move(record)](const FolderCloudStore& store) { return store.saveIfUnchanged(record); },
        std::move(done));
}

void FolderCloudDatabase::checkAccount()
{
    run<FolderCloudStore::Account>([](const FolderCloudStore& store) { return store.account(); },
                                   [this](CloudResult<FolderCloudStore::Account> result) {
                                       if (result.ok())
                                           noteAccount(result.take());
                                       watch();
                                   });
}

void FolderCloudDatabase::noteAccount(const FolderCloudStore::Account& account)
{
    bool changed = knownAccount_ && *knownAccount_ != account;
    knownAccount_ = account;
    if (changed)
        announceAccountChange();
}

void FolderCloudDatabase::watch()
{
    // A replaced or re-created file drops out of the watch list; add it again.
    if (!store_->location())
        return;
    const QString folder = nativePath(*store_->location());
    const QString account = nativePath(*store_->location() / FolderCloudStore::accountFileName);
    for (const QString& path : {folder, account}) {
        if (QFileInfo::exists(path) && !watcher_.files().contains(path) && !watcher_.directories().contains(path))
            watcher_.addPath(path);
    }
}
