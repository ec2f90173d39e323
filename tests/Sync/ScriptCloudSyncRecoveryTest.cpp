// Recovery after an interrupted merge: an upload that landed in the cloud whose
// result was never applied here, followed by a local edit.
#include "SyncTestSupport.h"

#include "DurableFile.h"
#include "ScriptSyncRecords.h"
#include "SyncCheckpoint.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace fs = std::filesystem;
using namespace SyncTestSupport;
using Call = FakeCloudDatabase::Call;
using Case = SyncFailure::Case;

namespace {

const QString recoveryComplete = QStringLiteral(
    "Recovery complete. Review Recently Deleted, then enable sync when ready.");

QString recoveryPaused(const QString& why)
{
    return QStringLiteral("Recovery paused: %1 Current scripts are retained.").arg(why);
}

SyncCheckpoint storedCheckpoint(SyncSide& side)
{
    return SyncDocuments::decodeCheckpoint(DurableFile::read(side.checkpointFile(), 1 << 30));
}

// Two computers share a library; this one's upload of another computer's edit
// and of its own new script lands, its answer is lost, and it edits both
// scripts before the next pass, which stops for recovery.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        side.enable();
        side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
        side.syncNow();
        other.joinAndSendEdit(QStringLiteral("Opening"), QStringLiteral("Welcome, friends."));

        side.add(QStringLiteral("Closing"), QStringLiteral("Good night."));
        cloud.loseNextSaveAnswer();
        side.syncNow();
        side.edit(QStringLiteral("Opening"), QStringLiteral("Welcome back."));
        side.edit(QStringLiteral("Closing"), QStringLiteral("Sleep well."));
        side.syncNow();
        ASSERT_TRUE(side.sync().recoveryNeeded());
    }

    // A recovery whose last checkpoint write fails on a full disk.
    void recoverFailingTheFinalWrite()
    {
        int writes = 0;
        side.setPhaseHook([&](ScriptCloudSync::Phase phase) {
            // The second write of the attempt is its last.
            if (phase == ScriptCloudSync::Phase::checkpointWriting && ++writes == 2)
                throw std::runtime_error("The disk is full.");
        });
        side.sync().recoverInterruptedMerge();
        side.setPhaseHook({});
    }

    FakeCloudDatabase cloud;
    SyncSide side{cloud};
    SyncSide other{cloud};
};

} // namespace

TEST_F(RecoveryTest, KeepsEveryScriptHereAndAddsTheIncomingVersionsToRecentlyDeleted)
{
    const ScriptSyncEntryMap cloudState = side.sync().checkpoint().pending->plan.baseline;
    side.sync().recoverInterruptedMerge();
    EXPECT_EQ(side.sync().status(), recoveryComplete);
    EXPECT_FALSE(side.sync().recoveryNeeded());
    EXPECT_FALSE(side.sync().enabled());
    EXPECT_FALSE(side.sync().busy());
    EXPECT_EQ(side.countFiles("before-recovery-"), 1);

    EXPECT_EQ(side.library(),
              (std::multimap<QString, QString>{
                  {QStringLiteral("Opening"), QStringLiteral("Welcome back.")},
                  {QStringLiteral("Closing"), QStringLiteral("Sleep well.")},
                  {QStringLiteral("Opening (Interrupted sync recovery)"), QStringLiteral("Welcome, friends.")},
                  {QStringLiteral("Closing (Interrupted sync recovery)"), QStringLiteral("Good night.")}}));
    for (Script* script : side.context().fetch())
        EXPECT_EQ(script->deletedAt().has_value(), script->title().endsWith(QStringLiteral("recovery)")));

    const SyncCheckpoint stored = storedCheckpoint(side);
    EXPECT_EQ(stored.baseline, cloudState);
    EXPECT_FALSE(stored.pending);
    EXPECT_FALSE(stored.recoveryCopies);
    EXPECT_EQ(stored.recoveryRequired, false);
    EXPECT_FALSE(stored.enabled);

    // Switched on again, the next passes merge from the recovered baseline.
    side.enable();
    EXPECT_EQ(side.sync().status(), QStringLiteral("Ready to sync. A local recovery export has been saved."));
    side.syncNow();
    EXPECT_EQ(side.sync().status(), QStringLiteral("Scripts are up to date."));
    other.syncNow();
    EXPECT_EQ(other.library(), side.library());
}

TEST(RecoveryGuardTest, DoesNothingWithoutARecoveryWaitingOrWithoutAPlan)
{
    FakeCloudDatabase cloud;
    SyncSide fresh(cloud);
    fresh.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    fresh.sync().recoverInterruptedMerge();
    EXPECT_EQ(fresh.sync().status(), QStringLiteral("Your scripts are stored on this computer."));

    SyncSide planless(
        cloud, SyncSide::Options{.provisioned = true,
                                 .active = true,
                                 .prepareFolder =
                                     [](const fs::path& folder) {
                                         fs::create_directories(folder);
                                         DurableFile::replace(
                                             folder / "checkpoint-v1.json",
                                             R"({"version":1,"enabled":false,"baseline":{},"recoveryRequired":true})");
                                     },
                                 .newId = {}});
    ASSERT_TRUE(planless.sync().recoveryNeeded());
    planless.sync().recoverInterruptedMerge();
    EXPECT_EQ(planless.sync().status(), SyncFailure(Case::recoveryRequired).text());
    EXPECT_TRUE(planless.sync().recoveryNeeded());
    EXPECT_EQ(fresh.countFiles("before-recovery-") + planless.countFiles("before-recovery-"), 0);
}

TEST_F(RecoveryTest, AFailedFinalWriteIsFinishedAfterARestartWithTheSameCopies)
{
    recoverFailingTheFinalWrite();
    EXPECT_EQ(side.sync().status(), recoveryPaused(QStringLiteral("The disk is full.")));
    EXPECT_FALSE(side.sync().checkpointReadable());
    EXPECT_EQ(side.library().size(), 4u);
    const SyncCheckpoint stored = storedCheckpoint(side);
    ASSERT_TRUE(stored.recoveryCopies);
    EXPECT_EQ(stored.recoveryRequired, true);

    side.restart();
    ASSERT_TRUE(side.sync().recoveryNeeded());
    side.sync().recoverInterruptedMerge();
    EXPECT_EQ(side.sync().status(), recoveryComplete);
    EXPECT_EQ(side.library().size(), 4u);
    for (const auto& [id, copy] : *stored.recoveryCopies) {
        Script* script = side.find(QString::fromStdString(copy.title.str()));
        ASSERT_NE(script, nullptr);
        EXPECT_EQ(ScriptSyncRecords::scriptId(script->id()), id);
    }
    EXPECT_EQ(side.countFiles("before-recovery-"), 2);
}

TEST_F(RecoveryTest, ACopyEditedBeforeTheNextAttemptStopsItWithoutInsertingAnything)
{
    recoverFailingTheFinalWrite();
    side.restart();
    side.edit(QStringLiteral("Closing (Interrupted sync recovery)"), QStringLiteral("Good night, all."));
    side.context().save();

    side.sync().recoverInterruptedMerge();
    EXPECT_EQ(side.sync().status(), recoveryPaused(SyncFailure(Case::recoveryRequired).text()));
    EXPECT_TRUE(side.sync().recoveryNeeded());
    EXPECT_EQ(side.library().size(), 4u);
    EXPECT_EQ(side.countFiles("before-recovery-"), 2);
}
