/*
 * Runs update sessions, one at a time. A check fetches the feed and then its signature, verifies
 * the feed with the application's key, and picks the newest release above the running build. It
 * then either asks the driver, or, for scheduled checks with automatic downloads, downloads
 * without showing anything. The archive goes into an owner-only folder beside the application and
 * is checked and unpacked by stageUpdate on a worker thread, then handed to UpdateInstaller.
 * Driver answers pass through hook, which tags them with the session id so stale answers are
 * ignored. stopWork and removeStaging tear down the transfer, worker and folder whenever a session
 * ends or fails.
 */
#include "Updater.h"

#include "Defaults.h"
#include "Preferences.h"
#include "UpdateFetch.h"
#include "UpdateInstaller.h"
#include "UpdateStaging.h"
#include "UpdateUrlPolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <stdlib.h>
#include <unistd.h>

namespace {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double referenceDateOffset = 978307200.0;

// This is strerror's text decoded from the local 8-bit encoding, for messages shown to the user.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// access tests whether entries may be added and removed in the folder, which replacing the bundle
// and creating staging folders beside it need.
bool userMayChange(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// For example, an allowance of 30000 ms, a minimum rate of 100000 bytes/s and a length of 5000000
// give 30000 + 50000 = 80000 ms; the rate floor of 1 avoids a division by zero.
std::chrono::milliseconds downloadTimeLimit(qint64 length, const UpdaterOptions& options)
{
    const qint64 rate = std::max<qint64>(options.downloadMinimumRate, 1);
    const double ms = static_cast<double>(options.downloadAllowance.count())
                      + static_cast<double>(length) * 1000.0 / rate;
    // A timer counts in milliseconds that fit an int.
    return std::chrono::milliseconds(static_cast<qint64>(std::min(ms, static_cast<double>(INT_MAX))));
}

} // namespace

struct Updater::Session {
    // This id is compared by every answer handler, so answers to an ended session do nothing.
    quint64 id = 0;
    bool userInitiated = false;
    // Something of this session has been shown to the user, so its end is too.
    bool visible = false;
    // The stage decides which answers are accepted: checking, found, downloading, extracting,
    // ready and installing, or result after an error or an empty check.
    Stage stage = Stage::checking;
    std::optional<UpdateItem> item;
    // The owner-only folder beside the application holding this session's
    // download; removed when the session ends without handing it to the installer.
    QString stagingFolder;
    // Set from stageUpdate's result once the session is ready; executable is relative to this
    // bundle.
    QString stagedBundle;
    QString executable;
};

Updater::Updater(HostBundle host, UpdateUserDriver& driver, Defaults& defaults, UpdaterOptions options, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , driver_(driver)
    , defaults_(defaults)
    , options_(std::move(options))
    , network_(std::make_unique<QNetworkAccessManager>())
{
    // The host bundle can only turn local feeds on in addition to the options; it never turns them
    // off.
    if (host_.allowsLocalFeeds)
        options_.allowLocalFeeds = true;
    schedule_.setSingleShot(true);
    connect(&schedule_, &QTimer::timeout, this, &Updater::checkForUpdatesInBackground);
    // Without an application instance, runEnds is simply never connected.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &Updater::runEnds);
}

Updater::~Updater()
{
    // The worker is stopped and waited for before its folder is removed.
    stopWork();
    removeStaging();
}

// --- Start and settings ---------------------------------------------------------

bool Updater::start()
{
    // A failed start leaves started_ false, so a later call runs every check again.
    if (started_)
        return true;
    error_ = startFailure();
    if (!error_.isEmpty())
        return false;
    started_ = true;
    // Leftovers are removed only after the checks have confirmed that this user may change the
    // folder.
    clearLeftovers();
    announceCanCheck();
    scheduleAutomaticCheck();
    return true;
}

// The checks run in order and the first failure is reported; on the way they set key_, feedUrl_
// and build_, which later steps rely on.
QString Updater::startFailure()
{
    key_ = host_.publicKeyEntry ? UpdateSigningKey::decode(host_.publicKeyEntry->toStdString()) : std::nullopt;
    if (!key_)
        return QStringLiteral("This build has no valid update signing key.");
    const QString feed = host_.feedUrlEntry.value_or(QString());
    if (feed.isEmpty())
        return QStringLiteral("This build names no update feed.");
    // StrictMode leaves a malformed address invalid rather than corrected, so allows rejects it.
    feedUrl_ = QUrl(feed, QUrl::StrictMode);
    if (!UpdateUrlPolicy::allows(feedUrl_, options_.allowLocalFeeds))
        return QStringLiteral("The update feed address \"%1\" is not an https address.").arg(feed);
    bool whole = false;
    // "12" passes; "12a", "" and "-3" are refused.
    build_ = host_.build.toLongLong(&whole);
    if (!whole || build_ < 0)
        return QStringLiteral("The application's build number \"%1\" is not a whole number.").arg(host_.build);
    const QFileInfo bundle(host_.path);
    const QString folder = bundle.absolutePath();
    if (!bundle.isDir() || !userMayChange(host_.path) || !userMayChange(folder))
        return QStringLiteral("%1 cannot replace itself, because this user may not change the folder %2.")
            .arg(host_.name, folder);
    return {};
}

// Removes hidden folders named ".<folderName>.update-*" beside the application that this user
// owns, except the one an install is still scheduled to use.
void Updater::clearLeftovers()
{
    // Downloads of runs that ended before installing them.
    const QString prefix = QLatin1Char('.') + host_.folderName + QStringLiteral(".update-");
    const auto pending = UpdateInstaller::scheduled();
    const QDir folder = QFileInfo(host_.path).absoluteDir();
    for (const QFileInfo& entry : folder.entryInfoList(
             {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        // Folders of other users are left alone, and the filter above already skips symbolic
        // links.
        if (entry.ownerId() != ::getuid() || (pending && pending->stagingFolder == entry.absoluteFilePath()))
            continue;
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

bool Updater::canCheckForUpdates() const
{
    // No new check can start while a session runs, including one waiting for an answer.
    return started_ && !session_;
}

bool Updater::automaticallyChecksForUpdates() const
{
    return Preferences::updatesAutomaticChecks.read(defaults_);
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    Preferences::updatesAutomaticChecks.write(defaults_, on);
    emit automaticallyChecksForUpdatesChanged(on);
    // Both settings derived from automatic checks are announced again, since they follow it.
    emit allowsAutomaticUpdatesChanged(allowsAutomaticUpdates());
    emit automaticallyDownloadsUpdatesChanged(automaticallyDownloadsUpdates());
    scheduleAutomaticCheck();
}

bool Updater::allowsAutomaticUpdates() const
{
    return automaticallyChecksForUpdates();
}

bool Updater::automaticallyDownloadsUpdates() const
{
    // Automatic downloads count only while automatic checks are on.
    return allowsAutomaticUpdates() && Preferences::updatesAutomaticDownloads.read(defaults_);
}

void Updater::setAutomaticallyDownloadsUpdates(bool on)
{
    Preferences::updatesAutomaticDownloads.write(defaults_, on);
    emit automaticallyDownloadsUpdatesChanged(automaticallyDownloadsUpdates());
}

std::optional<double> Updater::lastUpdateCheckDate() const
{
    const auto date = Preferences::updatesLastCheckDate.read(defaults_);
    // A stored value that is not finite counts as never checked.
    return date && std::isfinite(*date) ? date : std::nullopt;
}

double Updater::now() const
{
    if (options_.now)
        return options_.now();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()
           - referenceDateOffset;
}

void Updater::recordCheck()
{
    Preferences::updatesLastCheckDate.write(defaults_, now());
    emit lastUpdateCheckDateChanged();
}

void Updater::announceCanCheck()
{
    emit canCheckForUpdatesChanged(canCheckForUpdates());
}

void Updater::scheduleAutomaticCheck()
{
    schedule_.stop();
    if (!started_ || session_ || !automaticallyChecksForUpdates())
        return;
    using std::chrono::duration;
    const double shortest = duration<double>(options_.dueCheckDelay).count();
    // Raising the interval to at least the shortest delay keeps the clamp's lower bound at or
    // below its upper bound.
    const double interval = std::max(duration<double>(options_.checkInterval).count(), shortest);
    const double current = now();
    // For example, with an interval of 86400 and a shortest delay of 60, a check 1000 s ago waits
    // 85400 s. Never having checked gives a due time of now, so the wait is 60. A clock set back
    // two days gives 259200, clamped to 86400.
    const double due = lastUpdateCheckDate().value_or(current - interval) + interval;
    // A clock set back must not postpone checks by more than one interval.
    const double wait = std::clamp(due - current, shortest, interval);
    // QTimer::start takes int milliseconds, so very long waits are capped.
    schedule_.start(static_cast<int>(std::min(wait * 1000.0, static_cast<double>(INT_MAX))));
}

// --- Sessions -------------------------------------------------------------------

template <typename... Args>
std::function<void(Args...)> Updater::hook(void (Updater::*handler)(quint64, Args...))
{
    // The flag is shared by every copy of the returned function, so only one call acts.
    auto used = std::make_shared<bool>(false);
    // QPointer lets the function notice that the updater has been destroyed before the driver
    // called.
    QPointer<Updater> self(this);
    // A session must exist when a hook is made; the id ties the answer to it.
    const quint64 session = session_->id;
    return [used, self, handler, session](Args... args) {
        if (*used)
            return;
        *used = true;
        Updater* updater = self.data();
        if (!updater)
            return;
        // Once the run has ended no later turn comes: act now.
        if (updater->ending_) {
            (updater->*handler)(session, args...);
            return;
        }
        // Never inside the driver's own call: the session moves on a later turn.
        QMetaObject::invokeMethod(
            self.data(), [self, handler, session, args...] { (self.data()->*handler)(session, args...); },
            Qt::QueuedConnection);
    };
}

// A user-initiated session is visible at once because the driver is told of the check; a scheduled
// one becomes visible only when something is shown.
void Updater::beginSession(bool userInitiated)
{
    schedule_.stop();
    session_ = std::make_unique<Session>();
    session_->id = ++lastSession_;
    session_->userInitiated = userInitiated;
    session_->visible = userInitiated;
    announceCanCheck();
}

// The driver is told of the end only when it was shown something; after that the next automatic
// check is scheduled.
void Updater::endSession()
{
    if (!session_)
        return;
    stopWork();
    removeStaging();
    // Read before the reset that frees the session.
    const bool shown = session_->visible;
    session_.reset();
    if (shown)
        driver_.dismissUpdateInstallation();
    announceCanCheck();
    scheduleAutomaticCheck();
}

// An invisible session ends quietly; a visible one stays in result until acknowledged, so no new
// check starts before then.
void Updater::fail(const QString& description)
{
    stopWork();
    removeStaging();
    if (!session_->visible) {
        endSession();
        return;
    }
    session_->stage = Stage::result;
    driver_.showUpdaterError(UpdateError{UpdateError::Kind::failed, description}, hook(&Updater::acknowledge));
}

void Updater::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    beginSession(true);
    driver_.showUserInitiatedUpdateCheck(hook(&Updater::cancel));
    fetchFeed();
}

void Updater::checkForUpdatesInBackground()
{
    // A busy updater only schedules the timer again.
    if (!canCheckForUpdates()) {
        scheduleAutomaticCheck();
        return;
    }
    beginSession(false);
    fetchFeed();
}

void Updater::fetchFeed()
{
    fetch_ = std::make_unique<UpdateFetch>(*network_, feedUrl_, options_.allowLocalFeeds);
    fetch_->setTimeLimit(options_.feedTimeLimit);
    // Queued, so the handler runs on a later turn, outside the fetch's own signal.
    connect(fetch_.get(), &UpdateFetch::finished, this, &Updater::feedFetched, Qt::QueuedConnection);
    fetch_->toMemory(UpdateFeed::maxFeedBytes);
}

void Updater::feedFetched()
{
    // A late report of a transfer that was already stopped finds none, or an
    // unfinished one; at the end of the run the session ends with it.
    if (!fetch_ || !fetch_->isFinished() || ending_)
        return;
    const std::unique_ptr<UpdateFetch> done = std::move(fetch_);
    if (!done->error().isEmpty()) {
        // A failed fetch still counts as a check, so the next scheduled try waits a full interval.
        recordCheck();
        if (done->exceededLimit())
            fail(QStringLiteral("The update feed is larger than 1 MB."));
        else
            fail(QStringLiteral("Could not download the update feed: %1.").arg(done->error()));
        return;
    }
    // The feed is kept until its signature arrives.
    feedBytes_ = done->data();
    fetch_ = std::make_unique<UpdateFetch>(*network_, UpdateFeed::signatureUrl(feedUrl_), options_.allowLocalFeeds);
    fetch_->setTimeLimit(options_.feedTimeLimit);
    connect(fetch_.get(), &UpdateFetch::finished, this, &Updater::signatureFetched, Qt::QueuedConnection);
    fetch_->toMemory(UpdateFeed::maxSignatureFileBytes);
}

void Updater::signatureFetched()
{
    if (!fetch_ || !fetch_->isFinished() || ending_)
        return;
    const std::unique_ptr<UpdateFetch> done = std::move(fetch_);
    // Taking the bytes empties feedBytes_, so the feed is not held past this step.
    const QByteArray feed = std::exchange(feedBytes_, QByteArray());
    recordCheck();
    if (!done->error().isEmpty()) {
        fail(QStringLiteral("Could not download the update feed's signature: %1.").arg(done->error()));
        return;
    }
    // Nothing of the feed is read before its signature holds.
    const auto signature = UpdateFeed::signatureFromFile(done->data());
    if (!signature || !key_->verify(feed, *signature)) {
        fail(QStringLiteral("The update feed's signature is not valid."));
        return;
    }
    auto parsed = UpdateFeed::parse(feed, feedUrl_);
    if (const auto* error = std::get_if<QString>(&parsed)) {
        fail(*error);
        return;
    }
    const auto found = UpdateFeed::newest(std::get<std::vector<UpdateItem>>(parsed), build_);
    if (!found) {
        // A scheduled check that finds nothing ends without telling the driver.
        if (!session_->visible) {
            endSession();
            return;
        }
        session_->stage = Stage::result;
        driver_.showUpdateNotFound(
            UpdateError{
                UpdateError::Kind::noUpdate,
                QStringLiteral("%1 %2 is currently the newest version available.").arg(host_.name, host_.version)},
            hook(&Updater::acknowledge));
        return;
    }
    offer(*found);
}

void Updater::offer(const UpdateItem& item)
{
    session_->item = item;
    session_->stage = Stage::found;
    // Only a scheduled check with automatic downloads on, for a release that has an archive,
    // downloads without asking.
    if (!session_->userInitiated && automaticallyDownloadsUpdates() && !item.informationOnly()) {
        // The same build already handed to the installer is not downloaded again.
        if (scheduledBuild_ == item.build && UpdateInstaller::scheduled()) {
            // Already downloaded and waiting for the end of the run.
            endSession();
            return;
        }
        download();
        return;
    }
    session_->visible = true;
    driver_.showUpdateFound(item, UpdateState{session_->userInitiated}, hook(&Updater::answerFound));
}

void Updater::answerFound(quint64 session, UpdateChoice choice)
{
    // Replies for another session, a later stage, or arriving once the run is ending do nothing.
    if (!session_ || session_->id != session || session_->stage != Stage::found || ending_)
        return;
    if (choice == UpdateChoice::install && !session_->item->informationOnly())
        download();
    else
        endSession();
}

void Updater::download()
{
    session_->stage = Stage::downloading;
    const QString folder = QFileInfo(host_.path).absolutePath();
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.") + host_.folderName
                                           + QStringLiteral(".update-XXXXXX"));
    // mkdtemp makes the folder owner-only, beside the application and so on its
    // file system, where the install can rename it into place.
    if (!::mkdtemp(pattern.data())) {
        fail(QStringLiteral("Could not prepare a folder for the update: %1").arg(systemError(errno)));
        return;
    }
    // Recorded right after creation, so any failure from here on removes the folder through
    // removeStaging.
    session_->stagingFolder = QFile::decodeName(pattern);
    download_ = std::make_unique<QFile>(session_->stagingFolder + QStringLiteral("/update.archive"));
    // NewOnly refuses a file that already exists.
    if (!download_->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        fail(QStringLiteral("Could not prepare a folder for the update: %1").arg(download_->errorString()));
        return;
    }
    if (session_->visible) {
        driver_.showDownloadInitiated(hook(&Updater::cancel));
        driver_.showDownloadDidReceiveExpectedContentLength(session_->item->length);
    }
    fetch_ = std::make_unique<UpdateFetch>(*network_, session_->item->archiveUrl, options_.allowLocalFeeds);
    // The time limit grows with the announced length, following downloadTimeLimit.
    fetch_->setTimeLimit(downloadTimeLimit(session_->item->length, options_));
    // Progress is reported only while the session is still visible.
    connect(fetch_.get(), &UpdateFetch::received, this, [this](qint64 bytes) {
        if (session_ && session_->visible)
            driver_.showDownloadDidReceiveData(bytes);
    });
    connect(fetch_.get(), &UpdateFetch::finished, this, &Updater::downloaded, Qt::QueuedConnection);
    fetch_->toFile(*download_, session_->item->length);
}

void Updater::downloaded()
{
    if (!fetch_ || !fetch_->isFinished() || ending_)
        return;
    const std::unique_ptr<UpdateFetch> done = std::move(fetch_);
    const QString archivePath = download_->fileName();
    // Closing the file before staging, which reads it again by path.
    download_.reset();
    if (!done->error().isEmpty()) {
        fail(QStringLiteral("Could not download the update: %1.").arg(done->error()));
        return;
    }
    session_->stage = Stage::extracting;
    if (session_->visible)
        driver_.showExtractionStarted();

    UpdateStagingRequest request;
    request.archivePath = archivePath;
    request.folder = session_->stagingFolder;
    request.topLevel = host_.folderName;
    request.signature = session_->item->signature;
    request.key = *key_;
    request.identifier = host_.identifier;
    request.version = session_->item->version;
    request.build = session_->item->build;
    request.limits = options_.unpackLimits;
    auto result = std::make_shared<UpdateStagingResult>();
    // Each worker gets a fresh stop flag; stopWork sets it, and stageUpdate polls it.
    stopWorker_ = std::make_shared<std::atomic<bool>>(false);
    // The request is copied into the thread, and the result is shared so both sides hold it
    // however the thread ends.
    worker_ = QThread::create([request, result, stop = stopWorker_] { *result = stageUpdate(request, *stop); });
    // This runs on the updater's thread; worker_ is cleared so stopWork does not wait on a
    // finished thread.
    connect(worker_, &QThread::finished, this, [this, result] {
        if (worker_) {
            worker_->deleteLater();
            worker_ = nullptr;
        }
        staged(*result);
    });
    worker_->start();
}

void Updater::staged(const UpdateStagingResult& result)
{
    // A result for a session that has ended, moved on, or arrives while the run is ending is
    // ignored.
    if (!session_ || session_->stage != Stage::extracting || ending_)
        return;
    if (!result.error.isEmpty()) {
        fail(result.error);
        return;
    }
    session_->stage = Stage::ready;
    session_->stagedBundle = result.bundlePath;
    session_->executable = result.executable;
    if (!session_->visible) {
        // An automatic download is installed when the run ends, without a relaunch.
        handOverToInstaller(false);
        endSession();
        return;
    }
    driver_.showReadyToInstallAndRelaunch(hook(&Updater::answerReady));
}

void Updater::handOverToInstaller(bool relaunch)
{
    // Only one install is kept scheduled: a different earlier download is removed before it is
    // replaced.
    if (const auto earlier = UpdateInstaller::scheduled(); earlier && earlier->stagingFolder != session_->stagingFolder)
        QDir(earlier->stagingFolder).removeRecursively();
    UpdateInstaller::schedule(
        {host_.path, session_->stagedBundle, session_->stagingFolder, session_->executable, relaunch});
    // Lets a later scheduled check skip a build that is already waiting.
    scheduledBuild_ = session_->item->build;
    // The folder now belongs to the install.
    session_->stagingFolder.clear();
}

void Updater::answerReady(quint64 session, UpdateChoice choice)
{
    // Unlike the other handlers, this one does not stop at ending_, so an install answer delivered
    // during runEnds still schedules the install.
    if (!session_ || session_->id != session || session_->stage != Stage::ready)
        return;
    if (choice != UpdateChoice::install) {
        endSession();
        return;
    }
    session_->stage = Stage::installing;
    handOverToInstaller(true);
    // Once the run is ending the application is already quitting, so neither the driver nor a new
    // quit is needed.
    if (ending_)
        return;
    driver_.showInstallingUpdate();
    // The application's own quit: everything is saved and every window closes
    // as on Quit; the install follows once the run is over.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void Updater::cancel(quint64 session)
{
    // Cancelling is accepted only while checking or downloading, the stages whose driver calls
    // hand out a cancellation.
    if (!session_ || session_->id != session
        || (session_->stage != Stage::checking && session_->stage != Stage::downloading))
        return;
    endSession();
}

void Updater::acknowledge(quint64 session)
{
    // Only a session showing an error or "nothing newer" ends on acknowledgement.
    if (!session_ || session_->id != session || session_->stage != Stage::result)
        return;
    endSession();
}

void Updater::runEnds()
{
    // Set before the posted answers are delivered, so hook acts on the spot and every handler
    // except answerReady ignores them.
    ending_ = true;
    schedule_.stop();
    // An answer given just before the end is still waiting for its turn; only
    // an install among them does anything now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Updater::stopWork()
{
    // Destroying the fetch ends its transfer; resetting download_ closes the partial file.
    fetch_.reset();
    download_.reset();
    if (worker_) {
        // The flag is set before waiting, so stageUpdate stops at its next read rather than
        // finishing the whole archive.
        stopWorker_->store(true);
        // Disconnected first, so the finished handler never reports a result for a session that is
        // ending.
        worker_->disconnect(this);
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
}

void Updater::removeStaging()
{
    // A cleared stagingFolder belongs to the installer and is left in place.
    if (session_ && !session_->stagingFolder.isEmpty()) {
        QDir(session_->stagingFolder).removeRecursively();
        session_->stagingFolder.clear();
    }
}
