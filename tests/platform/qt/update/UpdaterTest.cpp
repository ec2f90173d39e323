// The updater against a feed on the loopback interface and a driver that
// records what it is told: finding nothing newer, installing 2.0 into a
// temporary application folder, every kind of hostile or broken feed and
// archive, information-only releases, cancelling, the one-shot answers, the
// settings and the scheduled checks, and the reasons it refuses to start.
#include "Updater.h"

#include "Defaults.h"
#include "UpdateFeed.h"
#include "UpdateInstaller.h"
#include "UpdateSettingsKeys.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace UpdateTest;

constexpr int waitMs = 30000;

// Far below the real limits, so that breaking them costs a test little.
const UpdateArchive::Limits testUnpackLimits{2'000'000, 100};

// Runs the application's event loop until the application quits; 1 when it
// did not within waitMs.
int runUntilQuit()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(waitMs);
    return QCoreApplication::exec();
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(config_.isValid());
        info_.version = QStringLiteral("1.0");
        info_.build = QStringLiteral("1");
        info_.publicKey = keys_.publicText();
        info_.feedUrl = server_.url(QStringLiteral("/feed.json")).toString();
    }
    void TearDown() override
    {
        updater_.reset();
        UpdateInstaller::unschedule();
    }

    Updater& start(UpdaterOptions options = {})
    {
        bundle_ = writeBundle(root_.path(), info_);
        options.allowLocalFeeds = true;
        options.unpackLimits = testUnpackLimits;
        if (!options.now)
            options.now = [] { return 750000000.0; };
        updater_ = std::make_unique<Updater>(HostBundle::at(bundle_), driver_, defaults_, options);
        EXPECT_TRUE(updater_->start()) << updater_->errorString().toStdString();
        return *updater_;
    }

    // Signs `items` into the feed with `signer` and serves both.
    void publish(const std::vector<UpdateItem>& items, const SigningKeys* signer = nullptr)
    {
        nlohmann::json list = nlohmann::json::array();
        for (const UpdateItem& item : items)
            list.push_back(UpdateFeed::toJson(item));
        publishFeed(QByteArray::fromStdString(nlohmann::json{{"items", list}}.dump()), signer);
    }
    void publishFeed(const QByteArray& feed, const SigningKeys* signer = nullptr)
    {
        serveFeed(server_, signer ? *signer : keys_, feed);
    }

    // A release of version/build whose archive holds `entries` (the whole
    // bundle of that version when empty), served at /<version>.zip.
    UpdateItem release(const QString& version, qint64 build, std::vector<ArchiveEntry> entries = {})
    {
        BundleInfo next = info_;
        next.version = version;
        next.build = QString::number(build);
        return serveArchive(version, build, writeArchive(entries.empty() ? bundleEntries(next) : entries));
    }

    // `archive` as the release version/build, signed and served at /<version>.zip.
    UpdateItem serveArchive(const QString& version, qint64 build, const QByteArray& archive)
    {
        UpdateItem item = serveRelease(server_, keys_, version, build, archive);
        item.notes = QStringLiteral("What is new in %1.").arg(version);
        return item;
    }

    bool waitForEvent(const QString& event)
    {
        return QTest::qWaitFor([&] { return driver_.events.contains(event); }, waitMs);
    }
    bool waitUntilIdle()
    {
        return QTest::qWaitFor([&] { return updater_->canCheckForUpdates(); }, waitMs);
    }
    QStringList besideTheBundle() const
    {
        return QDir(root_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir root_;
    QTemporaryDir config_;
    Defaults defaults_{config_.filePath(QStringLiteral("defaults.json"))};
    SigningKeys keys_ = SigningKeys::generate();
    LocalFeedServer server_;
    RecordingDriver driver_;
    BundleInfo info_;
    QString bundle_;
    std::unique_ptr<Updater> updater_;
};

TEST_F(UpdaterTest, NothingNewerEndsWithTheNewestVersionSentence)
{
    info_.version = QStringLiteral("1.3");
    info_.build = QStringLiteral("3");
    Updater& updater = start();
    // An older release and this one: a downgrade is never offered.
    publish({release(QStringLiteral("1.2"), 2), release(QStringLiteral("1.3"), 3)});
    QSignalSpy canCheck(&updater, &Updater::canCheckForUpdatesChanged);
    ASSERT_TRUE(updater.canCheckForUpdates());

    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(waitForEvent(QStringLiteral("not-found")));
    EXPECT_EQ(driver_.error->kind, UpdateError::Kind::noUpdate);
    EXPECT_EQ(driver_.error->description, QStringLiteral("Quillory 1.3 is currently the newest version available."));
    EXPECT_EQ(updater.lastUpdateCheckDate(), 750000000.0);
    EXPECT_FALSE(updater.canCheckForUpdates());

    driver_.acknowledgement();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(driver_.events,
              (QStringList{QStringLiteral("check"), QStringLiteral("not-found"), QStringLiteral("dismiss")}));
    EXPECT_EQ(server_.requests(), (QStringList{QStringLiteral("/feed.json"), QStringLiteral("/feed.json.sig")}));
    ASSERT_EQ(canCheck.size(), 2);
    EXPECT_EQ(canCheck[0][0].toBool(), false);
    EXPECT_EQ(canCheck[1][0].toBool(), true);
}

TEST_F(UpdaterTest, Version2IsDownloadedCheckedAndInstalledIntoTheApplicationFolder)
{
    Updater& updater = start();
    const UpdateItem two = release(QStringLiteral("2.0"), 2);
    publish({release(QStringLiteral("1.5"), 1), two});

    updater.checkForUpdates();
    ASSERT_TRUE(waitForEvent(QStringLiteral("found")));
    EXPECT_EQ(driver_.update->version, QStringLiteral("2.0"));
    EXPECT_EQ(driver_.update->notes, QStringLiteral("What is new in 2.0."));
    EXPECT_TRUE(driver_.state->userInitiated);
    driver_.foundReply(UpdateChoice::install);

    ASSERT_TRUE(waitForEvent(QStringLiteral("ready")));
    EXPECT_EQ(driver_.events, (QStringList{QStringLiteral("check"), QStringLiteral("found"), QStringLiteral("download"),
                                           QStringLiteral("extract"), QStringLiteral("ready")}));
    EXPECT_EQ(driver_.expectedLength, two.length);
    EXPECT_EQ(driver_.received, two.length);
    // Staged beside the application, owner-only; the application is untouched.
    const QStringList beside = besideTheBundle();
    ASSERT_EQ(beside.size(), 2);
    const QString staging = root_.filePath(beside.filter(QStringLiteral(".update-")).value(0));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(staging).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(HostBundle::at(bundle_).version, QStringLiteral("1.0"));
    EXPECT_FALSE(UpdateInstaller::scheduled().has_value());

    // Accepting quits the application for real: its event loop ends.
    QTimer::singleShot(0, [&] { driver_.readyReply(UpdateChoice::install); });
    ASSERT_EQ(runUntilQuit(), 0);
    EXPECT_EQ(driver_.events.last(), QStringLiteral("installing"));
    EXPECT_FALSE(updater.canCheckForUpdates());
    const auto plan = UpdateInstaller::scheduled();
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->relaunch);

    // What main() does once the run has ended.
    updater_.reset();
    EXPECT_EQ(UpdateInstaller::installScheduled(), QString());
    const HostBundle installed = HostBundle::at(bundle_);
    EXPECT_EQ(installed.version, QStringLiteral("2.0"));
    EXPECT_EQ(installed.build, QStringLiteral("2"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return readFile(root_.filePath(QStringLiteral("launched-2.0"))) == "started"; }, waitMs));
    EXPECT_EQ(besideTheBundle(), (QStringList{QStringLiteral("launched-2.0"), QStringLiteral("Quillory.app")}));
}

