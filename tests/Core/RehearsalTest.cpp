#include "Rehearsal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string words(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "w" + std::to_string(i) + " ";
    return text;
}

// 64 words: two passages of 32.
ReadingPlan twoPassages()
{
    return ReadingPlan(words(64), 32);
}

struct Position {
    std::int64_t passageIndex;
    double wordsIntoPassage;
    bool running;
    bool finished;
    friend bool operator==(const Position&, const Position&) = default;
};

void PrintTo(const Position& p, std::ostream* out)
{
    *out << "{passage " << p.passageIndex << ", words " << p.wordsIntoPassage << (p.running ? ", running" : "")
         << (p.finished ? ", finished" : "") << "}";
}

Position positionOf(const Rehearsal& r)
{
    return {r.passageIndex(), r.wordsIntoPassage(), r.running(), r.finished()};
}

// A rehearsal over `plan` at `fraction`, then put in the given running state.
Rehearsal at(const ReadingPlan& plan, double fraction, bool running)
{
    Rehearsal r(plan);
    r.seek(fraction);
    if (running)
        r.resume();
    return r;
}

TEST(Rehearsal, StartsAtTheTopStopped)
{
    const Rehearsal r(twoPassages());
    EXPECT_EQ(positionOf(r), (Position{0, 0, false, false}));
    ASSERT_NE(r.current(), nullptr);
    EXPECT_EQ(r.current()->id, 0);
    EXPECT_EQ(r.progress(), 0);
}

TEST(Rehearsal, APlanWithoutPassagesStaysStoppedWhateverIsCalled)
{
    const std::function<void(Rehearsal&)> operations[] = {
        [](Rehearsal& r) { r.toggle(); },
        [](Rehearsal& r) { r.resume(); },
        [](Rehearsal& r) { r.seek(0.5); },
        [](Rehearsal& r) { r.seek(1); },
        [](Rehearsal& r) { r.move(3); },
        [](Rehearsal& r) { r.move(0); },
        [](Rehearsal& r) { r.elapse(0.016, 150); },
        [](Rehearsal& r) { r.rewind(); },
    };
    for (const char* text : {"", " \n\t\r\n\u2028 "}) {
        Rehearsal r{ReadingPlan(text, 32)};
        for (const auto& operation : operations) {
            operation(r);
            EXPECT_EQ(positionOf(r), (Position{0, 0, false, false}));
            EXPECT_EQ(r.current(), nullptr);
            EXPECT_EQ(r.progress(), 0);
        }
    }
}

TEST(Rehearsal, ToggleFlipsRunningAndRestartsAFinishedReading)
{
    Rehearsal r(twoPassages());
    r.toggle();
    EXPECT_EQ(positionOf(r), (Position{0, 0, true, false}));
    r.toggle();
    EXPECT_EQ(positionOf(r), (Position{0, 0, false, false}));

    r.seek(1);
    ASSERT_TRUE(r.finished());
    r.toggle();
    EXPECT_EQ(positionOf(r), (Position{0, 0, true, false}));
}

TEST(Rehearsal, ResumeRunsUnlessFinished)
{
    Rehearsal r = at(twoPassages(), 0.25, false);
    r.resume();
    EXPECT_EQ(positionOf(r), (Position{0, 16, true, false}));
    r.resume();
    EXPECT_TRUE(r.running());

    r.seek(1);
    r.resume();
    EXPECT_EQ(positionOf(r), (Position{1, 32, false, true}));
}

TEST(Rehearsal, PauseOnlyStops)
{
    Rehearsal r = at(twoPassages(), 0.75, true);
    r.pause();
    EXPECT_EQ(positionOf(r), (Position{1, 16, false, false}));
    r.seek(1);
    r.pause();
    EXPECT_EQ(positionOf(r), (Position{1, 32, false, true}));
}

TEST(Rehearsal, RewindGivesTheStateOfANewRehearsal)
{
    const ReadingPlan plan = twoPassages();
    for (const auto& [fraction, running] : {std::pair{0.75, true}, std::pair{1.0, false}, std::pair{0.3, false}}) {
        Rehearsal r = at(plan, fraction, running);
        r.rewind();
        EXPECT_EQ(r, Rehearsal(plan));
    }
}

