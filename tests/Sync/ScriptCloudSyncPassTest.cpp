// The sync pass over the fake cloud database: its outcomes, its failures and
// where each leaves the checkpoint, and edits made while it waits.
#include "SyncTestSupport.h"

#include "DurableFile.h"
#include "ScriptSyncJson.h"
#include "SqliteDatabase.h"
#include "SyncCheckpoint.h"
#include "SyncFiles.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace fs = std::filesystem;
using namespace SyncTestSupport;
using Call = FakeCloudDatabase::Call;
using Case = SyncFailure::Case;

namespace {

// Exact status texts the tests compare with; each one names a pass outcome.
const QString upToDate = QStringLiteral("Scripts are up to date.");
const QString recovered = QStringLiteral("Scripts synced. Conflicting edits were kept as recovered scripts.");
const QString otherWriter = QStringLiteral("Another computer saved changes. Sync will merge them on its next attempt.");

// Wraps a reason in the pause text a failed pass reports when local scripts stay usable.
QString paused(const QString& why)
{
    return QStringLiteral("Sync paused: %1 Your local scripts are available.").arg(why);
}

// Overload for a failure kind: the reason is the text SyncFailure gives for that kind, so the
// tests follow its wording.
QString paused(Case kind)
{
    return paused(SyncFailure(kind).text());
}

// The library as title-to-body pairs. A multimap keeps two scripts with the same title as two
// entries, and equality does not depend on the order of insertion.
std::multimap<QString, QString> scripts(std::initializer_list<std::pair<const QString, QString>> list)
{
    return std::multimap<QString, QString>(list);
}

// Decodes the checkpoint as stored on disk rather than the in-memory copy, so a test sees what a
// restart would load.
SyncCheckpoint storedCheckpoint(SyncSide& side)
{
    return SyncDocuments::decodeCheckpoint(DurableFile::read(side.checkpointFile(), 1 << 30));
}

// The error used for every simulated network failure. Its message is the reason that paused()
// expects in those tests.
CloudError networkDown()
{
    return CloudError(CloudError::Code::networkUnavailable, "The test cloud is not available.");
}

// One computer, switched on, with a fake cloud to itself.
class SyncPassTest : public ::testing::Test {
protected:
    void SetUp() override { side.enable(); }

    FakeCloudDatabase cloud;
    SyncSide side{cloud};
};

} // namespace

TEST_F(SyncPassTest, TheFirstPassCreatesTheRecordAndSendsEveryScript)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome, everyone."));
    side.add(QStringLiteral("Closing"), QStringLiteral("Thank you."));
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    EXPECT_TRUE(side.sync().lastSync());
    EXPECT_FALSE(side.sync().busy());

    // The whole library is kept in one record under a fixed name, with a formatVersion field of 1.
    const auto* record = cloud.storedRecord("script-library-v1");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->recordType, "ScriptLibrary");
    EXPECT_EQ(std::get<std::int64_t>(record->fields.at("formatVersion")), 1);
    const ScriptSyncEntryMap entries = cloudEntries(cloud);
    EXPECT_EQ(entries.size(), 2u);

    // After a successful pass nothing is pending, and the stored baseline equals what the cloud
    // now holds; the next pass merges against that baseline.
    const SyncCheckpoint stored = storedCheckpoint(side);
    EXPECT_FALSE(stored.pending);
    EXPECT_EQ(stored.baseline, entries);
    EXPECT_EQ(stored.lastSync, side.sync().lastSync());
    // A sent pass leaves exactly one outgoing manifest file. The over-limit case below leaves
    // none.
    EXPECT_EQ(side.countFiles("outgoing-manifest.json"), 1);
}

TEST_F(SyncPassTest, ALibraryThatVanishedFromTheCloudIsNeverRecreatedFromHere)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.syncNow();
    // Once the record has been synced, its disappearance is reported as a missing asset, not
    // treated as a new library. Two rounds show the pass keeps pausing, leaves sync on and never
    // re-creates the record.
    cloud.removeRecord("script-library-v1");
    for (int round = 0; round < 2; ++round) {
        side.syncNow();
        EXPECT_EQ(side.sync().status(), paused(Case::missingAsset));
        EXPECT_TRUE(side.sync().enabled());
    }
    EXPECT_EQ(cloud.storedRecord("script-library-v1"), nullptr);
}

