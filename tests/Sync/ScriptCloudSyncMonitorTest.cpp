// The periodic loop: a pass at once and then 30 seconds after each pass ends,
// only while sync is on and the application is active; one loop per controller,
// also when the library window closes and opens again during a pass.
#include "SyncTestSupport.h"

#include "ScriptSyncMonitor.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace SyncTestSupport;
using Call = FakeCloudDatabase::Call;

namespace {

// Fixture for one computer's sync side on a fake cloud. SetUp switches sync on, so the loop's
// guard lets passes through unless a test turns sync off.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override { side.enable(); }

    // The pass fetches the library record once per pass that reaches the cloud, so this count
    // serves as a pass counter.
    int fetches() const { return cloud.callCount(Call::fetchRecord); }
    // Waits until the loop sleeps between passes.
    void waitForSleep() { QTRY_COMPARE_WITH_TIMEOUT(side.timer().pendingCount(), 1, generousMs); }

    // `cloud` is declared before `side` because `side` is built with a reference to it, and
    // members are initialised in declaration order.
    FakeCloudDatabase cloud;
    SyncSide side{cloud};
};

} // namespace

TEST_F(MonitorTest, PassesAtOnceThenThirtySecondsAfterEachPassEnds)
{
    side.add(QStringLiteral("Opening"), QStringLiteral("Welcome."));
    // The loop makes its first pass without waiting and then sleeps. waitForSleep returns once
    // that single sleep is pending.
    SyncTaskHandle loop = side.sync().monitor();
    EXPECT_TRUE(side.sync().monitoring());
    waitForSleep();
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(side.sync().status(), QStringLiteral("Scripts are up to date."));
    // The 30-second delay is only recorded on the test timer, which never fires on its own.
    // fireNext below wakes the loop at once.
    EXPECT_EQ(side.timer().nextDelay(), std::chrono::seconds(30));

    side.timer().fireNext();
    QTRY_COMPARE_WITH_TIMEOUT(fetches(), 2, generousMs);
    waitForSleep();

    // Cancelling must also drop the pending sleep: the pending count falls to zero and monitoring
    // turns off.
    loop.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(loop.isFinished(), generousMs);
    EXPECT_FALSE(side.sync().monitoring());
    EXPECT_EQ(side.timer().pendingCount(), 0);
}

TEST_F(MonitorTest, SleepsWithoutPassingWhileInactiveOrSwitchedOff)
{
    // While the application is inactive, the loop still sleeps and wakes but skips the pass, so
    // nothing is fetched.
    side.setActive(false);
    SyncTaskHandle loop = side.sync().monitor();
    waitForSleep();
    EXPECT_EQ(fetches(), 0);

    side.setActive(true);
    // setEnabled returns a task, and run drives it to completion before the timer is fired.
    side.run(side.sync().setEnabled(false));
    side.timer().fireNext();
    waitForSleep();
    EXPECT_EQ(fetches(), 0);

    // Read afresh at every wake-up.
    side.enable();
    // With sync on again, this wake-up must pass. Sync and activity were switched back on while
    // the loop slept, so the loop reads them at each wake-up, not once at start.
    side.timer().fireNext();
    QTRY_COMPARE_WITH_TIMEOUT(fetches(), 1, generousMs);
    loop.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(loop.isFinished(), generousMs);
}

TEST_F(MonitorTest, ASecondLoopEndsAtOnceWhileOneRuns)
{
    SyncTaskHandle loop = side.sync().monitor();
    waitForSleep();
    // A second monitor() call while a loop runs finishes at once and schedules nothing: there is
    // still exactly one pending sleep.
    SyncTaskHandle second = side.sync().monitor();
    EXPECT_TRUE(second.isFinished());
    EXPECT_TRUE(side.sync().monitoring());
    EXPECT_EQ(side.timer().pendingCount(), 1);
    loop.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(loop.isFinished(), generousMs);
}