TEST(Rehearsal, MoveClampsTheIndexAndStops)
{
    const ReadingPlan plan(words(70), 32); // passages 0, 1, 2
    struct Case {
        std::int64_t to;
        std::int64_t expected;
    };
    for (const Case c :
         {Case{1, 1}, Case{2, 2}, Case{0, 0}, Case{-5, 0}, Case{99, 2},
          Case{std::numeric_limits<std::int64_t>::min(), 0}, Case{std::numeric_limits<std::int64_t>::max(), 2}}) {
        for (const double fraction : {0.5, 1.0}) {
            Rehearsal r = at(plan, fraction, fraction < 1);
            r.move(c.to);
            EXPECT_EQ(positionOf(r), (Position{c.expected, 0, false, false})) << "move to " << c.to;
        }
    }
}

struct SeekCase {
    const char* name;
    double fraction;
    bool runningBefore;
    Position expected;
    double progress;
};

void PrintTo(const SeekCase& c, std::ostream* out)
{
    *out << c.name;
}

class RehearsalSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(RehearsalSeek, LandsOnThePassageHoldingTheTarget)
{
    const SeekCase& c = GetParam();
    Rehearsal r(twoPassages());
    r.move(1);
    if (c.runningBefore)
        r.resume();
    r.seek(c.fraction);
    EXPECT_EQ(positionOf(r), c.expected);
    EXPECT_DOUBLE_EQ(r.progress(), c.progress);
}

const SeekCase kSeekCases[] = {
    {"half way is the start of the second passage", 0.5, false, {1, 0, false, false}, 0.5},
    {"three quarters", 0.75, false, {1, 16, false, false}, 0.75},
    {"one quarter", 0.25, false, {0, 16, false, false}, 0.25},
    {"start", 0, false, {0, 0, false, false}, 0},
    {"below zero is the start", -3, false, {0, 0, false, false}, 0},
    {"negative zero", -0.0, false, {0, 0, false, false}, 0},
    {"end finishes", 1, false, {1, 32, false, true}, 1},
    {"above one behaves as one", 1.5, false, {1, 32, false, true}, 1},
    {"end stops a running reading", 1, true, {1, 32, false, true}, 1},
    {"seeking keeps reading", 0.25, true, {0, 16, true, false}, 0.25},
    {"just below a boundary", 31.0 / 64, false, {0, 31, false, false}, 31.0 / 64},
};

INSTANTIATE_TEST_SUITE_P(Fractions, RehearsalSeek, ::testing::ValuesIn(kSeekCases));

TEST(Rehearsal, SeekIgnoresNonFiniteFractions)
{
    for (const double fraction : {kInfinity, -kInfinity, kNaN}) {
        Rehearsal r = at(twoPassages(), 0.75, true);
        const Rehearsal before = r;
        r.seek(fraction);
        EXPECT_EQ(r, before) << fraction;
    }
}

TEST(Rehearsal, SeekBelowOneLeavesFinished)
{
    Rehearsal r = at(twoPassages(), 1, false);
    r.seek(0.5);
    EXPECT_EQ(positionOf(r), (Position{1, 0, false, false}));
}

TEST(Rehearsal, SeekSelectsTheLaterPassageOnEveryBoundary)
{
    // Uneven passages over several lines: 3, 1, 5, 2 words; offsets 0, 3, 4, 9 of 11.
    const ReadingPlan plan("a b c\nd\ne f g h i\nj k", 32);
    ASSERT_EQ(plan.passageWordOffsets(), (std::vector<std::int64_t>{0, 3, 4, 9}));
    const std::int64_t offsets[] = {0, 3, 4, 9};
    for (std::int64_t index = 0; index < 4; ++index) {
        Rehearsal r(plan);
        r.seek(static_cast<double>(offsets[index]) / 11);
        EXPECT_EQ(r.passageIndex(), index);
        EXPECT_NEAR(r.wordsIntoPassage(), 0, 1e-12);
    }
    Rehearsal r(plan);
    r.seek(10.0 / 11);
    EXPECT_EQ(r.passageIndex(), 3);
    EXPECT_NEAR(r.wordsIntoPassage(), 1, 1e-12);
}

TEST(Rehearsal, SeekFindsThePassageOfEveryWordOfALongPlan)
{
    // 300 lines of 1 to 7 words: passages of uneven size.
    std::string text;
    for (int line = 0; line < 300; ++line)
        text += words(1 + (line * 5) % 7) + "\n";
    const ReadingPlan plan(text, 32);
    const auto& offsets = plan.passageWordOffsets();
    const auto total = static_cast<double>(plan.wordCount());
    for (std::int64_t word = 0; word < plan.wordCount(); ++word) {
        for (const double within : {0.0, 0.5}) {
            const double fraction = (static_cast<double>(word) + within) / total;
            const double target = total * fraction; // as the seek computes it
            Rehearsal r(plan);
            r.seek(fraction);
            const auto expected = std::upper_bound(
                                      offsets.begin(), offsets.end(), target,
                                      [](double t, std::int64_t offset) { return t < static_cast<double>(offset); })
                                  - offsets.begin() - 1;
            ASSERT_EQ(r.passageIndex(), expected) << "word " << target;
            EXPECT_NEAR(r.wordsIntoPassage(), target - static_cast<double>(offsets[static_cast<std::size_t>(expected)]),
                        1e-9);
        }
    }
}