TEST_F(SyncPassTest, APassWithNothingToSendTouchesNeitherTheCloudNorTheStore)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.syncNow();
    const int saves = cloud.savesLanded();
    const double first = *side.sync().lastSync();
    QSignalSpy edits(&side.context(), &ScriptContext::scriptEdited);
    QSignalSpy membership(&side.context(), &ScriptContext::scriptsChanged);
    // The fetch count is taken just before the second pass, so the check below proves the pass
    // made one fetch and no save.
    const int fetches = cloud.callCount(Call::fetchRecord);
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    EXPECT_EQ(cloud.savesLanded(), saves);
    EXPECT_EQ(cloud.callCount(Call::fetchRecord), fetches + 1);
    // lastSync still moves forward even though nothing was sent.
    EXPECT_GT(*side.sync().lastSync(), first);
    // The spies show that the pass neither wrote to a script nor changed the set of scripts.
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(membership.count(), 0);
}

TEST_F(SyncPassTest, AnotherComputersEditsArriveAndAConflictKeepsBothVersions)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.add(QStringLiteral("Toast"), QStringLiteral("To the couple."));
    side.add(QStringLiteral("Notes"), QStringLiteral("Bring water."));
    side.syncNow();

    // A second SyncSide on the same fake cloud plays another computer. Its first pass pulls down
    // the library this side sent.
    SyncSide other(cloud);
    other.enable();
    other.syncNow();
    EXPECT_EQ(other.library(), side.library());
    other.edit(QStringLiteral("Opening"), QStringLiteral("Welcome, friends."));
    other.edit(QStringLiteral("Toast"), QStringLiteral("To the happy couple."));
    // remove deletes the script for good rather than moving it to Recently Deleted.
    other.context().remove(other.find(QStringLiteral("Notes")));
    other.syncNow();
    EXPECT_EQ(other.sync().status(), upToDate);

    // Toast now differs on both sides from the last common baseline, so this pass finds a
    // conflict. The cloud's version keeps the title, and the local one becomes a recovered copy.
    side.edit(QStringLiteral("Toast"), QStringLiteral("To the bride and groom."));
    side.syncNow();
    EXPECT_EQ(side.sync().status(), recovered);
    EXPECT_EQ(side.library(),
              scripts({{QStringLiteral("Opening"), QStringLiteral("Welcome, friends.")},
                       {QStringLiteral("Toast"), QStringLiteral("To the happy couple.")},
                       {QStringLiteral("Toast (Recovered copy)"), QStringLiteral("To the bride and groom.")}}));
    // Deleted for good elsewhere and untouched here: gone, not in Recently Deleted.
    for (Script* script : side.context().fetch())
        EXPECT_FALSE(script->deletedAt()) << script->title().toStdString();

    // The other side receives the recovered copy, so both libraries end up equal.
    other.syncNow();
    EXPECT_EQ(other.library(), side.library());
}

TEST_F(SyncPassTest, TheLaterOfTwoSimultaneousSavesMergesOnItsNextAttempt)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.syncNow();
    SyncSide other(cloud);
    other.enable();
    other.syncNow();

    other.edit(QStringLiteral("Opening"), QStringLiteral("Welcome, friends."));
    side.add(QStringLiteral("Closing"), QStringLiteral("Good night."));
    // The other computer's save lands between this one's fetch and its save.
    cloud.beforeNextSave([&] {
        // The outer hook first replaces itself with an empty one, so the other side's save inside
        // it does not run the hook again.
        cloud.beforeNextSave([] {});
        other.syncNow();
    });
    side.syncNow();
    // The cloud turns down this side's save because the record changed after the fetch. The status
    // names another writer, sync stays on and the plan stays pending.
    EXPECT_EQ(side.sync().status(), otherWriter);
    EXPECT_TRUE(side.sync().enabled());
    EXPECT_TRUE(side.sync().checkpoint().pending);

    // The retry merges the other side's edit with the new Closing script, and the other side then
    // picks up Closing.
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    other.syncNow();
    EXPECT_EQ(side.library(), scripts({{QStringLiteral("Opening"), QStringLiteral("Welcome, friends.")},
                                       {QStringLiteral("Closing"), QStringLiteral("Good night.")}}));
    EXPECT_EQ(other.library(), side.library());
}