// A hostile or broken feed or archive: an error with a clear sentence, nothing
// staged, the application untouched and nothing to install.
class BadUpdateTest;

struct BadUpdate {
    const char* name;
    std::function<void(BadUpdateTest&)> publish;
    QString message;
};

void PrintTo(const BadUpdate& c, std::ostream* os)
{
    *os << c.name;
}

class BadUpdateTest : public UpdaterTest, public ::testing::WithParamInterface<BadUpdate> {
public:
    using UpdaterTest::publish;
    using UpdaterTest::publishFeed;
    using UpdaterTest::release;
    using UpdaterTest::serveArchive;
    LocalFeedServer& server() { return server_; }
    const SigningKeys& keys() const { return keys_; }
    const BundleInfo& info() const { return info_; }
};

TEST_P(BadUpdateTest, EndsInAnErrorWithNothingStagedAndTheApplicationUntouched)
{
    Updater& updater = start();
    const QByteArray plistBefore = readFile(bundle_ + QStringLiteral("/Contents/Info.plist"));
    GetParam().publish(*this);
    driver_.answerFound = UpdateChoice::install;

    updater.checkForUpdates();
    ASSERT_TRUE(waitForEvent(QStringLiteral("error"))) << driver_.events.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(driver_.error->description.contains(GetParam().message)) << driver_.error->description.toStdString();
    EXPECT_EQ(driver_.error->kind, UpdateError::Kind::failed);
    EXPECT_FALSE(driver_.events.contains(QStringLiteral("ready")));
    driver_.acknowledgement();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(driver_.events.last(), QStringLiteral("dismiss"));

    EXPECT_EQ(besideTheBundle(), QStringList{QStringLiteral("Quillory.app")});
    EXPECT_EQ(readFile(bundle_ + QStringLiteral("/Contents/Info.plist")), plistBefore);
    EXPECT_FALSE(UpdateInstaller::scheduled().has_value());
}

