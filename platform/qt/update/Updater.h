#pragma once

#include "HostBundle.h"
#include "UpdateArchive.h"
#include "UpdateFeed.h"
#include "UpdateSigningKey.h"
#include "UpdateUserDriver.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Defaults;
class QFile;
class QNetworkAccessManager;
class QThread;
class UpdateFetch;
struct UpdateStagingResult;

struct UpdaterOptions {
    // Also accept file: feeds and http on the loopback interface: for tests, and
    // for an application folder whose Info.plist allows it.
    bool allowLocalFeeds = false;
    // How often automatic checks run.
    std::chrono::milliseconds checkInterval = std::chrono::hours(24);
    // The shortest wait before an automatic check that is already due, so that
    // start-up, or switching checks on, is not slowed by the network.
    std::chrono::milliseconds dueCheckDelay = std::chrono::minutes(1);
    // The wall clock as seconds since 2001-01-01 UTC; the system clock when empty.
    std::function<double()> now;
    // How long the feed, and then its signature, may each take to arrive from
    // start to end, however steadily the bytes trickle: a check that hangs
    // holds up every later one.
    std::chrono::milliseconds feedTimeLimit = std::chrono::seconds(60);
    // An archive's download may take this long, plus the time its announced
    // length takes at downloadMinimumRate (a 100 MB release gets about 104 minutes).
    std::chrono::milliseconds downloadAllowance = std::chrono::minutes(2);
    qint64 downloadMinimumRate = 16 * 1024;
    // How much an archive may unpack to.
    UpdateArchive::Limits unpackLimits;
};

// The software updater of an application folder: checks the signed feed,
// downloads, verifies and unpacks the newest release, and has it installed when
// the application quits. Tells its driver every step of a session; keeps its
// settings in the user defaults. Main thread only.
//
// Accepting a ready update asks the application to quit. An install chosen as
// the run ends by other means (Quit, a termination signal), while the answer is
// still on its way, is carried out all the same.
//
// Each property announces every time it is set, changed or not; a change of
// automatic checks also announces allows-automatic-updates and automatic
// downloads, which depend on it.
class Updater : public QObject {
    Q_OBJECT

public:
    Updater(HostBundle host, UpdateUserDriver& driver, Defaults& defaults, UpdaterOptions options = {},
            QObject* parent = nullptr);
    ~Updater() override;

    // Checks that this application can update itself (a valid signing key, an
    // allowed feed address, a whole build number, a folder this user may
    // replace), clears what earlier runs left beside it and begins the schedule
    // of automatic checks. False, with errorString(), when it cannot.
    bool start();
    bool isStarted() const { return started_; }
    QString errorString() const { return error_; }

    // Started and no session running.
    bool canCheckForUpdates() const;
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    // True exactly while automatic checks are on.
    bool allowsAutomaticUpdates() const;
    // The stored setting, read as false while automatic updates are not allowed.
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);
    // Seconds since 2001-01-01 UTC of the end of the last check; none before one.
    std::optional<double> lastUpdateCheckDate() const;

    // A check the user asked for; the driver shows its progress and result. Does
    // nothing unless canCheckForUpdates().
    void checkForUpdates();
    // A scheduled check: silent unless it finds an update; with automatic
    // downloads on, that update is downloaded and installed at quit without a
    // word. Does nothing unless canCheckForUpdates().
    void checkForUpdatesInBackground();

    const HostBundle& host() const { return host_; }
    QUrl feedUrl() const { return feedUrl_; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void automaticallyChecksForUpdatesChanged(bool on);
    void allowsAutomaticUpdatesChanged(bool allowed);
    void automaticallyDownloadsUpdatesChanged(bool on);
    void lastUpdateCheckDateChanged();

private:
    // Where a session stands; `result` is an error or no-update result awaiting
    // its acknowledgement.
    enum class Stage { checking, found, downloading, extracting, ready, installing, result };
    struct Session;

    QString startFailure();
    void clearLeftovers();
    void scheduleAutomaticCheck();
    void announceCanCheck();
    double now() const;
    void recordCheck();

    void beginSession(bool userInitiated);
    void endSession();
    void fail(const QString& description);
    template <typename... Args>
    std::function<void(Args...)> hook(void (Updater::*handler)(quint64, Args...));

    void fetchFeed();
    void feedFetched();
    void signatureFetched();
    void offer(const UpdateItem& item);
    void answerFound(quint64 session, UpdateChoice choice);
    void download();
    void downloaded();
    void staged(const UpdateStagingResult& result);
    void handOverToInstaller(bool relaunch);
    void answerReady(quint64 session, UpdateChoice choice);
    void cancel(quint64 session);
    void acknowledge(quint64 session);
    void runEnds();
    void stopWork();
    void removeStaging();

    HostBundle host_;
    UpdateUserDriver& driver_;
    Defaults& defaults_;
    UpdaterOptions options_;
    std::optional<UpdateSigningKey> key_;
    QUrl feedUrl_;
    qint64 build_ = 0;
    bool started_ = false;
    // The application's event loop has ended: no later turn will come.
    bool ending_ = false;
    QString error_;

    std::unique_ptr<QNetworkAccessManager> network_;
    QTimer schedule_;
    std::unique_ptr<Session> session_;
    quint64 lastSession_ = 0;
    std::unique_ptr<UpdateFetch> fetch_;
    std::unique_ptr<QFile> download_;
    QThread* worker_ = nullptr;
    std::shared_ptr<std::atomic<bool>> stopWorker_;
    QByteArray feedBytes_;
    // The build handed to the installer for the end of the run, 0 when none.
    qint64 scheduledBuild_ = 0;
};
