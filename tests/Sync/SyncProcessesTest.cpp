// Computers as separate processes over one folder database (test driver:
// sync_driver): a pass ended with kill -9 at each point where it can stop, and
// two computers editing and syncing at once.
#include "FolderCloudStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;

namespace {

// Path of the sync_driver program, set when the tests are built; each run starts it as a new
// process.
const QString driver = QStringLiteral(QUILLORY_SYNC_DRIVER_PATH);
// Three minutes per driver process, longer than the driver's own two-minute wait for a sync task,
// so a stuck task ends the driver with its own message first.
constexpr int generousMs = 180000;
const QString upToDate = QStringLiteral("Scripts are up to date.");

// Outcome of one driver process: killed is set when it ended by a signal, such as the SIGKILL from
// kill-at. status is its exit code and state is the JSON on its last output line.
struct DriverRun {
    bool killed = false;
    int status = -1;
    QJsonObject state;
    QString error;
};

// (title, body, in Recently Deleted) of every script.
using Library = std::multiset<std::tuple<QString, QString, bool>>;

// Turns a dump's scripts into a multiset, so two libraries compare equal whatever their order or
// ids, while duplicates still count.
Library libraryOf(const QJsonObject& state)
{
    Library library;
    for (const QJsonValue& script : state.value(QStringLiteral("scripts")).toArray()) {
        const QJsonObject fields = script.toObject();
        library.emplace(fields.value(QStringLiteral("title")).toString(),
                        fields.value(QStringLiteral("body")).toString(),
                        fields.value(QStringLiteral("deleted")).toBool());
    }
    return library;
}

class SyncProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        location = directory.path() + QStringLiteral("/cloud");
        FolderCloudStore::setUp(location.toStdString());
    }

    QString root(const QString& computer) const { return directory.path() + QLatin1Char('/') + computer; }

    // Only the last stdout line is parsed, so a dump must be the final command; without one, state
    // stays an empty object.
    DriverRun run(const QString& computer, const QStringList& commands)
    {
        QProcess process;
        process.start(driver, QStringList{root(computer), location} + commands);
        EXPECT_TRUE(process.waitForFinished(generousMs));
        DriverRun outcome;
        // A process ended by SIGKILL reports CrashExit, and its exit code then carries no meaning.
        outcome.killed = process.exitStatus() == QProcess::CrashExit;
        outcome.status = process.exitCode();
        outcome.error = QString::fromLocal8Bit(process.readAllStandardError());
        const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        if (!lines.isEmpty())
            outcome.state = QJsonDocument::fromJson(lines.last()).object();
        return outcome;
    }

    // Appends dump so the state reflects the end of all the commands, and expects a normal exit
    // with status 0.
    DriverRun dumpAfter(const QString& computer, QStringList commands)
    {
        DriverRun outcome = run(computer, commands << QStringLiteral("dump"));
        EXPECT_FALSE(outcome.killed);
        EXPECT_EQ(outcome.status, 0) << outcome.error.toStdString();
        return outcome;
    }

    // The newest generation the folder database holds.
    int generation() const
    {
        // Reads the first 16 characters of each .version file name as a number and keeps the
        // largest; with no such files the result is 0.
        int newest = 0;
        const QDir records(location + QStringLiteral("/records/script-library-v1"));
        for (const QString& name : records.entryList({QStringLiteral("*.version")}, QDir::Files))
            newest = std::max(newest, name.left(16).toInt());
        return newest;
    }

    QTemporaryDir directory;
    QString location;
};

// One point at which a pass is killed: phase and occurrence go to kill-at, while landed and
// applied state what the test expects to find afterwards.
struct KillCase {
    const char* name;
    const char* phase;
    int occurrence;
    // Whether the upload is in the cloud when the process dies.
    bool landed;
    // Whether the store already holds the result.
    bool applied;
};

// Parameters: a kill point, and whether A edits again before its first pass after the crash.
class KilledPassTest : public SyncProcessesTest, public ::testing::WithParamInterface<std::tuple<KillCase, bool>> {};

} // namespace

