#include "DisplayClock.h"
#include "FrameSource.h"
#include "ManualFrameSource.h"
#include "Rehearsal.h"
#include "Script.h"
#include "Session.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr double frame = 1.0 / 60.0;
constexpr double longestStep = 1.0 / 30.0;

// Every clock made in these tests gets a ManualFrameSource, driven by hand.
class DisplayClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FrameSource::setFactory([] { return std::make_unique<ManualFrameSource>(); });
        window.resize(400, 300);
        clock.setAdvance([this](double seconds) { steps.push_back(seconds); });
        // Live resizes end only when a test says so.
        clock.setLiveResizeQuietPeriod(1h);
    }
    void TearDown() override { FrameSource::setFactory({}); }

    ManualFrameSource* source() const { return qobject_cast<ManualFrameSource*>(clock.frameSource()); }

    bool tick(double timestamp)
    {
        auto* manual = source();
        return manual && manual->tick(timestamp);
    }

    void resizeEvent(QWidget& target)
    {
        const QSize old = target.size();
        QResizeEvent event(old + QSize(3, 2), old);
        QCoreApplication::sendEvent(&target, &event);
    }

    void endLiveResize()
    {
        clock.setLiveResizeQuietPeriod(1ms);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !clock.inLiveResize(); }, 5000));
        clock.setLiveResizeQuietPeriod(1h);
    }

    QWidget window;
    DisplayClock clock;
    std::vector<double> steps;
};

// --- timing ---------------------------------------------------------------------

struct Step {
    enum Kind { frameAt, run, halt, resize, resizeEnds } kind;
    double timestamp = 0;
};

Step at(double t)
{
    return {Step::frameAt, t};
}
const Step run{Step::run};
const Step halt{Step::halt};
const Step resize{Step::resize};
const Step resizeEnds{Step::resizeEnds};