TEST_F(SyncPassTest, AnUploadWhoseAnswerWasLostIsNotSentAgain)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    // The save reaches the cloud but its answer is dropped. The pass fails although one save
    // landed, and the stored checkpoint keeps the plan pending.
    cloud.loseNextSaveAnswer();
    side.syncNow();
    EXPECT_EQ(side.sync().status(), paused(QStringLiteral("The connection to the test cloud was lost.")));
    EXPECT_EQ(cloud.savesLanded(), 1);
    EXPECT_TRUE(storedCheckpoint(side).pending);

    // The next pass finds the pending plan already in the cloud and finishes it without saving
    // again; the baseline then matches the cloud.
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    EXPECT_EQ(cloud.savesLanded(), 1);
    EXPECT_FALSE(storedCheckpoint(side).pending);
    EXPECT_EQ(storedCheckpoint(side).baseline, cloudEntries(cloud));
}

TEST_F(SyncPassTest, AnEditAfterALandedButUnappliedUploadAsksForRecovery)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    cloud.loseNextSaveAnswer();
    side.syncNow();
    // After the unconfirmed upload the local library has moved away from the pending plan. The
    // pass switches sync off and flags recovery in the checkpoint, and the local edit is kept.
    side.edit(QStringLiteral("Opening"), QStringLiteral("Welcome back."));
    side.syncNow();
    EXPECT_EQ(side.sync().status(), paused(Case::recoveryRequired));
    EXPECT_FALSE(side.sync().enabled());
    EXPECT_TRUE(side.sync().recoveryNeeded());
    const SyncCheckpoint stored = storedCheckpoint(side);
    EXPECT_EQ(stored.recoveryRequired, true);
    EXPECT_FALSE(stored.enabled);
    EXPECT_TRUE(stored.pending);
    EXPECT_EQ(side.library(), scripts({{QStringLiteral("Opening"), QStringLiteral("Welcome back.")}}));
}

TEST_F(SyncPassTest, AManifestOverTheLimitIsNotSentAndThePlanStaysPending)
{
    // Eleven scripts of 2 MiB: a merged manifest just over 20 MiB.
    const QString body(2 * 1024 * 1024, QLatin1Char('a'));
    for (int index = 0; index < 11; ++index)
        side.add(QStringLiteral("Long %1").arg(index), body);
    // The size check stops the pass before saving. Nothing lands, no outgoing manifest is written,
    // sync stays on and the plan stays pending.
    side.syncNow();
    EXPECT_EQ(side.sync().status(), paused(Case::tooLarge));
    EXPECT_TRUE(side.sync().enabled());
    EXPECT_EQ(cloud.savesLanded(), 0);
    EXPECT_TRUE(storedCheckpoint(side).pending);
    EXPECT_EQ(side.countFiles("outgoing-manifest.json"), 0);
}

// One bad cloud record: the manifest bytes, the formatVersion field put on the record, and the
// status the pass must show.
struct BadManifest {
    const char* name;
    std::string bytes;
    std::int64_t formatVersion;
    QString status;
};

// Reuses SyncPassTest's enabled side with one bad manifest per instance.
class BadManifestTest : public SyncPassTest, public ::testing::WithParamInterface<BadManifest> {};

TEST_P(BadManifestTest, FailsThePassAndAppliesNothing)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.syncNow();
    const ScriptSyncEntryMap baseline = side.sync().checkpoint().baseline;
    // The manifest is replaced after a good first sync, so the pass must reject it while a
    // baseline already exists.
    putCloudManifest(cloud, GetParam().bytes, GetParam().formatVersion);
    const int saves = cloud.savesLanded();
    QSignalSpy edits(&side.context(), &ScriptContext::scriptEdited);
    side.syncNow();
    EXPECT_EQ(side.sync().status(), GetParam().status);
    EXPECT_TRUE(side.sync().enabled());
    // Rejection comes before anything is applied: no script edits, no save, the same baseline and
    // the same library.
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(cloud.savesLanded(), saves);
    EXPECT_EQ(side.sync().checkpoint().baseline, baseline);
    EXPECT_EQ(side.library(), scripts({{QStringLiteral("Opening"), QStringLiteral("Welcome.")}}));
}