TEST(Rehearsal, ProgressCountsWordsAcrossPassages)
{
    const ReadingPlan plan(words(70), 32);
    Rehearsal r(plan);
    r.move(2);
    EXPECT_DOUBLE_EQ(r.progress(), 64.0 / 70);
    r.resume();
    r.elapse(0.05, 300); // 0.25 words
    EXPECT_DOUBLE_EQ(r.progress(), 64.25 / 70);
}

// ---- elapse ----

TEST(RehearsalElapse, ThreeFramesAt150WordsAMinuteAdvanceAQuarterWord)
{
    Rehearsal r = at(twoPassages(), 0, true);
    for (int i = 0; i < 3; ++i)
        r.elapse(1.0 / 30, 150);
    EXPECT_DOUBLE_EQ(r.wordsIntoPassage(), 0.25);
    EXPECT_EQ(r.passageIndex(), 0);
    EXPECT_TRUE(r.running());
}

TEST(RehearsalElapse, CapsThePaceAt400AndMultipliesBeforeDividing)
{
    Rehearsal r = at(twoPassages(), 0, true);
    r.elapse(0.05, 1000);
    // 0.05 × 400 ÷ 60 in that order; dividing first gives 0.33333333333333337.
    EXPECT_EQ(r.wordsIntoPassage(), 0.05 * 400 / 60);
    EXPECT_EQ(r.wordsIntoPassage(), 0.3333333333333333);

    Rehearsal capped = at(twoPassages(), 0, true);
    capped.elapse(0.05, 400);
    EXPECT_EQ(capped, r);
}

struct IgnoredStep {
    const char* name;
    double seconds;
    double wordsPerMinute;
};

void PrintTo(const IgnoredStep& c, std::ostream* out)
{
    *out << c.name;
}

class RehearsalIgnoredStep : public ::testing::TestWithParam<IgnoredStep> {};

TEST_P(RehearsalIgnoredStep, LeavesTheRehearsalUntouched)
{
    Rehearsal r = at(twoPassages(), 0.25, true);
    const Rehearsal before = r;
    r.elapse(GetParam().seconds, GetParam().wordsPerMinute);
    EXPECT_EQ(r, before);
}

const IgnoredStep kIgnoredSteps[] = {
    {"zero seconds", 0, 150},
    {"negative seconds", -0.016, 150},
    {"infinite seconds", kInfinity, 150},
    {"seconds not a number", kNaN, 150},
    {"zero pace", 0.016, 0},
    {"negative pace", 0.016, -150},
    {"infinite pace", 0.016, kInfinity},
    {"pace not a number", 0.016, kNaN},
};

INSTANTIATE_TEST_SUITE_P(Inputs, RehearsalIgnoredStep, ::testing::ValuesIn(kIgnoredSteps));

TEST(RehearsalElapse, AStoppedRehearsalIgnoresTime)
{
    Rehearsal r = at(twoPassages(), 0.25, false);
    const Rehearsal before = r;
    r.elapse(0.016, 150);
    r.elapse(0.5, 150);
    EXPECT_EQ(r, before);
}

TEST(RehearsalElapse, AStepOfATenthOfASecondOrMoreStopsWithoutMoving)
{
    for (const double seconds : {0.1, 0.2, 0.5, 30.0}) {
        Rehearsal r = at(twoPassages(), 0.25, true);
        r.elapse(seconds, 150);
        EXPECT_EQ(positionOf(r), (Position{0, 16, false, false})) << seconds;
    }
    Rehearsal r = at(twoPassages(), 0.25, true);
    r.elapse(0.0999, 150);
    EXPECT_EQ(positionOf(r), (Position{0, 16 + 0.0999 * 150 / 60, true, false}));
}