UpdateItem withArchive(BadUpdateTest& test, const std::vector<ArchiveEntry>& entries)
{
    return test.release(QStringLiteral("2.0"), 2, entries);
}

BundleInfo nextInfo(const BadUpdateTest& test)
{
    BundleInfo next = test.info();
    next.version = QStringLiteral("2.0");
    next.build = QStringLiteral("2");
    return next;
}

INSTANTIATE_TEST_SUITE_P(
    Updater, BadUpdateTest,
    ::testing::Values(
        BadUpdate{"FeedSignedWithAnotherKey",
                  [](BadUpdateTest& test) {
                      const SigningKeys other = SigningKeys::generate();
                      test.publish({test.release(QStringLiteral("2.0"), 2)}, &other);
                  },
                  QStringLiteral("The update feed's signature is not valid.")},
        BadUpdate{"FeedChangedAfterSigning",
                  [](BadUpdateTest& test) {
                      test.publish({test.release(QStringLiteral("2.0"), 2)});
                      test.server().serve(QStringLiteral("/feed.json"), R"({"items":[]} )");
                  },
                  QStringLiteral("The update feed's signature is not valid.")},
        BadUpdate{"FeedWithoutSignature",
                  [](BadUpdateTest& test) { test.server().serve(QStringLiteral("/feed.json"), R"({"items":[]})"); },
                  QStringLiteral("Could not download the update feed's signature: ")},
        BadUpdate{"FeedMissing", [](BadUpdateTest&) {}, QStringLiteral("Could not download the update feed: ")},
        BadUpdate{"FeedLargerThanOneMegabyte",
                  [](BadUpdateTest& test) { test.publishFeed(QByteArray(UpdateFeed::maxFeedBytes + 1, ' ')); },
                  QStringLiteral("The update feed is larger than 1 MB.")},
        BadUpdate{"FeedNotReadable", [](BadUpdateTest& test) { test.publishFeed(R"({"items":[{"version":"2.0"}]})"); },
                  QStringLiteral("Item 1 of the update feed has no \"build\".")},
        BadUpdate{"FeedRedirectsToAnotherHost",
                  [](BadUpdateTest& test) {
                      test.server().redirect(QStringLiteral("/feed.json"),
                                             QUrl(QStringLiteral("http://updates.example.org/feed.json")));
                  },
                  QStringLiteral("it redirects to an address that is not allowed")},
        BadUpdate{"TamperedByte",
                  [](BadUpdateTest& test) {
                      QByteArray archive = writeArchive(bundleEntries(nextInfo(test)));
                      const UpdateItem item = test.serveArchive(QStringLiteral("2.0"), 2, archive);
                      archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x01);
                      test.server().serve(QStringLiteral("/2.0.zip"), archive);
                      test.publish({item});
                  },
                  QStringLiteral("The downloaded update is not signed with this application's update key.")},
        BadUpdate{"ArchiveSignedWithAnotherKey",
                  [](BadUpdateTest& test) {
                      const QByteArray archive = writeArchive(bundleEntries(nextInfo(test)));
                      UpdateItem item = test.serveArchive(QStringLiteral("2.0"), 2, archive);
                      item.signature = SigningKeys::generate().sign(archive);
                      test.publish({item});
                  },
                  QStringLiteral("The downloaded update is not signed with this application's update key.")},
        BadUpdate{"ArchiveLongerThanAnnounced",
                  [](BadUpdateTest& test) {
                      UpdateItem item = test.release(QStringLiteral("2.0"), 2);
                      item.length -= 1;
                      test.publish({item});
                  },
                  QStringLiteral("it is larger than the update feed announced")},
        BadUpdate{"ArchiveShorterThanAnnounced",
                  [](BadUpdateTest& test) {
                      UpdateItem item = test.release(QStringLiteral("2.0"), 2);
                      item.length += 1;
                      test.publish({item});
                  },
                  QStringLiteral("it is shorter than the update feed announced")},
        BadUpdate{"ArchiveAtAnAddressNotAllowed",
                  [](BadUpdateTest& test) {
                      UpdateItem item = test.release(QStringLiteral("2.0"), 2);
                      item.archiveUrl = QUrl(QStringLiteral("ftp://updates.example.org/2.0.zip"));
                      test.publish({item});
                  },
                  QStringLiteral("Could not download the update: the address is not allowed.")},
        BadUpdate{"UnsafeEntry",
                  [](BadUpdateTest& test) {
                      std::vector<ArchiveEntry> entries = bundleEntries(nextInfo(test));
                      entries.push_back(ArchiveEntry::symlink(QStringLiteral("Quillory.app/Contents/home"),
                                                              QStringLiteral("../../..")));
                      test.publish({withArchive(test, entries)});
                  },
                  QStringLiteral("which is a symbolic link that leaves Quillory.app")},
        // The feed announces 2.0, the archive holds the installed 1.0.
        BadUpdate{"DowngradeInsideTheArchive",
                  [](BadUpdateTest& test) { test.publish({withArchive(test, bundleEntries(test.info()))}); },
                  QStringLiteral("The downloaded update is version 1.0 (1), not the announced 2.0 (2).")},
        BadUpdate{"AnotherApplication",
                  [](BadUpdateTest& test) {
                      BundleInfo other = nextInfo(test);
                      other.identifier = QStringLiteral("org.example.other");
                      test.publish({withArchive(test, bundleEntries(other))});
                  },
                  QStringLiteral("The downloaded update is another application (\"org.example.other\").")},
        BadUpdate{"AnotherSigningKeyInside",
                  [](BadUpdateTest& test) {
                      BundleInfo other = nextInfo(test);
                      other.publicKey = SigningKeys::generate().publicText();
                      test.publish({withArchive(test, bundleEntries(other))});
                  },
                  QStringLiteral("The downloaded update does not carry this application's update key.")},
        BadUpdate{"NoProgramInside",
                  [](BadUpdateTest& test) {
                      std::vector<ArchiveEntry> entries = bundleEntries(nextInfo(test));
                      std::erase_if(entries, [](const ArchiveEntry& e) {
                          return e.path.endsWith(QStringLiteral("MacOS/Quillory"));
                      });
                      test.publish({withArchive(test, entries)});
                  },
                  QStringLiteral("The downloaded update has no program to start.")},
        // Zeros: a small archive that unpacks to far more than the limit.
        BadUpdate{"ArchiveUnpackingPastTheLimit",
                  [](BadUpdateTest& test) {
                      std::vector<ArchiveEntry> entries = bundleEntries(nextInfo(test));
                      entries.push_back(ArchiveEntry::file(QStringLiteral("Quillory.app/Contents/Resources/zeros"),
                                                           QByteArray(testUnpackLimits.totalBytes + 1, '\0')));
                      test.publish({withArchive(test, entries)});
                  },
                  QStringLiteral("The update archive unpacks to more than 2 MB.")},
        BadUpdate{"ArchiveWithTooManyEntries",
                  [](BadUpdateTest& test) {
                      std::vector<ArchiveEntry> entries = bundleEntries(nextInfo(test));
                      for (int index = 0; index < testUnpackLimits.entries; ++index)
                          entries.push_back(ArchiveEntry::file(
                              QStringLiteral("Quillory.app/Contents/Resources/%1").arg(index), QByteArray()));
                      test.publish({withArchive(test, entries)});
                  },
                  QStringLiteral("The update archive holds more than 100 files, folders and links.")},
        BadUpdate{"ArchiveOfAnotherFolder",
                  [](BadUpdateTest& test) {
                      test.publish({withArchive(test, bundleEntries(nextInfo(test), QStringLiteral("Other.app")))});
                  },
                  QStringLiteral("which lies outside Quillory.app")}),
    [](const ::testing::TestParamInfo<BadUpdate>& param) { return std::string(param.param.name); });