namespace {

// The reason given for any manifest that cannot be decoded.
const QString wrongForm = paused(
    QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
// A single manifest entry keyed by its id. Written twice in one object, it gives the duplicate-id
// case.
const std::string anEntry =
    R"("00000000-0000-4000-8000-000000000001":{"script":{"id":"00000000-0000-4000-8000-000000000001","title":"T","body":"B","modified":1,"pinned":false,"archived":false}})";

// A valid empty manifest padded with spaces to one byte past SyncFiles::manifestLimit. The spaces
// after the closing brace are JSON whitespace, so only the size makes it bad.
std::string overLimit()
{
    std::string bytes = R"({"version":1,"entries":{}})";
    bytes.append(SyncFiles::manifestLimit + 1 - bytes.size(), ' ');
    return bytes;
}

} // namespace

// The cases cover a record formatVersion of 2, a manifest version of 2, size, a duplicate id, a
// duplicate member, invalid UTF-8 and truncated JSON. The last four all give the same wrong-format
// reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadManifestTest,
    ::testing::Values(
        BadManifest{"NewerRecordFormat", R"({"version":1,"entries":{}})", 2, paused(Case::unsupportedVersion)},
        BadManifest{"NewerManifest", R"({"version":2,"entries":[1,2,3]})", 1, paused(Case::unsupportedVersion)},
        BadManifest{"OverTheLimit", overLimit(), 1, paused(Case::tooLarge)},
        BadManifest{"AnIdNamedTwice", R"({"version":1,"entries":{)" + anEntry + "," + anEntry + "}}", 1, wrongForm},
        BadManifest{"AMemberNamedTwice", R"({"version":1,"version":1,"entries":{}})", 1, wrongForm},
        BadManifest{"BadUtf8", "{\"version\":1,\"entries\":{},\"x\":\"\xFF\"}", 1, wrongForm},
        BadManifest{"NotJson", "{\"version\":1,", 1, wrongForm}),
    [](const ::testing::TestParamInfo<BadManifest>& param) { return std::string(param.param.name); });

TEST_F(SyncPassTest, AManifestOfExactlyTheLimitIsRead)
{
    std::string bytes = R"({"version":1,"entries":{}})";
    // Padded to exactly manifestLimit bytes, the manifest must be read. Together with OverTheLimit
    // this places the boundary within one byte: the limit itself is allowed.
    bytes.append(SyncFiles::manifestLimit - bytes.size(), ' ');
    putCloudManifest(cloud, bytes);
    // The library agreed with that manifest is empty: nothing to send, nothing lost.
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
}

TEST_F(SyncPassTest, AFailedCallKeepsSyncOnAndTheNextPassStartsOver)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    // Each call before the save fails in turn. Nothing was saved, so no plan is pending, sync
    // stays on and the next pass starts from the beginning.
    for (Call call : {Call::accountStatus, Call::userRecordName, Call::fetchRecord}) {
        cloud.failNext(call, networkDown());
        side.syncNow();
        EXPECT_EQ(side.sync().status(), paused(QStringLiteral("The test cloud is not available.")));
        EXPECT_TRUE(side.sync().enabled());
        EXPECT_FALSE(side.sync().checkpoint().pending);
    }
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
}

TEST_F(SyncPassTest, AFailedSaveSendsTheSamePlanAgainWhileNothingChanged)
{
    side.add(QStringLiteral("Toast"), QStringLiteral("To the couple."));
    side.syncNow();
    SyncSide other(cloud);
    // The other side joins, edits Toast and sends it, so the cloud and this side now disagree
    // about Toast.
    other.joinAndSendEdit(QStringLiteral("Toast"), QStringLiteral("To the happy couple."));
    side.edit(QStringLiteral("Toast"), QStringLiteral("To the bride and groom."));

    // The failed save leaves the merge plan pending with one recovered copy. The local library
    // still shows only this side's Toast.
    cloud.failNext(Call::saveRecord, networkDown());
    side.syncNow();
    ASSERT_TRUE(side.sync().checkpoint().pending);
    const ScriptSyncPlan first = side.sync().checkpoint().pending->plan;
    ASSERT_EQ(first.recoveredCount, 1);
    EXPECT_EQ(side.library(), scripts({{QStringLiteral("Toast"), QStringLiteral("To the bride and groom.")}}));

    // With no edit since, the retry sends the saved plan itself. The cloud entries equal that
    // plan's baseline, including the recovered copy's id.
    side.syncNow();
    EXPECT_EQ(side.sync().status(), recovered);
    // The recovered copy keeps the id the saved plan gave it.
    EXPECT_EQ(cloudEntries(cloud), first.baseline);
}

