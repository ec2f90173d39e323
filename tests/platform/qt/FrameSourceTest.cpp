/*
 * Tests the frame sources: ManualFrameSource driven by hand, the FrameSource::create factory, and
 * DisplayLink, both its grid arithmetic and its behaviour on a live Qt event loop. FrameLog keeps
 * every timestamp a source's frame signal carries, and most checks are made against that list.
 * Parameterised cases give ManualFrameSource a list of start, stop, tick and wake steps together
 * with the results each step should produce. The DisplayLink tests pump the real event loop with
 * qWaitFor or qWait, capped at waitLimitMs. They check that frames only ever fall a whole number
 * of periods apart on one grid.
 */
#include "FrameSource.h"
#include "DisplayLink.h"
#include "ManualFrameSource.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// Upper bound for waits on the live event loop; qWaitFor returns as soon as its condition holds,
// so the limit only matters when a test fails.
constexpr int waitLimitMs = 5000;

// Collects frame timestamps in arrival order, so tests can count frames and measure the gaps
// between them.
struct FrameLog {
    std::vector<double> timestamps;

    void attach(FrameSource& source)
    {
        // The source itself is the connection's context object, so the connection goes away when
        // the source is destroyed.
        QObject::connect(&source, &FrameSource::frame, &source, [this](double t) { timestamps.push_back(t); });
    }
};