TEST_F(MonitorTest, AFailedPassKeepsTheLoopGoing)
{
    // Only the first fetch fails. The pass reports a pause, but the loop still schedules its
    // sleep, and the next wake-up succeeds.
    cloud.failNext(Call::fetchRecord,
                   CloudError(CloudError::Code::networkUnavailable, "The test cloud is not available."));
    SyncTaskHandle loop = side.sync().monitor();
    waitForSleep();
    EXPECT_TRUE(side.sync().status().startsWith(QStringLiteral("Sync paused: ")));
    side.timer().fireNext();
    QTRY_COMPARE_WITH_TIMEOUT(side.sync().status(), QStringLiteral("Scripts are up to date."), generousMs);
    loop.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(loop.isFinished(), generousMs);
}

TEST_F(MonitorTest, AWindowReopenedDuringAPassGetsALoopOnceTheOldOneHasEnded)
{
    auto window = std::make_unique<QObject>();
    // The first fetch is held so that the window can go away while the loop waits on the cloud.
    cloud.holdNext(Call::fetchRecord);
    // The monitor is tied to `window`; resetting that object below must cancel the loop, as
    // isCancelled checks.
    auto* monitor = new ScriptSyncMonitor(side.sync(), window.get());
    SyncTaskHandle first = monitor->loop();
    QTRY_VERIFY_WITH_TIMEOUT(cloud.isHolding(), generousMs);

    // The window closes while its loop waits for the cloud, and opens again.
    window.reset();
    EXPECT_TRUE(first.isCancelled());
    auto reopened = std::make_unique<QObject>();
    auto* again = new ScriptSyncMonitor(side.sync(), reopened.get());
    // The reopened window's loop is not finished at once, unlike a second monitor() call while a
    // loop runs: it waits for the old loop to end.
    EXPECT_FALSE(again->loop().isFinished());

    cloud.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), generousMs);
    // The old pass stopped at its next guard; the new loop passes at once.
    QTRY_COMPARE_WITH_TIMEOUT(side.sync().status(), QStringLiteral("Scripts are up to date."), generousMs);
    EXPECT_TRUE(side.sync().monitoring());
    waitForSleep();
    // Two fetches: the held one from the old pass and the first pass of the new loop.
    EXPECT_EQ(fetches(), 2);

    // Takes the reopened window's loop handle; destroying that window must end the loop and turn
    // monitoring off.
    SyncTaskHandle last = again->loop();
    reopened.reset();
    QTRY_VERIFY_WITH_TIMEOUT(last.isFinished(), generousMs);
    EXPECT_FALSE(side.sync().monitoring());
}

TEST(MonitorStartTest, AWindowOpenedBeforeTheApplicationIsActiveStartsItsLoopOnActivation)
{
    FakeCloudDatabase cloud;
    // The application starts inactive, so creating the monitor must not start a loop yet.
    SyncSide side(cloud, SyncSide::Options{.provisioned = true, .active = false, .prepareFolder = {}, .newId = {}});
    side.enable();
    QWidget window;
    auto* monitor = new ScriptSyncMonitor(side.sync(), &window);
    EXPECT_FALSE(monitor->hasStarted());
    EXPECT_FALSE(side.sync().monitoring());

    // Activation, then showing and activating the window, starts the loop. Its first pass fetches
    // once.
    side.setActive(true);
    window.show();
    window.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(monitor->hasStarted(), generousMs);
    EXPECT_TRUE(side.sync().monitoring());
    QTRY_COMPARE_WITH_TIMEOUT(cloud.callCount(Call::fetchRecord), 1, generousMs);
}

TEST(MonitorGuardTest, EndsAtOnceWithoutACloudOrAUsableCheckpoint)
{
    FakeCloudDatabase cloud;
    // Without provisioning, monitor() returns a handle that is already finished and schedules no
    // sleep.
    SyncSide unprovisioned(cloud,
                           SyncSide::Options{.provisioned = false, .active = true, .prepareFolder = {}, .newId = {}});
    EXPECT_TRUE(unprovisioned.sync().monitor().isFinished());
    EXPECT_FALSE(unprovisioned.sync().monitoring());
    EXPECT_EQ(unprovisioned.timer().pendingCount(), 0);
}