TEST_F(SyncPassTest, AFailedSaveFollowedByAnEditMakesANewPlanFromTheOldBaseline)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    cloud.failNext(Call::saveRecord, networkDown());
    side.syncNow();
    // The edit after the failed save makes the pending plan stale. The next pass plans again from
    // the old baseline and sends only the newest body.
    side.edit(QStringLiteral("Opening"), QStringLiteral("Welcome back."));
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    const ScriptSyncEntryMap entries = cloudEntries(cloud);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second.script->body, ScriptSyncText("Welcome back."));
}

namespace {

// While set, the store refuses every write of a script, as a full disk would:
// triggers in the store file ask a function that every connection gets.
bool storeRefusesWrites = false;

// SQL function the triggers ask. It returns 1 while storeRefusesWrites is set, which makes each
// trigger abort.
void refusesWrites(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_int(context, storeRefusesWrites ? 1 : 0);
}

// Auto-extension entry point: SQLite calls it for each connection opened after registration,
// adding test_refuses_writes with no arguments.
int addRefusesWrites(sqlite3* database, char**, const sqlite3_api_routines*)
{
    return sqlite3_create_function(database, "test_refuses_writes", 0, SQLITE_UTF8, nullptr, refusesWrites, nullptr,
                                   nullptr);
}

void makeRefusable(const fs::path& store)
{
    // The static local registers the auto-extension once per process, however many fixtures call
    // this.
    static const int added = sqlite3_auto_extension(reinterpret_cast<void (*)()>(addRefusesWrites));
    ASSERT_EQ(added, SQLITE_OK);
    SqliteDatabase database(store.string(), SQLITE_OPEN_READWRITE);
    // One BEFORE trigger for each kind of row change on Script raises a disk-full abort while the
    // flag is set. The triggers stay in the file but do nothing while the flag is clear.
    for (const char* change : {"INSERT", "UPDATE", "DELETE"})
        database.execute(std::string("CREATE TRIGGER refuse_") + change + " BEFORE " + change
                         + " ON Script WHEN test_refuses_writes() BEGIN SELECT RAISE(ABORT, 'database or disk is "
                           "full'); END;");
}

// Runs `act` when the pass's second account check has been answered: the next
// check is the one right before a plan with nothing to send is applied.
void atTheLastAccountCheck(SyncSide& side, std::function<void()> act)
{
    // The counter lives in the mutable lambda, so it counts userRecordName answers from the moment
    // the hook is set. `act` runs only on the second answer, and later answers pass through.
    side.cloud().beforeAnswer = [seen = 0, act = std::move(act)](const char* call) mutable {
        if (std::string_view(call) == "userRecordName" && ++seen == 2)
            act();
    };
}

// How a pass whose plan has nothing to send fails after making that plan.
struct UnsentPlanFailure {
    const char* name;
    // Sets up the failure on the side and cloud just before the pass runs.
    std::function<void(SyncSide&, FakeCloudDatabase&)> fail;
    // The start that the status must have. The refused-store case checks only the pause prefix,
    // because the store's own message is not fixed here.
    QString statusStart;
};

class UnsentPlanFailureTest : public ::testing::TestWithParam<UnsentPlanFailure> {
protected:
    void SetUp() override { side.enable(); }
    // Clears the flag, so a failed assertion cannot leave later tests with a store that refuses
    // writes.
    void TearDown() override { storeRefusesWrites = false; }

    FakeCloudDatabase cloud;
    // prepareStore adds the refusing triggers to the store file before the side uses it.
    SyncSide side{cloud, SyncSide::Options{.prepareStore = makeRefusable}};
};

} // namespace

