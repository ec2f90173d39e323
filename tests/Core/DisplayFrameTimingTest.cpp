#include "DisplayFrameTiming.h"
#include "Rehearsal.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

constexpr double kThirtieth = 1.0 / 30.0;

struct Frame {
    double timestamp;
    std::optional<double> expected;
};

struct TimingCase {
    const char* name;
    bool inLiveResize;
    std::vector<Frame> frames;
};

void PrintTo(const TimingCase& c, std::ostream* out)
{
    *out << c.name;
}

class FrameTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(FrameTiming, TurnsTimestampsIntoSteps)
{
    const TimingCase& c = GetParam();
    DisplayFrameTiming timing;
    timing.elapsed(3.0, false);
    timing.reset();
    for (const Frame& frame : c.frames) {
        const std::optional<double> step = timing.elapsed(frame.timestamp, c.inLiveResize);
        ASSERT_EQ(step.has_value(), frame.expected.has_value()) << "at " << frame.timestamp;
        if (step) {
            EXPECT_NEAR(*step, *frame.expected, 1e-12) << "at " << frame.timestamp;
        }
        EXPECT_EQ(timing.previous, frame.timestamp);
    }
}

const TimingCase kTimingCases[] = {
    {"normal, late and stalled frames",
     false,
     {{10.0, std::nullopt}, {10.016, 0.016}, {10.2, kThirtieth}, {10.9, 0.7}}},
    {"the same frames during a live resize",
     true,
     {{10.0, std::nullopt}, {10.016, 0.016}, {10.2, kThirtieth}, {10.9, kThirtieth}}},
    {"just below half a second is capped", false, {{1.0, std::nullopt}, {1.499, kThirtieth}}},
    {"half a second passes whole", false, {{1.0, std::nullopt}, {1.5, 0.5}}},
    {"a timestamp that did not advance", false, {{1.0, std::nullopt}, {1.0, 0.0}}},
    {"a timestamp that went back", false, {{1.0, std::nullopt}, {0.9, -0.1}}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, FrameTiming, ::testing::ValuesIn(kTimingCases));

TEST(FrameTiming, CapIsTheDoubleNearestAThirtiethOfASecond)
{
    DisplayFrameTiming timing;
    timing.elapsed(0, false);
    EXPECT_EQ(timing.elapsed(0.2, false), 1.0 / 30.0);
}

TEST(FrameTiming, ResetForgetsThePreviousFrame)
{
    DisplayFrameTiming timing;
    timing.elapsed(1.0, false);
    timing.elapsed(1.016, false);
    timing.reset();
    EXPECT_EQ(timing.previous, std::nullopt);
    EXPECT_EQ(timing.elapsed(50.0, false), std::nullopt);
    EXPECT_NEAR(*timing.elapsed(50.016, false), 0.016, 1e-12);
}

// The two rules together: a long gap stops reading where it was, while a live
// resize never does, and late frames slow reading rather than jump it.
TEST(FrameTiming, DrivesARehearsalAsAReaderSeesIt)
{
    const ReadingPlan plan("one two three four five six seven eight nine ten", 32);
    const auto read = [&](bool inLiveResize, const std::vector<double>& timestamps) {
        Rehearsal r(plan);
        r.resume();
        DisplayFrameTiming timing;
        for (const double t : timestamps) {
            if (const auto step = timing.elapsed(t, inLiveResize))
                r.elapse(*step, 150);
        }
        return r;
    };

    const Rehearsal stalled = read(false, {0.0, 0.016, 0.6});
    EXPECT_FALSE(stalled.running());
    EXPECT_NEAR(stalled.wordsIntoPassage(), 0.016 * 150 / 60, 1e-12);

    const Rehearsal resized = read(true, {0.0, 0.016, 0.6});
    EXPECT_TRUE(resized.running());
    EXPECT_NEAR(resized.wordsIntoPassage(), (0.016 + kThirtieth) * 150 / 60, 1e-12);

    const Rehearsal late = read(false, {0.0, 0.3});
    EXPECT_TRUE(late.running());
    EXPECT_NEAR(late.wordsIntoPassage(), kThirtieth * 150 / 60, 1e-12);

    const Rehearsal frozen = read(false, {0.0, 0.0, 0.0});
    EXPECT_TRUE(frozen.running());
    EXPECT_EQ(frozen.wordsIntoPassage(), 0);
}

} // namespace
