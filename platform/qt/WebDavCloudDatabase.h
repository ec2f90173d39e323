#pragma once

#include "CloudDatabase.h"
#include "SyncCredentials.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

// The cloud database on a WebDAV server (Apache mod_dav, lighttpd mod_webdav,
// rclone serve webdav, any server that can guard a save as below), for
// computers that share no folder. One collection holds
//   quillory-account.json   the account: {"format":1,"userRecordName":…}
//   <record name>.json      a record: its type, fields and change tag
//   assets/<SHA-256>        the assets, named by the hash of their bytes
// The change tag is a random tag inside the record; a save re-reads the record's
// bytes and compares the tag. What keeps a second writer out meanwhile is the
// server's own guard: either its exclusive locks work (a short lock on the
// record; the write carries the lock token), or it serves ETags and its PUT
// honours If-Match and If-None-Match (the write names the ETag it read, or
// If-None-Match: * for a new record). A server with neither is refused, at
// set-up and on every fetch, with a sentence that says what it lacks. The check
// writes a scratch resource of its own and runs again whenever the server's
// answer to OPTIONS changes.
// An empty record is no record: RFC 4918 servers make one when a missing record
// is locked, and a save that fails under such a lock removes it again.
// A record is read whole on every fetch (ETags can repeat); an asset is
// downloaded only when this database does not hold its bytes already.
//
// Requests go out with the user name and password of the credentials file, read
// and checked before every call; they never appear in a URL, a message or a log.
// TLS is verified, plain http is allowed only to this computer, and only
// redirects to the same server are followed.
//
// Failures are CloudErrors naming the server: 401/403 notAuthenticated; 404
// unknownItem; 412 and 423 on the record serverRecordChanged; refused
// connections networkUnavailable; 5xx serviceUnavailable; an answer that stops
// coming (inactivity) or a connection dropped after a request was sent
// networkFailure. Damaged records, identities and assets, and a server that
// cannot guard a save, are internalError, and nothing of them is handed on. No
// request is repeated.
class WebDavCloudDatabase : public QObject, public CloudDatabase {
    Q_OBJECT

public:
    struct Options {
        // An answer that sends nothing for this long has failed.
        std::chrono::milliseconds inactivityTimeout{30000};
        // The largest asset downloaded; a download stops one byte past it.
        qint64 assetLimit = 20971520;
        // How long a save without a lock waits for the server's ETag of the
        // record to become strong (Apache's is weak for about a second after a
        // change, and a weak tag never satisfies If-Match).
        std::chrono::milliseconds strongTagWait{4000};
        // The lifetime asked for a record lock.
        std::chrono::seconds lockTimeout{30};
        // Unreferenced assets older than this are removed after a save.
        std::chrono::seconds assetRetention{24 * 3600};
    };

    static constexpr const char* accountFileName = "quillory-account.json";

    WebDavCloudDatabase(QUrl collection, std::filesystem::path credentialsFile, QObject* parent = nullptr);
    WebDavCloudDatabase(QUrl collection, std::filesystem::path credentialsFile, Options options,
                        QObject* parent = nullptr);
    ~WebDavCloudDatabase() override;

    std::string location() const override;
    void accountStatus(Completion<CloudAccountStatus> done) override;
    void fetchUserRecordName(Completion<std::string> done) override;
    void fetchRecord(std::string recordName, Completion<CloudRecord> done) override;
    void saveRecordIfUnchanged(CloudRecord record, Completion<CloudRecord> done) override;

    // Why `address` cannot be a sync location (not http or https, a user name or
    // password in it, plain http to another computer, a query or fragment); empty
    // when it can.
    static QString problemWith(const QUrl& address);
    // The collection's address as used: a path that ends in "/".
    static QUrl normalised(QUrl address);