TEST_P(UnsentPlanFailureTest, LeavesNoPendingPlanToMistakeForALandedUpload)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.syncNow();
    // News from another computer and nothing new here: the next plan only applies.
    SyncSide other(cloud);
    other.joinAndSendEdit(QStringLiteral("Opening"), QStringLiteral("Welcome, friends."));

    GetParam().fail(side, cloud);
    side.syncNow();
    // The hook, the flag and the account are reset after the failing pass, so only that pass's own
    // effect remains to be checked.
    side.cloud().beforeAnswer = {};
    storeRefusesWrites = false;
    cloud.setAccount(CloudAccountStatus::available, "_fake-user");
    EXPECT_TRUE(side.sync().status().startsWith(GetParam().statusStart)) << side.sync().status().toStdString();
    // A pending plan left by a plan that sent nothing would later look like a landed upload, so
    // none may remain.
    EXPECT_FALSE(side.sync().checkpoint().pending);
    EXPECT_EQ(side.library(), scripts({{QStringLiteral("Opening"), QStringLiteral("Welcome.")}}));

    // The account goes and comes back: each pause writes the checkpoint.
    for (const char* user : {"_someone-else", "_fake-user"}) {
        // Each account change raises accountGeneration by one. Waiting for that rise shows the
        // pause was handled before the stored checkpoint is read.
        const std::int64_t generation = side.sync().accountGeneration();
        cloud.changeAccount(CloudAccountStatus::available, user);
        QTRY_COMPARE_WITH_TIMEOUT(side.sync().accountGeneration(), generation + 1, generousMs);
        EXPECT_FALSE(storedCheckpoint(side).pending) << user;
    }
    // The account changes switched sync off, so it is switched on again before the next pass.
    side.enable();

    // An edit before the next pass is merged and sent as any other.
    side.add(QStringLiteral("Closing"), QStringLiteral("Good night."));
    // The next pass merges the other side's edit with the new local script and sends both, without
    // asking for recovery.
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    EXPECT_TRUE(side.sync().enabled());
    EXPECT_FALSE(side.sync().recoveryNeeded());
    EXPECT_EQ(side.library(), scripts({{QStringLiteral("Opening"), QStringLiteral("Welcome, friends.")},
                                       {QStringLiteral("Closing"), QStringLiteral("Good night.")}}));
    EXPECT_EQ(cloudEntries(cloud).size(), 2u);
    EXPECT_FALSE(storedCheckpoint(side).pending);
}

// The three failures are a network error at the last account check, a different account at that
// check, and a store that refuses to save the applied result.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsentPlanFailureTest,
    ::testing::Values(UnsentPlanFailure{"TheLastAccountCheckFindsNoNetwork",
                                        [](SyncSide& side, FakeCloudDatabase& cloud) {
                                            atTheLastAccountCheck(
                                                side, [&cloud] { cloud.failNext(Call::accountStatus, networkDown()); });
                                        },
                                        paused(QStringLiteral("The test cloud is not available."))},
                      UnsentPlanFailure{"TheLastAccountCheckFindsAnotherAccount",
                                        [](SyncSide& side, FakeCloudDatabase& cloud) {
                                            atTheLastAccountCheck(side, [&cloud] {
                                                cloud.setAccount(CloudAccountStatus::available, "_someone-else");
                                            });
                                        },
                                        SyncFailure(Case::accountChanged).text()},
                      UnsentPlanFailure{"TheStoreRefusesTheResult",
                                        [](SyncSide&, FakeCloudDatabase&) { storeRefusesWrites = true; },
                                        QStringLiteral("Sync paused: ")}),
    [](const ::testing::TestParamInfo<UnsentPlanFailure>& param) { return std::string(param.param.name); });

TEST_F(SyncPassTest, AFailedPassWithNothingToSendKeepsTheUnsentUploadBeforeIt)
{
    Script* opening = side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    cloud.failNext(Call::saveRecord, networkDown());
    side.syncNow();
    // The failed save leaves on disk a pending upload that never reached the cloud.
    const std::optional<SyncPending> unsent = storedCheckpoint(side).pending;
    ASSERT_TRUE(unsent);

    // Deleted for good before it ever reached the cloud: the next plan has nothing to send.
    side.context().remove(opening);
    // With the script gone, the new plan sends nothing. A failure at its last check must put back
    // the earlier pending upload, in memory and on disk, rather than clear it.
    atTheLastAccountCheck(side, [&] { cloud.failNext(Call::accountStatus, networkDown()); });
    side.syncNow();
    side.cloud().beforeAnswer = {};
    EXPECT_EQ(side.sync().status(), paused(QStringLiteral("The test cloud is not available.")));
    EXPECT_EQ(side.sync().checkpoint().pending, unsent);
    EXPECT_EQ(storedCheckpoint(side).pending, unsent);

    // The retry ends up to date and clears the pending upload, and no save ever lands.
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    EXPECT_FALSE(storedCheckpoint(side).pending);
    EXPECT_EQ(cloud.savesLanded(), 0);
}

// Each suspension of a pass, and what the cloud and the store hold when the
// account changes during it.
struct AccountChangeCase {
    const char* name;
    // The kind of call that is kept waiting while the account changes.
    Call held;
    // Which call of that kind in the pass is held (a pass checks the account three or four times).
    int occurrence;
    // Whether a save has landed before the account change, which sets the expected savesLanded.
    bool uploaded;
};