TEST_P(KilledPassTest, LosesNothingAndNeverSendsALandedUploadAgain)
{
    const auto& [kill, editAfterRestart] = GetParam();
    // A publishes Opening, then B takes it and publishes its edit, so A's next pass must both
    // upload Closing and take B's edit.
    ASSERT_EQ(dumpAfter(QStringLiteral("A"), {"enable", "add", "Opening", "Welcome.", "pass"}).state.value("status"),
              upToDate);
    ASSERT_EQ(dumpAfter(QStringLiteral("B"), {"enable", "pass", "edit", "Opening", "Welcome, friends.", "pass"})
                  .state.value("status"),
              upToDate);
    const int before = generation();

    // A sends its new script and takes B's edit, and dies on the way.
    const DriverRun killed = run(QStringLiteral("A"), {"add", "Closing", "Good night.", "kill-at", kill.phase,
                                                       QString::number(kill.occurrence), "pass"});
    ASSERT_TRUE(killed.killed) << killed.error.toStdString();
    // A landed upload advances the folder database by exactly one generation; dying before that
    // leaves the generation where it was.
    const int afterKill = generation();
    EXPECT_EQ(afterKill, kill.landed ? before + 1 : before);

    if (editAfterRestart)
        dumpAfter(QStringLiteral("A"), {"edit", "Closing", "Sleep well."});
    const QString closing = editAfterRestart ? QStringLiteral("Sleep well.") : QStringLiteral("Good night.");
    DriverRun restarted = dumpAfter(QStringLiteral("A"), {"pass"});
    EXPECT_TRUE(restarted.state.value("checkpointReadable").toBool());

    if (kill.landed && editAfterRestart) {
        // The upload landed, its result was not applied, and the library changed
        // since: recovery keeps every script here and adds the incoming versions.
        EXPECT_TRUE(restarted.state.value("recoveryNeeded").toBool());
        // While recovery is needed, the pass writes no generation.
        EXPECT_EQ(generation(), afterKill);
        DriverRun recovered = dumpAfter(QStringLiteral("A"), {"recover"});
        // The live scripts keep this computer's current texts, and each incoming version that
        // differs is added to Recently Deleted under a title with the recovery suffix. When the
        // store already held B's edit, Opening needs no such copy.
        Library expected{{QStringLiteral("Opening"),
                          kill.applied ? QStringLiteral("Welcome, friends.") : QStringLiteral("Welcome."), false},
                         {QStringLiteral("Closing"), closing, false},
                         {QStringLiteral("Closing (Interrupted sync recovery)"), QStringLiteral("Good night."), true}};
        if (!kill.applied)
            expected.emplace(QStringLiteral("Opening (Interrupted sync recovery)"), QStringLiteral("Welcome, friends."),
                             true);
        EXPECT_EQ(libraryOf(recovered.state), expected);
        // Sync is enabled again before the pass that follows recovery.
        restarted = dumpAfter(QStringLiteral("A"), {"enable", "pass"});
    } else {
        // A landed upload is never sent again, so the generation moves only if A edited since:
        // with before 5 and afterKill 6, it stays 6 unedited and becomes 7 edited. An upload that
        // never landed is sent now, moving 5 to 6.
        EXPECT_EQ(generation(), kill.landed ? afterKill + (editAfterRestart ? 1 : 0) : afterKill + 1);
    }
    EXPECT_EQ(restarted.state.value("status"), upToDate);
    EXPECT_FALSE(restarted.state.value("recoveryNeeded").toBool());

    // Both computers end with the same library, which lost nothing.
    const DriverRun b = dumpAfter(QStringLiteral("B"), {"pass"});
    const DriverRun a = dumpAfter(QStringLiteral("A"), {"pass"});
    EXPECT_EQ(libraryOf(a.state), libraryOf(b.state));
    const Library final = libraryOf(a.state);
    EXPECT_TRUE(final.contains({QStringLiteral("Closing"), closing, false}));
    // B's edit must be live on both computers, except when recovery kept A's older Opening and B's
    // text survives only as a deleted recovery copy.
    EXPECT_TRUE(final.contains({QStringLiteral("Opening"), QStringLiteral("Welcome, friends."), false})
                || (kill.landed && editAfterRestart && !kill.applied));
}