TEST(RehearsalElapse, CarriesOverIntoTheNextPassage)
{
    Rehearsal r = at(twoPassages(), 31.95 / 64, true);
    ASSERT_EQ(r.passageIndex(), 0);
    r.elapse(1.0 / 30, 150);
    EXPECT_EQ(r.passageIndex(), 1);
    EXPECT_NEAR(r.wordsIntoPassage(), 31.95 + 1.0 / 30 * 150 / 60 - 32, 1e-9);
    EXPECT_TRUE(r.running());
    EXPECT_FALSE(r.finished());
}

TEST(RehearsalElapse, ReachingAPassageEndExactlyMovesOn)
{
    // Four one-word passages; 3/32 s at 320 words a minute is exactly half a word.
    const ReadingPlan plan("a b c d", 1);
    Rehearsal r = at(plan, 0.125, true);
    ASSERT_EQ(positionOf(r), (Position{0, 0.5, true, false}));
    r.elapse(0.09375, 320);
    EXPECT_EQ(positionOf(r), (Position{1, 0, true, false}));

    r.move(3);
    r.resume();
    r.elapse(0.09375, 320);
    r.elapse(0.09375, 320);
    EXPECT_EQ(positionOf(r), (Position{3, 1, false, true}));
    EXPECT_EQ(r.progress(), 1);
}

TEST(RehearsalElapse, FinishesAtTheEndOfTheLastPassage)
{
    Rehearsal r(twoPassages());
    r.move(1);
    r.seek((32 + 31.95) / 64);
    r.resume();
    r.elapse(1.0 / 30, 150);
    EXPECT_EQ(positionOf(r), (Position{1, 32, false, true}));
    EXPECT_EQ(r.progress(), 1);
    // A finished rehearsal stays put.
    r.elapse(1.0 / 30, 150);
    EXPECT_EQ(positionOf(r), (Position{1, 32, false, true}));
}

TEST(RehearsalElapse, ReadsAWholeScriptToTheEndAtTheCappedPace)
{
    // One-word passages at the fastest pace: never more than one passage a frame.
    const ReadingPlan plan(words(50), 1);
    Rehearsal r(plan);
    r.resume();
    int frames = 0;
    std::int64_t previousIndex = 0;
    while (r.running() && frames < 100000) {
        r.elapse(0.0999, 5000);
        EXPECT_LE(r.passageIndex() - previousIndex, 1);
        previousIndex = r.passageIndex();
        ++frames;
    }
    EXPECT_TRUE(r.finished());
    EXPECT_EQ(r.passageIndex(), 49);
    // 50 words at 400 a minute take 7.5 seconds.
    EXPECT_NEAR(frames * 0.0999, 7.5, 0.1);
}

// ---- value semantics ----

TEST(Rehearsal, EqualityComparesThePlanAndThePosition)
{
    const Rehearsal a(twoPassages());
    EXPECT_EQ(a, Rehearsal(twoPassages())); // equal plans, separate copies
    EXPECT_NE(a, Rehearsal(ReadingPlan(words(64), 16)));
    EXPECT_NE(a, Rehearsal(ReadingPlan(words(64) + " ", 32))); // only the source text differs

    const auto differ = [&](auto change) {
        Rehearsal b = a;
        change(b);
        return !(a == b);
    };
    EXPECT_TRUE(differ([](Rehearsal& b) { b.move(1); }));
    EXPECT_TRUE(differ([](Rehearsal& b) { b.seek(0.1); }));
    EXPECT_TRUE(differ([](Rehearsal& b) { b.resume(); }));
    EXPECT_TRUE(differ([](Rehearsal& b) { b.seek(1); }));
    EXPECT_FALSE(differ([](Rehearsal& b) { b.pause(); }));
}

TEST(Rehearsal, CopiesShareThePlan)
{
    const Rehearsal a(twoPassages());
    Rehearsal b = a;
    EXPECT_EQ(&a.plan(), &b.plan());
    b.seek(0.75);
    EXPECT_EQ(a.passageIndex(), 0);
    EXPECT_EQ(b.passageIndex(), 1);

    const auto shared = std::make_shared<const ReadingPlan>(twoPassages());
    EXPECT_EQ(&Rehearsal(shared).plan(), shared.get());
}

TEST(Rehearsal, WithoutAPlanBehavesAsAnEmptyPlan)
{
    Rehearsal r{std::shared_ptr<const ReadingPlan>()};
    r.toggle();
    r.seek(0.5);
    EXPECT_EQ(positionOf(r), (Position{0, 0, false, false}));
    EXPECT_EQ(r.plan().wordCount(), 0);
    EXPECT_EQ(r.current(), nullptr);
}

} // namespace