class AccountChangeDuringPassTest : public SyncPassTest, public ::testing::WithParamInterface<AccountChangeCase> {};

TEST_P(AccountChangeDuringPassTest, PausesSyncAndAppliesNothing)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    std::map<Call, int> seen;
    side.cloud().beforeAnswer = [&](const char*) {};
    // Queues one hold for each occurrence. The loop below releases all but the last as each is
    // reached, so the pass stops at the chosen occurrence.
    for (int skip = 1; skip < GetParam().occurrence; ++skip)
        cloud.holdNext(GetParam().held);
    cloud.holdNext(GetParam().held);
    SyncTaskHandle pass = side.sync().syncNow();
    for (int released = 1; released < GetParam().occurrence; ++released) {
        QTRY_VERIFY_WITH_TIMEOUT(cloud.isHolding(), generousMs);
        cloud.releaseHeld();
    }
    QTRY_VERIFY_WITH_TIMEOUT(cloud.isHolding(), generousMs);
    // The account changes while the pass is suspended. Sync must switch off before the held call
    // returns.
    cloud.changeAccount(CloudAccountStatus::available, "_someone-else");
    QTRY_VERIFY_WITH_TIMEOUT(!side.sync().enabled(), generousMs);
    // Released, the pass goes on to its next step and must stop there.
    cloud.releaseHeld();
    side.run(pass);
    EXPECT_FALSE(side.sync().enabled());
    EXPECT_EQ(side.sync().status(), SyncFailure(Case::accountChanged).text());
    // Only cases after the save show a landed save. In none of them is the result applied or
    // lastSync set, and the stored checkpoint has sync off.
    EXPECT_EQ(cloud.savesLanded(), GetParam().uploaded ? 1 : 0);
    EXPECT_FALSE(side.sync().lastSync());
    EXPECT_FALSE(storedCheckpoint(side).enabled);
}

// Occurrences 2, 3 and 4 of userRecordName are the guards after the fetch, before the save and
// after the save.
INSTANTIATE_TEST_SUITE_P(Cases, AccountChangeDuringPassTest,
                         ::testing::Values(AccountChangeCase{"WhileFetching", Call::fetchRecord, 1, false},
                                           AccountChangeCase{"AtTheGuardAfterTheFetch", Call::userRecordName, 2, false},
                                           AccountChangeCase{"AtTheGuardBeforeTheSave", Call::userRecordName, 3, false},
                                           AccountChangeCase{"WhileSaving", Call::saveRecord, 1, true},
                                           AccountChangeCase{"AtTheGuardAfterTheSave", Call::userRecordName, 4, true}),
                         [](const ::testing::TestParamInfo<AccountChangeCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(SyncPassTest, EditsMadeWhileThePassWaitsAreKeptAndSentNextTime)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.add(QStringLiteral("Closing"), QStringLiteral("Good night."));
    side.syncNow();
    SyncSide other(cloud);
    other.joinAndSendEdit(QStringLiteral("Closing"), QStringLiteral("Sleep well."));

    // While the save is under way: an edit of a script the pass brings news of,
    // one of a script it leaves alone, and a new script.
    side.edit(QStringLiteral("Opening"), QStringLiteral("Welcome, all."));
    // Holding the save suspends the pass after it has planned. The edits below reach the store
    // while the save waits.
    cloud.holdNext(Call::saveRecord);
    SyncTaskHandle pass = side.sync().syncNow();
    QTRY_VERIFY_WITH_TIMEOUT(cloud.isHolding(), generousMs);
    side.edit(QStringLiteral("Closing"), QStringLiteral("Good night, drive safely."));
    side.edit(QStringLiteral("Opening"), QStringLiteral("Welcome, everyone."));
    side.add(QStringLiteral("Encore"), QStringLiteral("One more."));
    cloud.releaseHeld();
    // The pass must keep edits made while it waited. All three stay, and the other computer's
    // Closing is not yet laid over the local one.
    side.run(pass);
    EXPECT_EQ(side.sync().status(), upToDate);
    EXPECT_EQ(side.library(), scripts({{QStringLiteral("Opening"), QStringLiteral("Welcome, everyone.")},
                                       {QStringLiteral("Closing"), QStringLiteral("Good night, drive safely.")},
                                       {QStringLiteral("Encore"), QStringLiteral("One more.")}}));

    // The next passes weigh the edit made during the pass against the other
    // computer's as a conflict, and send the rest.
    side.syncNow();
    // The other side receives this side's edits and the recovered copy, and one more pass here
    // shows both libraries agree.
    other.syncNow();
    side.syncNow();
    EXPECT_EQ(side.library(), other.library());
    EXPECT_EQ(side.library(),
              scripts({{QStringLiteral("Opening"), QStringLiteral("Welcome, everyone.")},
                       {QStringLiteral("Closing"), QStringLiteral("Sleep well.")},
                       {QStringLiteral("Closing (Recovered copy)"), QStringLiteral("Good night, drive safely.")},
                       {QStringLiteral("Encore"), QStringLiteral("One more.")}}));
}

TEST_F(SyncPassTest, AFailedPlanWriteSwitchesSyncOffForTheRun)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    side.syncNow();
    side.edit(QStringLiteral("Opening"), QStringLiteral("Welcome back."));
    // The next checkpoint write cannot take its name.
    const fs::path aside = side.folder() / "kept.json";
    // The checkpoint is moved aside and a folder is put under its name, so the next checkpoint
    // write fails.
    fs::rename(side.checkpointFile(), aside);
    fs::create_directories(side.checkpointFile() / "inside");
    // The save lands, but writing the checkpoint fails. The checkpoint counts as unreadable and
    // sync turns off, so the following pass does not even fetch.
    side.syncNow();
    EXPECT_FALSE(side.sync().checkpointReadable());
    EXPECT_FALSE(side.sync().enabled());
    EXPECT_TRUE(
        side.sync().status().startsWith(QStringLiteral("Sync paused: Could not write \u201Ccheckpoint-v1.json\u201D")))
        << side.sync().status().toStdString();
    EXPECT_EQ(cloud.savesLanded(), 1);
    const int fetches = cloud.callCount(Call::fetchRecord);
    side.syncNow();
    EXPECT_EQ(cloud.callCount(Call::fetchRecord), fetches);
}