// Six kill points, each with and without an edit, give twelve tests. checkpointWriting is reached
// once before the plan is saved and once for the final checkpoint, so occurrences 1 and 2 are the
// two ends of the pass.
INSTANTIATE_TEST_SUITE_P(
    Phases, KilledPassTest,
    ::testing::Combine(::testing::Values(KillCase{"WhilePlanIsWritten", "checkpointWriting", 1, false, false},
                                         KillCase{"PlanSaved", "planSaved", 1, false, false},
                                         KillCase{"ManifestStaged", "manifestStaged", 1, false, false},
                                         KillCase{"SavedButUnanswered", "recordSaved", 1, true, false},
                                         KillCase{"StoreSaved", "storeSaved", 1, true, true},
                                         KillCase{"WhileFinalCheckpointIsWritten", "checkpointWriting", 2, true, true}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<KillCase, bool>>& param) {
        // The test name is the kill case's name, with ThenEdited appended when A edits after the
        // restart.
        return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "ThenEdited" : "");
    });

TEST_F(SyncProcessesTest, TwoComputersSyncingAtOnceConvergeWithoutLosingAWord)
{
    // Both computers start enabled and holding the same cloud library before the concurrent runs.
    dumpAfter(QStringLiteral("A"), {"enable", "add", "Shared", "start", "pass"});
    dumpAfter(QStringLiteral("B"), {"enable", "pass"});
    const QString logA = directory.path() + QStringLiteral("/A.log");
    const QString logB = directory.path() + QStringLiteral("/B.log");
    QProcess a;
    QProcess b;
    // Both drivers run at the same time, each doing 25 rounds of random edits and a pass, and
    // logging every word it adds.
    a.start(driver, {root(QStringLiteral("A")), location, "random", "a", "25", logA});
    b.start(driver, {root(QStringLiteral("B")), location, "random", "b", "25", logB});
    ASSERT_TRUE(a.waitForFinished(generousMs));
    ASSERT_TRUE(b.waitForFinished(generousMs));
    ASSERT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();

    // Quiet rounds: nothing edited, each computer passes in turn.
    Library libraryA;
    Library libraryB;
    // Four alternating quiet rounds give each side time to take what the other sent last.
    for (int round = 0; round < 4; ++round) {
        libraryA = libraryOf(dumpAfter(QStringLiteral("A"), {"pass"}).state);
        libraryB = libraryOf(dumpAfter(QStringLiteral("B"), {"pass"}).state);
    }
    EXPECT_EQ(libraryA, libraryB);
    const DriverRun quiet = dumpAfter(QStringLiteral("A"), {"pass"});
    EXPECT_EQ(quiet.state.value("status"), upToDate);
    const int settled = generation();
    // Once settled, a pass with nothing new to send must not write another generation.
    dumpAfter(QStringLiteral("B"), {"pass"});
    EXPECT_EQ(generation(), settled);

    QString everything;
    // Bodies of deleted scripts are included, so a word still counts as kept when its script ended
    // up in Recently Deleted.
    for (const auto& [title, body, deleted] : libraryA)
        everything += body + QLatin1Char(' ');
    const QStringList words = everything.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QSet<QString> present(words.begin(), words.end());
    for (const QString& log : {logA, logB}) {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        int written = 0;
        for (const QByteArray& word : file.readAll().split('\n')) {
            if (word.isEmpty())
                continue;
            ++written;
            EXPECT_TRUE(present.contains(QString::fromUtf8(word))) << "lost: " << word.toStdString();
        }
        // Each log must hold more words than the 25 rounds, so a run that made too few edits fails
        // here.
        EXPECT_GT(written, 25);
    }
}