// A server that keeps sending, a byte at a time, never stalls long enough for
// the no-progress rule; the time limit of the whole transfer ends it.
struct Trickle {
    const char* name;
    QString path;
    QString message;
};

void PrintTo(const Trickle& c, std::ostream* os)
{
    *os << c.name;
}

class UpdaterTrickleTest : public UpdaterTest, public ::testing::WithParamInterface<Trickle> {};

TEST_P(UpdaterTrickleTest, ATransferEndsAtItsTimeLimit)
{
    UpdaterOptions options;
    options.feedTimeLimit = std::chrono::milliseconds(600);
    options.downloadAllowance = std::chrono::milliseconds(600);
    options.downloadMinimumRate = 1'000'000'000;
    Updater& updater = start(options);
    publish({release(QStringLiteral("2.0"), 2)});
    const QString path = GetParam().path;
    server_.trickle(path, QByteArray(2000, 'x'), std::chrono::milliseconds(100));
    driver_.answerFound = UpdateChoice::install;

    updater.checkForUpdates();
    ASSERT_TRUE(waitForEvent(QStringLiteral("error"))) << driver_.events.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(driver_.error->description, GetParam().message);
    driver_.acknowledgement();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(besideTheBundle(), QStringList{QStringLiteral("Quillory.app")});
}

