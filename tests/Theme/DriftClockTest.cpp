// The drift's running time on a hand-moved clock: it runs only while moving,
// and every pause banks the span run so far.
#include "DriftClock.h"
#include "ManualMonotonicClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace std::chrono_literals;

namespace {

class DriftClockTest : public ::testing::Test {
protected:
    // Everything that lets the drift move.
    void startMoving()
    {
        drift.setVisible(true);
        drift.setWindowActive(true);
        drift.setApplicationActive(true);
        drift.setReduceMotion(false);
        ASSERT_TRUE(drift.moving());
    }

    ManualMonotonicClock time;
    DriftClock drift{time};
};

struct Pause {
    const char* name;
    std::function<void(DriftClock&, bool paused)> apply;
};

void PrintTo(const Pause& c, std::ostream* os)
{
    *os << c.name;
}

class DriftPauseTest : public DriftClockTest, public ::testing::WithParamInterface<Pause> {};

} // namespace

TEST_F(DriftClockTest, StandsAtZeroUntilEverythingLetsItMove)
{
    time.advance(30s);
    EXPECT_FALSE(drift.moving());
    EXPECT_EQ(drift.seconds(), 0.0);

    drift.setVisible(true);
    drift.setWindowActive(true);
    time.advance(30s);
    EXPECT_FALSE(drift.moving());
    EXPECT_EQ(drift.seconds(), 0.0);

    drift.setApplicationActive(true);
    EXPECT_TRUE(drift.moving());
    EXPECT_EQ(drift.seconds(), 0.0);
    time.advance(2500ms);
    EXPECT_DOUBLE_EQ(drift.seconds(), 2.5);
}

TEST_P(DriftPauseTest, PausingBanksTheRunAndResumingContinuesFromIt)
{
    startMoving();
    time.advance(5s);
    GetParam().apply(drift, true);
    EXPECT_FALSE(drift.moving());
    EXPECT_FALSE(drift.running());
    EXPECT_DOUBLE_EQ(drift.elapsed(), 5.0);

    time.advance(100s);
    EXPECT_DOUBLE_EQ(drift.seconds(), 5.0);

    GetParam().apply(drift, false);
    EXPECT_TRUE(drift.moving());
    EXPECT_DOUBLE_EQ(drift.seconds(), 5.0);
    time.advance(1500ms);
    EXPECT_DOUBLE_EQ(drift.seconds(), 6.5);

    // A second pause banks the second span on top of the first.
    GetParam().apply(drift, true);
    time.advance(40s);
    EXPECT_DOUBLE_EQ(drift.elapsed(), 6.5);
    EXPECT_DOUBLE_EQ(drift.seconds(), 6.5);
}

INSTANTIATE_TEST_SUITE_P(
    DriftClockTest, DriftPauseTest,
    ::testing::Values(Pause{"viewLeavesTheScreen", [](DriftClock& d, bool paused) { d.setVisible(!paused); }},
                      Pause{"windowInactive", [](DriftClock& d, bool paused) { d.setWindowActive(!paused); }},
                      Pause{"applicationInactive", [](DriftClock& d, bool paused) { d.setApplicationActive(!paused); }},
                      Pause{"reduceMotion", [](DriftClock& d, bool paused) { d.setReduceMotion(paused); }}),
    [](const ::testing::TestParamInfo<Pause>& param) { return std::string(param.param.name); });

TEST_F(DriftClockTest, RepeatedInputsNeitherRestartNorBankTheSpan)
{
    startMoving();
    time.advance(3s);
    // Told again that it is visible and active: the open span keeps its start.
    drift.setVisible(true);
    drift.setWindowActive(true);
    time.advance(2s);
    EXPECT_DOUBLE_EQ(drift.seconds(), 5.0);
    EXPECT_EQ(drift.elapsed(), 0.0);

    // Two pause causes at once, lifted one by one: one pause.
    drift.setReduceMotion(true);
    drift.setVisible(false);
    time.advance(10s);
    drift.setReduceMotion(false);
    time.advance(10s);
    EXPECT_DOUBLE_EQ(drift.seconds(), 5.0);
    drift.setVisible(true);
    time.advance(1s);
    EXPECT_DOUBLE_EQ(drift.seconds(), 6.0);
}