TEST_F(SyncPassTest, AFailedFinalWriteIsCompletedAfterTheNextStartWithoutSendingAgain)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    const fs::path aside = side.folder() / "kept.json";
    // The hook breaks the checkpoint name only after the store has been saved. The upload has
    // landed, and only the last checkpoint write fails.
    side.setPhaseHook([&](ScriptCloudSync::Phase phase) {
        if (phase == ScriptCloudSync::Phase::storeSaved) {
            fs::rename(side.checkpointFile(), aside);
            fs::create_directories(side.checkpointFile() / "inside");
        }
    });
    side.syncNow();
    side.setPhaseHook({});
    EXPECT_FALSE(side.sync().checkpointReadable());
    EXPECT_EQ(cloud.savesLanded(), 1);
    fs::remove_all(side.checkpointFile());
    // Putting the earlier checkpoint back leaves its plan pending, as it stood before the save.
    fs::rename(aside, side.checkpointFile());
    ASSERT_TRUE(storedCheckpoint(side).pending);

    // After the restart the pass finds the pending plan already in the cloud and finishes it
    // without a second save.
    side.restart();
    side.syncNow();
    EXPECT_EQ(side.sync().status(), upToDate);
    EXPECT_EQ(cloud.savesLanded(), 1);
    EXPECT_FALSE(storedCheckpoint(side).pending);
}

TEST_F(SyncPassTest, APassWhileAnotherRunsOrWithSyncOffDoesNothing)
{
    const int checks = cloud.callCount(Call::accountStatus);
    // The first pass is held at its first account check, so it is still busy when the second
    // syncNow arrives; that call ends at once without adding a check.
    cloud.holdNext(Call::accountStatus);
    SyncTaskHandle first = side.sync().syncNow();
    EXPECT_TRUE(side.sync().busy());
    EXPECT_EQ(side.sync().status(), QStringLiteral("Syncing scripts\u2026"));
    SyncTaskHandle second = side.sync().syncNow();
    EXPECT_TRUE(second.isFinished());
    cloud.releaseHeld();
    side.run(first);
    // One pass with nothing to send checks the account three times.
    EXPECT_EQ(cloud.callCount(Call::accountStatus), checks + 3);

    // With sync off, syncNow emits no status change at all.
    side.run(side.sync().setEnabled(false));
    QSignalSpy status(&side.sync(), &ScriptCloudSync::statusChanged);
    side.syncNow();
    EXPECT_EQ(status.count(), 0);
}