INSTANTIATE_TEST_SUITE_P(
    Updater, UpdaterTrickleTest,
    ::testing::Values(
        Trickle{"Feed", QStringLiteral("/feed.json"),
                QStringLiteral("Could not download the update feed: it did not finish within 1 second.")},
        Trickle{"Signature", QStringLiteral("/feed.json.sig"),
                QStringLiteral("Could not download the update feed's signature: it did not finish within 1 second.")},
        Trickle{"Archive", QStringLiteral("/2.0.zip"),
                QStringLiteral("Could not download the update: it did not finish within 1 second.")}),
    [](const ::testing::TestParamInfo<Trickle>& param) { return std::string(param.param.name); });

TEST_F(UpdaterTest, AScheduledCheckOfAFeedThatNeverEndsGivesWayToTheNextCheck)
{
    UpdaterOptions options;
    options.feedTimeLimit = std::chrono::milliseconds(300);
    Updater& updater = start(options);
    publish({});
    server_.trickle(QStringLiteral("/feed.json"), QByteArray(2000, ' '), std::chrono::milliseconds(100));
    updater.checkForUpdatesInBackground();
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(driver_.events.isEmpty());
    EXPECT_TRUE(updater.lastUpdateCheckDate().has_value());
}

// An install given as the run ends, by whatever means it ends: the answer still
// waiting for its turn when the event loop stops, or given once it has stopped
// (a driver whose own wait the end cut short).
class UpdaterRunEndTest : public UpdaterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UpdaterRunEndTest, AnInstallChosenAsTheRunEndsIsCarriedOut)
{
    const bool afterTheLoop = GetParam();
    Updater& updater = start();
    publish({release(QStringLiteral("2.0"), 2)});
    driver_.answerFound = UpdateChoice::install;
    updater.checkForUpdates();
    ASSERT_TRUE(waitForEvent(QStringLiteral("ready")));

    QMetaObject::Connection late;
    if (afterTheLoop)
        late = QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                                [&] { driver_.readyReply(UpdateChoice::install); });
    QTimer::singleShot(0, [&] {
        // Quit arrives from elsewhere (a termination signal, the Quit command).
        QCoreApplication::quit();
        if (!afterTheLoop)
            driver_.readyReply(UpdateChoice::install);
    });
    ASSERT_EQ(runUntilQuit(), 0);
    QObject::disconnect(late);

    const auto plan = UpdateInstaller::scheduled();
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->relaunch);
    // Nothing is shown any more once the run is over.
    EXPECT_EQ(driver_.events.last(), QStringLiteral("ready"));
    updater_.reset();
    EXPECT_EQ(UpdateInstaller::installScheduled(), QString());
    EXPECT_EQ(HostBundle::at(bundle_).version, QStringLiteral("2.0"));
}

INSTANTIATE_TEST_SUITE_P(Updater, UpdaterRunEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "AnsweredAfterTheLoopEnded" : "AnswerStillOnItsWay");
                         });

TEST_F(UpdaterTest, AnInformationOnlyReleaseIsShownButNeverDownloaded)
{
    Updater& updater = start();
    UpdateItem information;
    information.version = QStringLiteral("3.0");
    information.build = 3;
    information.informationUrl = QUrl(QStringLiteral("https://example.org/quillory/3.0"));
    publish({release(QStringLiteral("2.0"), 2), information});

    updater.checkForUpdates();
    ASSERT_TRUE(waitForEvent(QStringLiteral("found")));
    EXPECT_TRUE(driver_.update->informationOnly());
    EXPECT_EQ(driver_.update->informationUrl, information.informationUrl);
    // Install is not possible here; it ends the session like dismiss.
    driver_.foundReply(UpdateChoice::install);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(driver_.events,
              (QStringList{QStringLiteral("check"), QStringLiteral("found"), QStringLiteral("dismiss")}));
    EXPECT_FALSE(server_.requests().contains(QStringLiteral("/2.0.zip")));
    EXPECT_EQ(besideTheBundle(), QStringList{QStringLiteral("Quillory.app")});
}