struct TimingCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<double> expectedAdvances;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisplayClockTimingTest : public DisplayClockTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(DisplayClockTimingTest, TurnsFramesIntoSteps)
{
    clock.setWindow(&window);
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
        case Step::frameAt:
            tick(step.timestamp);
            break;
        case Step::run:
            clock.setRunning(true);
            break;
        case Step::halt:
            clock.setRunning(false);
            break;
        case Step::resize:
            resizeEvent(window);
            break;
        case Step::resizeEnds:
            endLiveResize();
            break;
        }
    }
    const auto& expected = GetParam().expectedAdvances;
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(steps[i], expected[i], 1e-9) << "advance " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayClockTimingTest,
    ::testing::Values(
        TimingCase{"FirstFrameOnlyRecords", {run, at(10.0), at(10.016)}, {0.016}},
        TimingCase{"NotRunningCallsNothing", {at(10.0), at(10.016), at(10.032)}, {}},
        TimingCase{"LateFrameIsCapped", {run, at(10.0), at(10.2)}, {longestStep}},
        TimingCase{"LongGapPassesWhole", {run, at(10.0), at(10.7)}, {0.7}},
        TimingCase{"LongGapDuringLiveResizeIsCapped", {run, at(10.0), resize, at(10.016), at(10.716)}, {longestStep}},
        TimingCase{"LiveResizeStartResets", {run, at(10.0), resize, at(10.016), at(10.032)}, {0.016}},
        // Resize events keep coming during a drag of the window edge; only the first
        // one is a boundary, or reading would stall for the whole resize.
        TimingCase{"ResizeEventsWithinALiveResizeDoNotReset",
                   {run, resize, at(10.0), at(10.016), resize, at(10.032), resize, at(10.048)},
                   {0.016, 0.016, 0.016}},
        TimingCase{"LiveResizeEndResets",
                   {run, resize, at(10.0), at(10.016), resizeEnds, at(10.032), at(10.732)},
                   {0.016, 0.7}},
        TimingCase{
            "RunningOffAndOnResets", {run, at(10.0), at(10.016), halt, run, at(10.032), at(10.048)}, {0.016, 0.016}},
        TimingCase{"RunningAgainDoesNotReset", {run, at(10.0), run, at(10.016)}, {0.016}},
        TimingCase{"FramesWhileHaltedAreNotDelivered",
                   {run, at(10.0), halt, at(10.016), at(10.032), run, at(10.048), at(10.064)},
                   {0.016}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DisplayClockTest, AdvanceCanBeReplacedWhileRunning)
{
    clock.setWindow(&window);
    clock.setRunning(true);
    tick(10.0);
    std::vector<double> other;
    clock.setAdvance([&other](double seconds) { other.push_back(seconds); });
    tick(10.016);
    EXPECT_TRUE(steps.empty());
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NEAR(other[0], 0.016, 1e-9);
}

// --- sleeping through frames that show nothing new ----------------------------------

// A batch of frames the clock handed on: `frames` steps of `seconds` each.
struct Batch {
    double seconds;
    int frames;
};

bool operator==(const Batch& a, const Batch& b)
{
    return a.frames == b.frames && std::abs(a.seconds - b.seconds) < 1e-9;
}

void PrintTo(const Batch& batch, std::ostream* os)
{
    *os << batch.frames << " x " << batch.seconds;
}

struct SleepStep {
    enum Kind { sentAt, leftOutAt, wake, catchUp, halt, resize } kind;
    double frames = 0; // the frame's time, in frames after the first one
};

SleepStep sent(double frames)
{
    return {SleepStep::sentAt, frames};
}
SleepStep leftOut(double frames)
{
    return {SleepStep::leftOutAt, frames};
}
const SleepStep wakeNow{SleepStep::wake};
const SleepStep catchUpNow{SleepStep::catchUp};
const SleepStep haltNow{SleepStep::halt};
const SleepStep resizeNow{SleepStep::resize};

struct SleepCase {
    const char* name;
    int forecast;
    std::vector<SleepStep> steps;
    std::vector<Batch> expected;
};

void PrintTo(const SleepCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisplayClockSleepTest : public DisplayClockTest, public ::testing::WithParamInterface<SleepCase> {};

// The clock leaves out the frames before the one its forecast names; the ones
// left out still advance reading by a whole frame each, and only a frame that
// comes later than its place on the grid is a real gap for the stall rules.
TEST_P(DisplayClockSleepTest, LeavesOutFramesThatShowNothingAndDeliversThemLate)
{
    const SleepCase& c = GetParam();
    std::vector<Batch> batches;
    clock.setAdvanceFrames([&batches](double seconds, int frames) { batches.push_back({seconds, frames}); });
    clock.setForecast([&c](double step) {
        EXPECT_NEAR(step, frame, 1e-12);
        return c.forecast;
    });
    clock.setWindow(&window);
    clock.setRunning(true);
    constexpr double start = 10.0;
    ASSERT_TRUE(tick(start));
    for (const SleepStep& step : c.steps) {
        switch (step.kind) {
        case SleepStep::sentAt:
            EXPECT_TRUE(tick(start + step.frames * frame)) << "frame at " << step.frames;
            break;
        case SleepStep::leftOutAt:
            EXPECT_FALSE(tick(start + step.frames * frame)) << "frame at " << step.frames;
            break;
        case SleepStep::wake:
            clock.wake();
            break;
        case SleepStep::catchUp:
            clock.catchUp();
            break;
        case SleepStep::halt:
            clock.setRunning(false);
            break;
        case SleepStep::resize:
            resizeEvent(window);
            break;
        }
    }
    EXPECT_EQ(batches, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayClockSleepTest,
    ::testing::Values(
        SleepCase{
            "EveryFrameWithoutAForecastOfMore", 1, {sent(1), sent(2), sent(3)}, {{frame, 1}, {frame, 1}, {frame, 1}}},
        SleepCase{
            "SleepsUntilTheForecastFrame", 5, {leftOut(1), leftOut(2), leftOut(3), leftOut(4), sent(5)}, {{frame, 5}}},
        SleepCase{"SleepsAgainAfterEachWake",
                  3,
                  {leftOut(1), leftOut(2), sent(3), leftOut(5), sent(6)},
                  {{frame, 3}, {frame, 3}}},
        // Frames left out on purpose are no stall: a sleep of ten seconds would
        // otherwise stop reading.
        SleepCase{"ALongSleepIsNoStall", 600, {leftOut(300), sent(600)}, {{frame, 600}}},
        SleepCase{
            "AWakeFrameThatComesLateIsARealGapAndCapped", 5, {leftOut(4), sent(5 + 6)}, {{frame, 4}, {longestStep, 1}}},
        SleepCase{"AWakeFrameHalfASecondLatePassesWhole", 5, {sent(5 + 42)}, {{frame, 4}, {43 * frame, 1}}},
        SleepCase{
            "WakeDeliversWhatPassedAndSendsTheNextFrame", 5, {leftOut(1), wakeNow, sent(2)}, {{frame, 1}, {frame, 1}}},
        SleepCase{"CatchUpDeliversTheFramesThatPassed",
                  5,
                  {leftOut(1), leftOut(2), catchUpNow, catchUpNow, leftOut(3), leftOut(4), sent(5)},
                  {{frame, 2}, {frame, 3}}},
        SleepCase{
            "StoppingDeliversTheFramesThatPassed", 5, {leftOut(1), leftOut(2), leftOut(3), haltNow}, {{frame, 3}}},
        SleepCase{"ALiveResizeDeliversTheFramesThatPassedAndStartsOver",
                  5,
                  {leftOut(1), leftOut(2), resizeNow, sent(3), sent(4)},
                  {{frame, 2}, {frame, 1}}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DisplayClockTest, TheSingleStepFormGetsEveryFrameLeftOut)
{
    clock.setForecast([](double) { return 4; });
    clock.setWindow(&window);
    clock.setRunning(true);
    tick(10.0);
    for (int i = 1; i <= 4; ++i)
        tick(10.0 + i * frame);
    ASSERT_EQ(steps.size(), 4u);
    for (double step : steps)
        EXPECT_NEAR(step, frame, 1e-12);
}

// --- linking to a window -----------------------------------------------------------

TEST_F(DisplayClockTest, UnlinkedWithoutAWindow)
{
    clock.setRunning(true);
    EXPECT_FALSE(clock.linked());
    EXPECT_EQ(clock.frameSource(), nullptr);
    resizeEvent(window);
    EXPECT_FALSE(clock.inLiveResize());
}

TEST_F(DisplayClockTest, SourceRunsOnlyWhileTheClockRuns)
{
    clock.setWindow(&window);
    ASSERT_TRUE(clock.linked());
    FrameSource* linked = clock.frameSource();
    EXPECT_FALSE(linked->isActive());

    clock.setRunning(true);
    EXPECT_TRUE(linked->isActive());
    clock.setRunning(false);
    // Paused, not torn down.
    EXPECT_EQ(clock.frameSource(), linked);
    EXPECT_FALSE(linked->isActive());
}

TEST_F(DisplayClockTest, JoiningWhileRunningStartsTheNewSourceAtOnce)
{
    clock.setRunning(true);
    clock.setWindow(&window);
    ASSERT_NE(clock.frameSource(), nullptr);
    EXPECT_TRUE(clock.frameSource()->isActive());
}

TEST_F(DisplayClockTest, StopUnlinksForgetsTheTimingAndStopsWatchingResizes)
{
    clock.setWindow(&window);
    clock.setRunning(true);
    tick(10.0);
    resizeEvent(window);
    ASSERT_TRUE(clock.inLiveResize());
    QPointer<FrameSource> old = clock.frameSource();

    clock.stop();
    EXPECT_FALSE(clock.linked());
    EXPECT_TRUE(old.isNull());
    EXPECT_FALSE(clock.inLiveResize());
    resizeEvent(window);
    EXPECT_FALSE(clock.inLiveResize());

    // Linking again starts from a fresh timing: its first frame only records.
    clock.setWindow(&window);
    EXPECT_TRUE(clock.frameSource()->isActive());
    tick(10.016);
    tick(10.032);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_NEAR(steps[0], 0.016, 1e-9);
}

TEST_F(DisplayClockTest, MovingToAnotherWindowLinksAnewAndWatchesOnlyThatWindow)
{
    QWidget other;
    clock.setWindow(&window);
    clock.setRunning(true);
    QPointer<FrameSource> first = clock.frameSource();
    tick(10.0);

    clock.setWindow(&other);
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(clock.linked());
    EXPECT_EQ(clock.window(), &other);

    resizeEvent(window);
    EXPECT_FALSE(clock.inLiveResize());
    resizeEvent(other);
    EXPECT_TRUE(clock.inLiveResize());

    tick(10.016); // first frame of the new link
    tick(10.032);
    ASSERT_EQ(steps.size(), 1u);
}

TEST_F(DisplayClockTest, LeavingTheWindowUnlinks)
{
    clock.setWindow(&window);
    clock.setRunning(true);
    clock.setWindow(nullptr);
    EXPECT_FALSE(clock.linked());
    EXPECT_EQ(clock.window(), nullptr);
    resizeEvent(window);
    EXPECT_FALSE(clock.inLiveResize());
}

TEST_F(DisplayClockTest, AWindowThatGoesAwayUnlinksTheClock)
{
    auto* doomed = new QWidget;
    clock.setWindow(doomed);
    clock.setRunning(true);
    delete doomed;
    EXPECT_FALSE(clock.linked());
    EXPECT_EQ(clock.window(), nullptr);
}

// The reader window owns its clock: both go together, whichever the window
// deletes first.
TEST_F(DisplayClockTest, AClockOwnedByItsWindowGoesWithIt)
{
    auto* owner = new QWidget;
    auto* owned = new DisplayClock(owner);
    const QPointer<DisplayClock> guard(owned);
    owned->setWindow(owner);
    owned->setRunning(true);
    ASSERT_TRUE(owned->linked());
    delete owner;
    EXPECT_TRUE(guard.isNull());
}

// --- live resize ---------------------------------------------------------------------

TEST_F(DisplayClockTest, RealWindowResizesStartALiveResizeThatEndsWhenTheyStop)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    clock.setWindow(&window);
    clock.setRunning(true);
    ASSERT_FALSE(clock.inLiveResize());

    window.resize(window.width() + 40, window.height() + 10);
    ASSERT_TRUE(QTest::qWaitFor([this] { return clock.inLiveResize(); }, 5000));

    clock.setLiveResizeQuietPeriod(20ms);
    window.resize(window.width() + 40, window.height() + 10);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !clock.inLiveResize(); }, 5000));
}

// --- a whole reading ------------------------------------------------------------------

QString words(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral("w%1").arg(i);
    return list.join(QLatin1Char(' '));
}

TEST_F(DisplayClockTest, DrivesReadingThroughEveryPassageToTheEnd)
{
    Session session;
    const Script script(QStringLiteral("Talk"), words(70)); // passages of 32, 32 and 6 words
    session.prepare(script);
    constexpr double pace = 140;
    clock.setAdvance([&session](double seconds) { session.advanceReading(seconds, pace); });
    clock.setWindow(&window);

    QSignalSpy isReading(&session, &Session::isReadingChanged);
    int notifications = 0;
    std::vector<std::int64_t> passages;
    QObject::connect(&session, &Session::rehearsalChanged, &session, [&] {
        ++notifications;
        if (passages.empty() || passages.back() != session.rehearsal().passageIndex())
            passages.push_back(session.rehearsal().passageIndex());
    });

    session.toggleReading();
    clock.setRunning(session.isReading());
    notifications = 0;

    // 70 words at 140 a minute take 30 seconds: 1,800 frames after the first.
    int frames = 0;
    double t = 100.0;
    while (session.isReading() && frames < 2000) {
        ASSERT_TRUE(tick(t));
        t += frame;
        ++frames;
    }
    EXPECT_NEAR(frames, 1801, 1);
    EXPECT_EQ(session.state(), QStringLiteral("Complete"));
    EXPECT_EQ(session.rehearsal().passageIndex(), 2);
    EXPECT_EQ(session.rehearsal().wordsIntoPassage(), 6.0);
    EXPECT_EQ(session.rehearsal().progress(), 1.0);
    EXPECT_EQ(passages, (std::vector<std::int64_t>{0, 1, 2}));
    // One notification for every frame that advanced reading.
    EXPECT_EQ(notifications, frames - 1);
    ASSERT_EQ(isReading.count(), 2);
    EXPECT_TRUE(isReading.at(0).at(0).toBool());
    EXPECT_FALSE(isReading.at(1).at(0).toBool());
}

TEST_F(DisplayClockTest, AStalledFrameStopsReadingWhereItStands)
{
    Session session;
    const Script script(QStringLiteral("Talk"), words(70));
    session.prepare(script);
    clock.setAdvance([&session](double seconds) { session.advanceReading(seconds, 140); });
    clock.setWindow(&window);
    session.toggleReading();
    clock.setRunning(true);

    tick(10.0);
    tick(10.0 + frame);
    const double position = session.rehearsal().progress();
    tick(10.0 + frame + 0.7);
    EXPECT_FALSE(session.isReading());
    EXPECT_EQ(session.state(), QStringLiteral("Paused"));
    EXPECT_EQ(session.rehearsal().progress(), position);
}

// The forecast of a whole reading: the next passage or the end. Sleeping
// through the frames in between reads exactly as every frame would.
TEST_F(DisplayClockTest, ReadingThatSleepsEndsOnTheFrameEveryFrameReadingEnds)
{
    constexpr double pace = 140;
    struct Run {
        int framesTicked = 0;
        int framesSent = 0;
        int notifications = 0;
        double wordsAtOneMinute = 0;
        Rehearsal end{ReadingPlan(std::string(), 32)};
    };
    auto read = [&](bool sleeping) {
        Session session;
        const Script script(QStringLiteral("Talk"), words(150)); // 32, 32, 32, 32, 22 words
        session.prepare(script);
        DisplayClock reader;
        reader.setAdvanceFrames(
            [&session](double seconds, int frames) { session.advanceReading(seconds, pace, frames); });
        if (sleeping) {
            reader.setForecast([&session](double step) {
                Rehearsal ahead = session.rehearsal();
                for (int frames = 1; frames < 3600; ++frames) {
                    ahead.elapse(step, pace);
                    if (!ahead.running() || ahead.passageIndex() != session.rehearsal().passageIndex())
                        return frames;
                }
                return 3600;
            });
        }
        reader.setWindow(&window);
        session.setCatchUp(&reader, [&reader] { reader.catchUp(); });
        session.toggleReading();
        reader.setRunning(true);
        Run result;
        QObject::connect(&session, &Session::rehearsalChanged, &session, [&] { ++result.notifications; });
        auto* source = qobject_cast<ManualFrameSource*>(reader.frameSource());
        while (session.isReading() && result.framesTicked < 5000) {
            if (result.framesTicked == 3601) {
                session.catchUp();
                result.wordsAtOneMinute = static_cast<double>(
                                              session.rehearsal().plan().passageWordOffsets()[static_cast<std::size_t>(
                                                  session.rehearsal().passageIndex())])
                                          + session.rehearsal().wordsIntoPassage();
            }
            result.framesSent += source->tick(100.0 + result.framesTicked * frame) ? 1 : 0;
            ++result.framesTicked;
        }
        reader.setRunning(false);
        result.end = session.rehearsal();
        return result;
    };
    const Run everyFrame = read(false);
    const Run sleeping = read(true);
    EXPECT_EQ(sleeping.framesTicked, everyFrame.framesTicked);
    EXPECT_EQ(sleeping.end, everyFrame.end);
    EXPECT_TRUE(sleeping.end.finished());
    // One minute of reading is the pace, within a hundredth of a percent.
    EXPECT_NEAR(sleeping.wordsAtOneMinute, pace, pace * 1e-4);
    EXPECT_NEAR(sleeping.wordsAtOneMinute, everyFrame.wordsAtOneMinute, 1e-9);
    // Woken for the four passage changes, the end, and the minute's look.
    EXPECT_LE(sleeping.framesSent, 8);
    EXPECT_GT(everyFrame.framesSent, 3800);
    EXPECT_LE(sleeping.notifications, 8);
}

} // namespace