double nowSeconds()
{
    // Steady-clock seconds as a double; the comparisons at the first DisplayLink test assume frame
    // timestamps are on this same clock.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// --- ManualFrameSource ---------------------------------------------------------

struct ManualStep {
    const char* action; // "start", "stop" or "tick"
    // Read only for "tick" steps and ignored for "start" and "stop".
    bool expectFired; // for "tick"
};

struct ManualCase {
    const char* name;
    std::vector<ManualStep> steps;
    // How many frame signals the log should hold once every step has run.
    int expectedFrames;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ManualCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManualFrameSourceTest : public ::testing::TestWithParam<ManualCase> {};

// Each tick first advances t by 0.016, so the first tick is at 1.016; tick() returns whether the
// frame was sent.
TEST_P(ManualFrameSourceTest, FiresOnlyWhileActive)
{
    ManualFrameSource source;
    FrameLog log;
    log.attach(source);
    double t = 1.0;
    for (const auto& step : GetParam().steps) {
        const std::string action = step.action;
        if (action == "start")
            source.start();
        else if (action == "stop")
            source.stop();
        else
            EXPECT_EQ(source.tick(t += 0.016), step.expectFired) << "tick at " << t;
    }
    EXPECT_EQ(static_cast<int>(log.timestamps.size()), GetParam().expectedFrames);
}

// StartTwiceStopOnce shows that starts are not counted: a single stop silences a source that was
// started twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManualFrameSourceTest,
    ::testing::Values(
        ManualCase{"NewSourceIsInactive", {{"tick", false}, {"tick", false}}, 0},
        ManualCase{"StartedSourceFires", {{"start", false}, {"tick", true}, {"tick", true}}, 2},
        ManualCase{"StopSilences", {{"start", false}, {"tick", true}, {"stop", false}, {"tick", false}}, 1},
        ManualCase{"RestartFiresAgain",
                   {{"start", false}, {"stop", false}, {"tick", false}, {"start", false}, {"tick", true}},
                   1},
        ManualCase{"StartTwiceStopOnce", {{"start", false}, {"start", false}, {"stop", false}, {"tick", false}}, 0}),
    [](const auto& param) { return std::string(param.param.name); });

struct SkipCase {
    const char* name;
    // The count passed to skip(), counted from the frame sent at 1.0.
    int skip;
    // What happens after the skip: a tick at the given frame of the grid ("tick"),
    // "wake", "stop" or "start"; expectFired for ticks.
    std::vector<std::pair<std::string, double>> steps;
    // Expected tick() results in order, one for each "tick" step only.
    std::vector<bool> fired;
};

void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManualFrameSourceSkipTest : public ::testing::TestWithParam<SkipCase> {};

// Frames left out by skip() are not sent; the first one after them is, and
// wake() or a stop ends the skip early.
TEST_P(ManualFrameSourceSkipTest, LeavesOutTheNextFramesAfterTheLastSent)
{
    const SkipCase& c = GetParam();
    ManualFrameSource source;
    FrameLog log;
    log.attach(source);
    const double period = source.period();
    source.start();
    // This frame at 1.0 is the last one sent, and the skip counts from it. With skip 3, grid
    // frames 1 to 3 are left out and frame 4 is sent, as ThreeLeftOut expects.
    ASSERT_TRUE(source.tick(1.0));
    source.skip(c.skip);
    std::vector<bool> fired;
    for (const auto& [action, frames] : c.steps) {
        if (action == "wake")
            source.wake();
        else if (action == "stop")
            source.stop();
        else if (action == "start")
            source.start();
        else
            fired.push_back(source.tick(1.0 + frames * period));
    }
    EXPECT_EQ(fired, c.fired);
    // latest() must equal the timestamp of the final step, which is a tick in every case; the
    // frame values on wake, stop and start steps are never used.
    EXPECT_DOUBLE_EQ(source.latest(), 1.0 + c.steps.back().second * period);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualFrameSourceSkipTest,
    ::testing::Values(SkipCase{"NothingSkipped", 0, {{"tick", 1}, {"tick", 2}}, {true, true}},
                      SkipCase{"ThreeLeftOut",
                               3,
                               {{"tick", 1}, {"tick", 2}, {"tick", 3}, {"tick", 4}, {"tick", 5}},
                               {false, false, false, true, true}},
                      SkipCase{"AFrameLateForItsPlaceIsSent", 3, {{"tick", 7}}, {true}},
                      SkipCase{"WakeEndsTheSkip", 3, {{"tick", 1}, {"wake", 1}, {"tick", 2}}, {false, true}},
                      SkipCase{
                          "StopEndsTheSkip", 3, {{"tick", 1}, {"stop", 1}, {"start", 1}, {"tick", 2}}, {false, true}}),
    [](const auto& param) { return std::string(param.param.name); });

// --- factory -------------------------------------------------------------------

class FrameSourceFactoryTest : public ::testing::Test {
protected:
    // Clears the factory after every test, so an installed factory never leaks into later tests,
    // even when a test fails before clearing it.
    void TearDown() override { FrameSource::setFactory({}); }
};

TEST_F(FrameSourceFactoryTest, DefaultIsTheDisplayLink)
{
    auto source = FrameSource::create();
    EXPECT_NE(dynamic_cast<DisplayLink*>(source.get()), nullptr);
    // A newly made link stays inactive until start() is called.
    EXPECT_FALSE(source->isActive());
}

TEST_F(FrameSourceFactoryTest, InstalledFactoryIsUsedUntilCleared)
{
    int made = 0;
    // The factory runs once for each create() call, and made counts those calls.
    FrameSource::setFactory([&made] {
        ++made;
        return std::make_unique<ManualFrameSource>();
    });
    auto first = FrameSource::create();
    auto second = FrameSource::create();
    EXPECT_NE(dynamic_cast<ManualFrameSource*>(first.get()), nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(made, 2);

    // An empty function brings back the default; made staying at 2 shows the cleared factory is
    // never called again.
    FrameSource::setFactory({});
    auto restored = FrameSource::create();
    EXPECT_NE(dynamic_cast<DisplayLink*>(restored.get()), nullptr);
    EXPECT_EQ(made, 2);
}

// --- DisplayLink grid ----------------------------------------------------------

struct GridCase {
    const char* name;
    // Times are nanoseconds since the steady clock's epoch.
    long long originNs;
    long long nowNs;
    long long expectedNs;
};

void PrintTo(const GridCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisplayLinkGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(DisplayLinkGridTest, LastGridPointAtOrBeforeNow)
{
    const auto& c = GetParam();
    const Clock::time_point origin{nanoseconds(c.originNs)};
    const Clock::time_point now{nanoseconds(c.nowNs)};
    // gridPoint gives origin plus the largest whole number of periods that is not after now, or
    // origin itself when now comes before origin. For example, origin + period + 900000 ns gives
    // origin + period.
    EXPECT_EQ(DisplayLink::gridPoint(origin, now).time_since_epoch().count(), c.expectedNs);
}

// Frame period in nanoseconds, used to place the cases exactly on or beside grid points.
constexpr long long period = DisplayLink::framePeriod.count();

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayLinkGridTest,
    ::testing::Values(GridCase{"AtOrigin", 1'000'000'000, 1'000'000'000, 1'000'000'000},
                      GridCase{"BeforeOriginGivesOrigin", 1'000'000'000, 999'000'000, 1'000'000'000},
                      GridCase{"JustBeforeFirstFrame", 1'000'000'000, 1'000'000'000 + period - 1, 1'000'000'000},
                      GridCase{"ExactlyOnFirstFrame", 1'000'000'000, 1'000'000'000 + period, 1'000'000'000 + period},
                      GridCase{"LateWakeStaysOnItsFrame", 1'000'000'000, 1'000'000'000 + period + 900'000,
                               1'000'000'000 + period},
                      // An hour of frames later, the grid is still exactly whole periods from its origin.
                      GridCase{"AnHourLater", 5, 5 + 216'000 * period + 3, 5 + 216'000 * period},
                      GridCase{"LongStallSkipsToTheLatestFrame", 0, 42 * period + 7, 42 * period}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DisplayLinkTest, PeriodIsSixtyFramesASecond)
{
    // The 1e-5 tolerance allows a period held in whole nanoseconds, since 1e9/60 is not a whole
    // number.
    EXPECT_NEAR(1e9 / static_cast<double>(DisplayLink::framePeriod.count()), 60.0, 1e-5);
}

// --- DisplayLink on the event loop ----------------------------------------------

QSocketNotifier* wakeSource(DisplayLink& link)
{
    // The link's first QSocketNotifier child; the tests read its enabled flag as whether the link
    // is waiting for a wakeup.
    return link.findChild<QSocketNotifier*>();
}

TEST(DisplayLinkTest, DeliversFramesOnTheGridWithMonotonicTimestamps)
{
    DisplayLink link;
    FrameLog log;
    log.attach(link);
    // Taken before start(), so the check below shows the first frame comes strictly after
    // starting.
    const double startedAt = nowSeconds();
    link.start();
    EXPECT_TRUE(link.isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.timestamps.size() >= 6; }, waitLimitMs));
    const double seenAt = nowSeconds();

    const double step = std::chrono::duration<double>(DisplayLink::framePeriod).count();
    EXPECT_GT(log.timestamps.front(), startedAt);
    // No frame may carry a timestamp later than the moment it was seen.
    EXPECT_LE(log.timestamps.back(), seenAt);
    for (std::size_t i = 1; i < log.timestamps.size(); ++i) {
        const double gap = log.timestamps[i] - log.timestamps[i - 1];
        EXPECT_GT(gap, 0.0) << "frame " << i;
        // Whole frames apart: a busy machine may skip frames, never shift the grid.
        const double frames = gap / step;
        // The gap, counted in periods, must be within 1e-4 of a whole number.
        EXPECT_NEAR(frames, std::round(frames), 1e-4) << "frame " << i;
    }
}

TEST(DisplayLinkTest, KeepsFiringInsideANestedEventLoop)
{
    DisplayLink link;
    FrameLog log;
    log.attach(link);
    int framesInsideNestedLoop = 0;
    bool nested = false;
    // Counts only the frames sent while the nested loop runs.
    QObject::connect(&link, &FrameSource::frame, &link, [&](double) {
        if (nested)
            ++framesInsideNestedLoop;
    });
    link.start();

    // What a modal dialog or a menu does: a loop of its own on top of the main one.
    QEventLoop modal;
    // The modal loop is the context object, and it quits once five nested frames have arrived.
    QObject::connect(&link, &FrameSource::frame, &modal, [&](double) {
        if (framesInsideNestedLoop >= 5)
            modal.quit();
    });
    // Ends the nested loop after waitLimitMs, so a link that has stopped firing fails the check
    // below instead of hanging the test.
    QTimer::singleShot(waitLimitMs, &modal, &QEventLoop::quit);
    // The flag is set just before exec() and cleared just after it, so only frames delivered by
    // the inner loop are counted.
    nested = true;
    modal.exec();
    nested = false;

    EXPECT_GE(framesInsideNestedLoop, 5);
}

TEST(DisplayLinkTest, StoppedLinkIsDisarmedAndSendsNothing)
{
    DisplayLink link;
    FrameLog log;
    log.attach(link);
    link.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.timestamps.empty(); }, waitLimitMs));

    link.stop();
    EXPECT_FALSE(link.isActive());
    ASSERT_NE(wakeSource(link), nullptr);
    // stop() disables the wake notifier as well as the signal.
    EXPECT_FALSE(wakeSource(link)->isEnabled());
    const auto framesAtStop = log.timestamps.size();
    // About six periods with no new frame.
    QTest::qWait(100);
    EXPECT_EQ(log.timestamps.size(), framesAtStop);
}

TEST(DisplayLinkTest, RestartContinuesWithLaterTimestamps)
{
    DisplayLink link;
    FrameLog log;
    log.attach(link);
    link.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.timestamps.size() >= 2; }, waitLimitMs));
    link.stop();
    const double lastBeforeStop = log.timestamps.back();
    const auto framesAtStop = log.timestamps.size();

    link.start();
    link.start(); // a second start while running changes nothing
    EXPECT_TRUE(wakeSource(link)->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.timestamps.size() >= framesAtStop + 2; }, waitLimitMs));
    // The first frame after the restart is later than the last one sent before the stop.
    EXPECT_GT(log.timestamps[framesAtStop], lastBeforeStop);
    EXPECT_GT(log.timestamps[framesAtStop + 1], log.timestamps[framesAtStop]);
}