TEST_F(UpdaterTest, DismissingTheReadyUpdateDiscardsIt)
{
    Updater& updater = start();
    publish({release(QStringLiteral("2.0"), 2)});
    driver_.answerFound = UpdateChoice::install;
    driver_.answerReady = UpdateChoice::dismiss;
    updater.checkForUpdates();
    ASSERT_TRUE(waitForEvent(QStringLiteral("ready")));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(driver_.events.last(), QStringLiteral("dismiss"));
    EXPECT_EQ(besideTheBundle(), QStringList{QStringLiteral("Quillory.app")});
    EXPECT_FALSE(UpdateInstaller::scheduled().has_value());
}

// Cancelling while the feed or the archive is on its way (the server holds it).
class UpdaterCancelTest : public UpdaterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UpdaterCancelTest, StopsTheTransferAndRemovesTheDownload)
{
    const QString held = QString::fromLatin1(GetParam());
    Updater& updater = start();
    publish({release(QStringLiteral("2.0"), 2)});
    server_.hold(held);
    driver_.answerFound = UpdateChoice::install;
    updater.checkForUpdates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests().contains(held); }, waitMs));

    const UpdateCancellation cancel = driver_.cancellation;
    cancel();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(driver_.events.last(), QStringLiteral("dismiss"));
    EXPECT_FALSE(driver_.events.contains(QStringLiteral("error")));
    EXPECT_EQ(besideTheBundle(), QStringList{QStringLiteral("Quillory.app")});

    // A second call of the same hook does nothing, also once a new session runs.
    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates());
    cancel();
    QTest::qWait(50);
    EXPECT_FALSE(updater.canCheckForUpdates());
}

INSTANTIATE_TEST_SUITE_P(Updater, UpdaterCancelTest, ::testing::Values("/feed.json", "/2.0.zip"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(QString::fromLatin1(param.param).contains(QStringLiteral("feed"))
                                                    ? "WhileChecking"
                                                    : "WhileDownloading");
                         });

TEST_F(UpdaterTest, EachAnswerCountsOnceAndNotAfterItsSession)
{
    Updater& updater = start();
    publish({release(QStringLiteral("2.0"), 2)});
    updater.checkForUpdates();
    ASSERT_TRUE(waitForEvent(QStringLiteral("found")));
    const UpdateReply reply = driver_.foundReply;
    // Dismiss first; the install that follows is ignored.
    reply(UpdateChoice::dismiss);
    reply(UpdateChoice::install);
    ASSERT_TRUE(waitUntilIdle());
    QTest::qWait(50);
    EXPECT_EQ(driver_.events,
              (QStringList{QStringLiteral("check"), QStringLiteral("found"), QStringLiteral("dismiss")}));

    // A new session finds the same release; the old answer still does nothing.
    updater.checkForUpdates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver_.events.count(QStringLiteral("found")) == 2; }, waitMs));
    reply(UpdateChoice::install);
    QTest::qWait(50);
    EXPECT_EQ(driver_.events.last(), QStringLiteral("found"));
    EXPECT_FALSE(server_.requests().contains(QStringLiteral("/2.0.zip")));
}

TEST_F(UpdaterTest, SettingsAreStoredOffByDefaultAndEveryWriteIsAnnounced)
{
    Updater& updater = start();
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    EXPECT_FALSE(updater.allowsAutomaticUpdates());
    EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
    EXPECT_FALSE(updater.lastUpdateCheckDate().has_value());

    QSignalSpy checks(&updater, &Updater::automaticallyChecksForUpdatesChanged);
    QSignalSpy allows(&updater, &Updater::allowsAutomaticUpdatesChanged);
    QSignalSpy downloads(&updater, &Updater::automaticallyDownloadsUpdatesChanged);

    // Downloads without checks: stored, but read as off.
    updater.setAutomaticallyDownloadsUpdates(true);
    EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
    EXPECT_EQ(defaults_.boolValue(UpdateSettingsKeys::automaticDownloads), true);
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads[0][0].toBool(), false);

    // Checks on: all three announced.
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(defaults_.boolValue(UpdateSettingsKeys::automaticChecks), true);
    EXPECT_TRUE(updater.allowsAutomaticUpdates());
    EXPECT_TRUE(updater.automaticallyDownloadsUpdates());
    ASSERT_EQ(checks.size(), 1);
    ASSERT_EQ(allows.size(), 1);
    ASSERT_EQ(downloads.size(), 2);
    EXPECT_EQ(allows[0][0].toBool(), true);
    EXPECT_EQ(downloads[1][0].toBool(), true);

    // The same value again is announced again.
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(checks.size(), 2);
    EXPECT_EQ(allows.size(), 2);
    EXPECT_EQ(downloads.size(), 3);

    // Checks off: downloads read off again.
    updater.setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
    EXPECT_EQ(downloads.last()[0].toBool(), false);

    // A date that is not a number is no date.
    defaults_.setDouble(UpdateSettingsKeys::lastCheckDate, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(updater.lastUpdateCheckDate().has_value());
}

