// The sync controller's coroutine tasks: results and errors through awaits,
// cancellation of the waits that listen for it, and tasks torn down while they
// wait for an answer that comes later.
#include "SyncTask.h"
#include "CloudCall.h"
#include "FakeCloudDatabase.h"
#include "ManualSyncTimer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int generousMs = 20000;

SyncTask<int> answer(int value)
{
    co_return value;
}

SyncTask<int> failing()
{
    throw std::runtime_error("no");
    co_return 0;
}

SyncTask<> addUp(std::vector<std::string>& log)
{
    const int first = co_await answer(20);
    const int second = co_await answer(22);
    log.push_back(std::to_string(first + second));
    try {
        co_await failing();
    } catch (const std::runtime_error& error) {
        log.push_back(error.what());
    }
}

SyncTask<> fetchStatus(FakeCloudDatabase& cloud, std::vector<std::string>& log)
{
    log.push_back("asked");
    const CloudAccountStatus status = co_await CloudCalls::accountStatus(cloud);
    log.push_back(status == CloudAccountStatus::available ? "available" : "other");
    try {
        co_await CloudCalls::fetchRecord(cloud, "missing");
    } catch (const CloudError& error) {
        log.push_back(std::to_string(static_cast<int>(error.code())));
    }
}

SyncTask<> sleepTwice(SyncTimer& timer, std::vector<std::string>& log)
{
    for (int round = 0; round < 2; ++round) {
        const bool slept = co_await timer.sleep(std::chrono::seconds(30));
        log.push_back(slept ? "slept" : "cancelled");
        if (!slept)
            co_return;
    }
}

SyncTask<> waitFor(SyncEvent event, std::vector<std::string>& log)
{
    const bool fired = co_await event.wait();
    log.push_back(fired ? "fired" : "cancelled");
}

} // namespace

TEST(SyncTaskTest, ResultsAndErrorsTravelThroughAwaits)
{
    SyncTaskScope scope;
    std::vector<std::string> log;
    SyncTaskHandle handle = scope.start(addUp(log));
    EXPECT_TRUE(handle.isFinished());
    EXPECT_EQ(log, (std::vector<std::string>{"42", "no"}));
}

TEST(SyncTaskTest, ACloudAnswerResumesTheTaskLaterFromTheEventLoop)
{
    FakeCloudDatabase cloud;
    SyncTaskScope scope;
    std::vector<std::string> log;
    SyncTaskHandle handle = scope.start(fetchStatus(cloud, log));
    // Started at once, suspended at the first call: the answer is not given inside it.
    EXPECT_EQ(log, std::vector<std::string>{"asked"});
    EXPECT_FALSE(handle.isFinished());
    QTRY_VERIFY_WITH_TIMEOUT(handle.isFinished(), generousMs);
    EXPECT_EQ(log, (std::vector<std::string>{"asked", "available", "11"}));
}

TEST(SyncTaskTest, CancellingEndsAListeningWaitAtOnceButNotACloudCall)
{
    ManualSyncTimer timer;
    SyncTaskScope scope;
    std::vector<std::string> log;
    SyncTaskHandle sleeping = scope.start(sleepTwice(timer, log));
    ASSERT_EQ(timer.pendingCount(), 1);
    EXPECT_EQ(timer.nextDelay(), std::chrono::seconds(30));
    ASSERT_TRUE(timer.fireNext());
    // Cancelled while listening: once the second wait has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log == std::vector<std::string>{"slept"} && timer.pendingCount() == 1; },
                                generousMs));
    sleeping.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(sleeping.isFinished(), generousMs);
    EXPECT_EQ(log, (std::vector<std::string>{"slept", "cancelled"}));
    // The wake-up is let go on the turn after the one that ended the wait.
    QTRY_COMPARE_WITH_TIMEOUT(timer.pendingCount(), 0, generousMs);

    FakeCloudDatabase cloud;
    cloud.holdNext(FakeCloudDatabase::Call::accountStatus);
    std::vector<std::string> calls;
    SyncTaskHandle calling = scope.start(fetchStatus(cloud, calls));
    calling.cancel();
    QTest::qWait(50);
    EXPECT_FALSE(calling.isFinished());
    cloud.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(calling.isFinished(), generousMs);
    EXPECT_EQ(calls, (std::vector<std::string>{"asked", "available", "11"}));
}

TEST(SyncTaskTest, AnEventWaitEndsWhenItFiresOrWhenTheWaiterIsCancelled)
{
    SyncTaskScope scope;
    std::vector<std::string> log;
    SyncEvent event;
    SyncTaskHandle first = scope.start(waitFor(event, log));
    SyncTaskHandle second = scope.start(waitFor(event, log));
    second.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), generousMs);
    EXPECT_FALSE(first.isFinished());
    event.fire();
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), generousMs);
    EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "fired"}));

    // Waiting for what has happened does not suspend.
    SyncTaskHandle late = scope.start(waitFor(event, log));
    EXPECT_TRUE(late.isFinished());
}

TEST(SyncTaskTest, AScopeTornDownMidCallLeavesTheLateAnswerNothingToResume)
{
    FakeCloudDatabase cloud;
    ManualSyncTimer timer;
    std::vector<std::string> log;
    SyncTaskHandle calling;
    SyncTaskHandle sleeping;
    {
        SyncTaskScope scope;
        cloud.holdNext(FakeCloudDatabase::Call::accountStatus);
        calling = scope.start(fetchStatus(cloud, log));
        sleeping = scope.start(sleepTwice(timer, log));
    }
    EXPECT_TRUE(calling.isFinished());
    EXPECT_TRUE(sleeping.isFinished());
    EXPECT_EQ(timer.pendingCount(), 0);
    cloud.releaseHeld();
    sleeping.cancel();
    QTest::qWait(50);
    EXPECT_EQ(log, std::vector<std::string>{"asked"});
}