    // Makes `collection` a sync location with these credentials: creates the
    // collection and its assets collection where missing, and writes a new
    // account there or joins the one there. A collection that holds anything
    // else is refused, and so is a server that cannot guard a save (a
    // collection made for it is removed again). `done` gets the user record name.
    static void setUp(const QUrl& collection, const SyncCredentials& credentials, Completion<std::string> done,
                      Options options);

    // Requests sent so far, by method (a test and benchmark seam).
    int requestCount(const QByteArray& method) const { return requestCounts_.value(method); }
    int requestCount() const;

private:
    struct Response;
    struct Request;
    struct SaveState;
    struct AssetRef;
    struct GuardProbe;

    // How the server keeps a second writer out while a save checks and writes.
    enum class Guard { lock, conditionalWrite };
    using GuardCompletion = std::function<void(CloudResult<Guard>)>;
    // What the last check of the server found, and the OPTIONS answer it was for.
    struct GuardCheck {
        QByteArray serverAnswer;
        std::optional<Guard> guard;
        // Without a guard: what the server lacks.
        QString missing;
    };

    // A database for --sync-setup: the credentials given, not read from a file.
    WebDavCloudDatabase(QUrl collection, SyncCredentials credentials, Options options);
    void runSetUp(Completion<std::string> done);
    void joinOrCreateAccount(Completion<std::string> done, int attempts);

    using Answer = std::function<void(Response)>;
    void send(Request request, Answer answer);
    QUrl urlOf(const QString& relative) const;
    CloudError errorFor(const Response& response, const QString& what) const;
    CloudError damaged(const QString& what) const;
    // Loads the credentials, or fails `done` with why they cannot be used.
    template <typename T>
    bool haveCredentials(const Completion<T>& done);
    template <typename T>
    void failLater(const Completion<T>& done, CloudError error);

    void checkAccount(std::function<void(CloudResult<std::optional<std::string>>)> done);
    void noteAccount(const std::optional<std::string>& userRecordName);
    void fetchRecordBytes(const std::string& recordName, Completion<CloudRecord> done);
    void fetchAssets(std::shared_ptr<CloudRecord> record, std::shared_ptr<std::vector<AssetRef>> missing,
                     Completion<CloudRecord> done);
    void saveAssets(std::shared_ptr<SaveState> state);
    // Asks OPTIONS; checks the server again when its answer is new.
    void checkGuard(GuardCompletion done);
    void probeLock(std::shared_ptr<GuardProbe> probe);
    void probeConditions(std::shared_ptr<GuardProbe> probe);
    void probePreconditions(std::shared_ptr<GuardProbe> probe, bool servesETags);
    void endProbe(std::shared_ptr<GuardProbe> probe, std::optional<CloudError> failure);
    CloudError unguarded(const QString& missing) const;
    void lockRecord(std::shared_ptr<SaveState> state);
    void checkRecord(std::shared_ptr<SaveState> state);
    void putRecord(std::shared_ptr<SaveState> state, std::optional<std::pair<QByteArray, QByteArray>> precondition);
    void endSave(std::shared_ptr<SaveState> state, CloudResult<CloudRecord> result);
    void removeOldAssets(QSet<QByteArray> referenced);
    QString cachedAsset(const QByteArray& hash) const;
    // Decodes a record; throws CloudError for anything damaged.
    CloudRecord decodeRecord(const QByteArray& bytes, const std::string& recordName,
                             std::vector<AssetRef>& assets) const;

    QUrl collection_;
    std::filesystem::path credentialsFile_;
    Options options_;
    QString problem_;
    std::optional<SyncCredentials> credentials_;
    QNetworkAccessManager network_;
    QTemporaryDir cache_;
    QHash<QByteArray, int> requestCounts_;

    // The last check of the server.
    std::optional<GuardCheck> guard_;
    // The account last seen, its file's ETag, and when it was checked.
    std::optional<std::optional<std::string>> knownAccount_;
    QByteArray accountTag_;
    std::optional<std::chrono::steady_clock::time_point> accountCheckedAt_;
    // Assets known to be on the server.
    QSet<QByteArray> uploaded_;
};