TEST_F(UpdaterTest, NoNetworkUnlessChecksAreAskedFor)
{
    UpdaterOptions options;
    options.dueCheckDelay = std::chrono::milliseconds(10);
    start(options);
    publish({});
    QTest::qWait(300);
    EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(UpdaterTest, ScheduledChecksAreSilentWhenNothingIsNewOrTheyFail)
{
    UpdaterOptions options;
    options.dueCheckDelay = std::chrono::milliseconds(10);
    Updater& updater = start(options);
    publish({});

    // Switching checks on runs the check that is due.
    updater.setAutomaticallyChecksForUpdates(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests().size() == 2; }, waitMs));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(updater.lastUpdateCheckDate(), 750000000.0);

    // A failing scheduled check says nothing either.
    server_.serve(QStringLiteral("/feed.json.sig"), "broken");
    updater.checkForUpdatesInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests().size() == 4; }, waitMs));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(driver_.events.isEmpty());
}

TEST_F(UpdaterTest, AScheduledCheckShowsAFoundUpdateAsNotAskedFor)
{
    Updater& updater = start();
    publish({release(QStringLiteral("2.0"), 2)});
    updater.checkForUpdatesInBackground();
    ASSERT_TRUE(waitForEvent(QStringLiteral("found")));
    EXPECT_FALSE(driver_.state->userInitiated);
    EXPECT_EQ(driver_.events, QStringList{QStringLiteral("found")});
    driver_.foundReply(UpdateChoice::dismiss);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(driver_.events, (QStringList{QStringLiteral("found"), QStringLiteral("dismiss")}));
}

TEST_F(UpdaterTest, AutomaticDownloadsAreInstalledAtQuitWithoutRelaunch)
{
    defaults_.setBool(UpdateSettingsKeys::automaticChecks, true);
    defaults_.setBool(UpdateSettingsKeys::automaticDownloads, true);
    // The last check was just now: nothing is due at start.
    defaults_.setDouble(UpdateSettingsKeys::lastCheckDate, 750000000.0);
    Updater& updater = start();
    publish({release(QStringLiteral("2.0"), 2)});

    updater.checkForUpdatesInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return UpdateInstaller::scheduled().has_value(); }, waitMs));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(driver_.events.isEmpty());
    EXPECT_FALSE(UpdateInstaller::scheduled()->relaunch);

    // The next scheduled check finds the same release waiting and leaves it.
    updater.checkForUpdatesInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests().count(QStringLiteral("/feed.json")) == 2; }, waitMs));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(server_.requests().count(QStringLiteral("/2.0.zip")), 1);

    updater_.reset();
    EXPECT_EQ(UpdateInstaller::installScheduled(), QString());
    EXPECT_EQ(HostBundle::at(bundle_).version, QStringLiteral("2.0"));
    QTest::qWait(300);
    EXPECT_FALSE(QFileInfo::exists(root_.filePath(QStringLiteral("launched-2.0"))));
}

TEST_F(UpdaterTest, StartClearsDownloadsThatEarlierRunsLeftBehind)
{
    writeFile(root_.filePath(QStringLiteral(".Quillory.app.update-Ab12Cd/update.archive")), "partial");
    writeFile(root_.filePath(QStringLiteral("Notes.txt")), "keep");
    start();
    EXPECT_EQ(besideTheBundle(), (QStringList{QStringLiteral("Notes.txt"), QStringLiteral("Quillory.app")}));
}

// Why the updater does not start; the sentence follows "Updates are unavailable: ".
struct StartFailure {
    const char* name;
    std::function<void(BundleInfo&)> change;
    QString reason;
};

void PrintTo(const StartFailure& c, std::ostream* os)
{
    *os << c.name;
}

class UpdaterStartTest : public ::testing::TestWithParam<StartFailure> {};