// Frames left out wake nobody: the kernel timer is armed for the first frame
// after them, on the same grid, and wake() brings the next frame at once.
TEST(DisplayLinkTest, SkippedFramesWakeNobodyUntilTheirEndOrAWake)
{
    DisplayLink link;
    FrameLog log;
    log.attach(link);
    link.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.timestamps.empty(); }, waitLimitMs));
    const double linkPeriod = link.period();
    EXPECT_DOUBLE_EQ(linkPeriod, std::chrono::duration<double>(DisplayLink::framePeriod).count());

    // About half a second of frames left out: none comes in the first quarter.
    link.skip(30);
    const auto framesAtSkip = log.timestamps.size();
    const double lastSent = log.timestamps.back();
    QTest::qWait(250);
    EXPECT_EQ(log.timestamps.size(), framesAtSkip);
    // In 250 ms about 15 periods go by; latest() must move on by at least 14 of them even though
    // no frame was sent.
    EXPECT_GE(link.latest(), lastSent + 14 * linkPeriod);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.timestamps.size() > framesAtSkip; }, waitLimitMs));
    // The first frame sent is the one after those left out, or a later one of
    // the same grid when the machine was slow.
    const double frames = (log.timestamps[framesAtSkip] - lastSent) / linkPeriod;
    // 30 frames are left out, so the first frame sent is at least 31 periods after the last one;
    // the 1e-6 allows for floating-point rounding.
    EXPECT_GE(frames, 31 - 1e-6);
    EXPECT_NEAR(frames, std::round(frames), 1e-4);

    link.skip(600);
    const auto framesAtSecondSkip = log.timestamps.size();
    // Nothing arrives in 50 ms while the 600-frame skip is running.
    QTest::qWait(50);
    EXPECT_EQ(log.timestamps.size(), framesAtSecondSkip);
    link.wake();
    // Far sooner than the ten seconds left out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.timestamps.size() > framesAtSecondSkip; }, waitLimitMs));
    // Measured from the last frame sent before the second skip: fewer than 600 periods shows
    // wake() cut the skip short, and a whole number shows the frame stayed on the grid.
    const double afterWake = (log.timestamps.back() - log.timestamps[framesAtSecondSkip - 1]) / linkPeriod;
    EXPECT_LT(afterWake, 600);
    EXPECT_NEAR(afterWake, std::round(afterWake), 1e-4);
}

TEST(DisplayLinkTest, DestroyingARunningLinkIsSafe)
{
    // Declared outside the block so it outlives the link.
    int frames = 0;
    {
        DisplayLink link;
        QObject::connect(&link, &FrameSource::frame, &link, [&](double) { ++frames; });
        link.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames > 0; }, waitLimitMs));
    }
    const int framesAtDestruction = frames;
    // Gives any pending wakeup time to be delivered; the count must not change once the link is
    // gone.
    QTest::qWait(50);
    EXPECT_EQ(frames, framesAtDestruction);
}

} // namespace