TEST_P(UpdaterStartTest, RefusesWithAClearReason)
{
    QTemporaryDir root;
    QTemporaryDir config;
    Defaults defaults(config.filePath(QStringLiteral("defaults.json")));
    BundleInfo info;
    info.publicKey = SigningKeys::generate().publicText();
    info.feedUrl = QStringLiteral("https://updates.example.org/quillory/feed.json");
    GetParam().change(info);
    const QString bundle = writeBundle(root.path(), info);
    RecordingDriver driver;
    Updater updater(HostBundle::at(bundle), driver, defaults);
    QSignalSpy canCheck(&updater, &Updater::canCheckForUpdatesChanged);

    if (GetParam().reason.isEmpty()) {
        EXPECT_TRUE(updater.start()) << updater.errorString().toStdString();
        EXPECT_TRUE(updater.canCheckForUpdates());
        return;
    }
    EXPECT_FALSE(updater.start());
    EXPECT_EQ(updater.errorString(), GetParam().reason);
    EXPECT_FALSE(updater.canCheckForUpdates());
    updater.checkForUpdates();
    EXPECT_TRUE(driver.events.isEmpty());
    EXPECT_EQ(canCheck.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Updater, UpdaterStartTest,
    ::testing::Values(
        StartFailure{"Https", [](BundleInfo&) {}, {}},
        StartFailure{"NoFeedEntry", [](BundleInfo& bundle) { bundle.feedUrl.reset(); },
                     QStringLiteral("This build names no update feed.")},
        StartFailure{"EmptyFeedEntry", [](BundleInfo& bundle) { bundle.feedUrl = QString(); },
                     QStringLiteral("This build names no update feed.")},
        StartFailure{
            "PlainHttp",
            [](BundleInfo& bundle) { bundle.feedUrl = QStringLiteral("http://updates.example.org/feed.json"); },
            QStringLiteral(
                "The update feed address \"http://updates.example.org/feed.json\" is not an https address.")},
        // Local feeds are for tests, never for a build.
        StartFailure{
            "LoopbackHttp",
            [](BundleInfo& bundle) { bundle.feedUrl = QStringLiteral("http://127.0.0.1:8080/feed.json"); },
            QStringLiteral("The update feed address \"http://127.0.0.1:8080/feed.json\" is not an https address.")},
        StartFailure{"File", [](BundleInfo& bundle) { bundle.feedUrl = QStringLiteral("file:///srv/feed.json"); },
                     QStringLiteral("The update feed address \"file:///srv/feed.json\" is not an https address.")},
        StartFailure{"NotAnAddress", [](BundleInfo& bundle) { bundle.feedUrl = QStringLiteral("feed.json"); },
                     QStringLiteral("The update feed address \"feed.json\" is not an https address.")},
        StartFailure{"BuildNotANumber", [](BundleInfo& bundle) { bundle.build = QStringLiteral("1.0.3"); },
                     QStringLiteral("The application's build number \"1.0.3\" is not a whole number.")},
        StartFailure{"NoKey", [](BundleInfo& bundle) { bundle.publicKey.reset(); },
                     QStringLiteral("This build has no valid update signing key.")}),
    [](const ::testing::TestParamInfo<StartFailure>& param) { return std::string(param.param.name); });

TEST(UpdaterFolderTest, RefusesAFolderThisUserCannotChange)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may change any folder";
    QTemporaryDir root;
    QTemporaryDir config;
    Defaults defaults(config.filePath(QStringLiteral("defaults.json")));
    BundleInfo info;
    info.publicKey = SigningKeys::generate().publicText();
    info.feedUrl = QStringLiteral("https://updates.example.org/feed.json");
    const QString bundle = writeBundle(root.path(), info);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0555), 0);
    RecordingDriver driver;
    Updater updater(HostBundle::at(bundle), driver, defaults);
    EXPECT_FALSE(updater.start());
    EXPECT_EQ(updater.errorString(),
              QStringLiteral("Quillory cannot replace itself, because this user may not change the folder %1.")
                  .arg(root.path()));
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
}

TEST(UpdaterFolderTest, RefusesAnApplicationFolderThatIsNotThere)
{
    QTemporaryDir config;
    Defaults defaults(config.filePath(QStringLiteral("defaults.json")));
    HostBundle host;
    host.path = QStringLiteral("/nonexistent/Quillory.app");
    host.name = QStringLiteral("Quillory");
    host.folderName = QStringLiteral("Quillory.app");
    host.build = QStringLiteral("1");
    host.publicKeyEntry = SigningKeys::generate().publicText();
    host.feedUrlEntry = QStringLiteral("https://updates.example.org/feed.json");
    RecordingDriver driver;
    Updater updater(host, driver, defaults);
    EXPECT_FALSE(updater.start());
    EXPECT_EQ(
        updater.errorString(),
        QStringLiteral("Quillory cannot replace itself, because this user may not change the folder /nonexistent."));
}

} // namespace
