// The library window's text rules, without a window: relative dates, the reading
// time and pace, the export file name, and the spring the window moves on.
#include "ExportFileName.h"
#include "ListTransition.h"
#include "QtPrinters.h"
#include "ReadingTime.h"
#include "RelativeDate.h"
#include "SpringMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Seconds in each unit, so the rows below can be written as sums such as 5 * minute + 30, which is
// 330 seconds and must read "5 minutes ago".
constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double day = 86400;

// One row of the date table: how many seconds before `now` the date lies (a negative count puts it
// after `now`) and the text expected for it.
struct Relative {
    double ago;
    const char* text;
};

// The table fixes the rules: under one second either way reads "now", and counts are cut down to
// whole units, not rounded, so 59.9 seconds reads "59 seconds" and 29 days reads "4 weeks".
// Exactly one unit back or ahead takes a word ("yesterday", "next week") in place of a count.
TEST(RelativeDateTest, NamesTheLargestWholeUnitWithWordsForOneBackOrAhead)
{
    // A fixed clock time, so each date is `now - ago` and no result depends on the machine running
    // the test.
    const double now = 700'000'000;
    const Relative table[] = {
        {0, "now"},
        {0.4, "now"},
        {-0.9, "now"},
        {1, "1 second ago"},
        {59.9, "59 seconds ago"},
        {minute, "1 minute ago"},
        {5 * minute + 30, "5 minutes ago"},
        {hour, "1 hour ago"},
        {23 * hour + 59 * minute, "23 hours ago"},
        {day, "yesterday"},
        {2 * day, "2 days ago"},
        {6 * day + 23 * hour, "6 days ago"},
        {7 * day, "last week"},
        {15 * day, "2 weeks ago"},
        {29 * day, "4 weeks ago"},
        {30 * day, "last month"},
        {95 * day, "3 months ago"},
        {364 * day, "11 months ago"},
        {365 * day, "last year"},
        {3 * 365 * day + 10 * day, "3 years ago"},
        // Ahead: a clock on another computer that runs fast.
        {-1, "in 1 second"},
        {-10 * minute, "in 10 minutes"},
        {-2 * hour, "in 2 hours"},
        {-day, "tomorrow"},
        {-8 * day, "next week"},
        {-40 * day, "next month"},
        {-400 * day, "next year"},
        {-800 * day, "in 2 years"},
    };
    // Streaming `ago` names the failing row in the test output.
    for (const Relative& row : table)
        EXPECT_EQ(RelativeDate::text(now - row.ago, now), QString::fromUtf8(row.text)) << row.ago;
}

// Neither NaN nor infinity as the date gets any text; both give a null QString whatever the clock
// reads.
TEST(RelativeDateTest, ADateThatIsNoNumberHasNoText)
{
    EXPECT_EQ(RelativeDate::text(std::numeric_limits<double>::quiet_NaN(), 0), QString());
    EXPECT_EQ(RelativeDate::text(std::numeric_limits<double>::infinity(), 0), QString());
}

// One row: a word count, a pace in words per minute and the text expected.
struct Estimate {
    std::int64_t words;
    double pace;
    const char* text;
};

// Seconds are words ÷ pace × 60, then rounded up: 141 words at 140 gives 60.43, so 61 seconds, "1
// min 1 sec". Minutes never roll into hours, so 10000 words at 60 is 10000 seconds, "166 min 40
// sec". 10 words at 142.5 gives 4.21, so 5 seconds.
TEST(ReadingTimeTest, RoundsWholeSecondsUpAfterDividingFirst)
{
    const Estimate table[] = {
        {0, 140, "0 sec"},
        {1, 140, "1 sec"},
        {7, 140, "3 sec"},
        {140, 140, "1 min"},
        {141, 140, "1 min 1 sec"},
        {350, 140, "2 min 30 sec"},
        // 581 ÷ 140 × 60 is a hair above 249 in double: 250 seconds.
        {581, 140, "4 min 10 sec"},
        {1000, 140, "7 min 9 sec"},
        {10000, 60, "166 min 40 sec"},
        {10, 142.5, "5 sec"},
    };
    for (const Estimate& row : table)
        EXPECT_EQ(ReadingTime::duration(row.words, row.pace), QString::fromUtf8(row.text)) << row.words;
}

// Stored paces are clamped into 60…240, so -5 becomes 60 and 1000 becomes 240. A fraction inside
// the range, such as 142.5, is kept. NaN and either infinity fall back to 140.
TEST(ReadingTimeTest, ThePaceKeepsWithinItsBoundsAndTheFooterCutsItToAWholeNumber)
{
    const std::pair<double, double> paces[] = {
        {140, 140},
        {30, 60},
        {59.99, 60},
        {60, 60},
        {240, 240},
        {1000, 240},
        {142.5, 142.5},
        {-5, 60},
        {std::numeric_limits<double>::quiet_NaN(), 140},
        {std::numeric_limits<double>::infinity(), 140},
        {-std::numeric_limits<double>::infinity(), 140},
    };
    for (const auto& [stored, used] : paces)
        EXPECT_EQ(ReadingTime::effectivePace(stored), used) << stored;
    // The footer cuts the pace rather than rounding it: 142.5 shows as 142.
    EXPECT_EQ(ReadingTime::paceText(142.5), QStringLiteral("142 words per minute"));
    EXPECT_EQ(ReadingTime::paceText(60), QStringLiteral("60 words per minute"));
}

// Only the slash and the NUL character are replaced, each with '-'. Spaces, a leading dot, an
// extension and non-Latin letters are kept. A name of just "." or ".." becomes empty, while "..."
// stays as it is.
TEST(ExportFileNameTest, KeepsTheTitleSaveWhatNoFileNameMayHold)
{
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("Keynote"), QStringLiteral("Keynote")},
        {QString(), QString()},
        {QStringLiteral("  spaced  "), QStringLiteral("  spaced  ")},
        {QStringLiteral("Q3/Q4 review"), QStringLiteral("Q3-Q4 review")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("..-..-etc-passwd")},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), QStringLiteral("a-b")},
        {QStringLiteral("."), QString()},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("..."), QStringLiteral("...")},
        {QStringLiteral(".notes"), QStringLiteral(".notes")},
        {QStringLiteral("notes.txt"), QStringLiteral("notes.txt")},
        {QStringLiteral("\u05E9\u05DC\u05D5\u05DD"), QStringLiteral("\u05E9\u05DC\u05D5\u05DD")},
    };
    // The title goes into the failure message so the failing row can be found.
    for (const auto& [title, name] : names)
        EXPECT_EQ(ExportFileName::propose(title), name) << title.toStdString();
}

// The `settled` pairs bracket one and a half times the first argument. 0.24 × 1.5 = 0.36 lies
// between 0.2 (not settled) and 0.4 (settled). 0.28 × 1.5 = 0.42 lies between 0.3 and 0.45.
TEST(SpringMotionTest, StartsAtTheBeginningFallsWithoutOvershootAndSettlesInAboutASecondAndAHalfOfResponses)
{
    EXPECT_DOUBLE_EQ(SpringMotion::remaining(0.24, 0), 1.0);
    double last = 1.0;
    // At each 0.01 step up to 1 the remaining share must be strictly smaller than the last and
    // never below zero, so the motion never overshoots.
    for (double t = 0.01; t < 1; t += 0.01) {
        const double now = SpringMotion::remaining(0.24, t);
        EXPECT_LT(now, last);
        EXPECT_GE(now, 0.0);
        last = now;
    }
    EXPECT_FALSE(SpringMotion::settled(0.24, 0.2));
    EXPECT_TRUE(SpringMotion::settled(0.24, 0.4));
    EXPECT_TRUE(SpringMotion::settled(0.28, 0.45));
    EXPECT_FALSE(SpringMotion::settled(0.28, 0.3));
}

TEST(ListTransitionTest, MovedRowsCloseTheirOffsetArrivalsFadeInAndDeparturesFadeOutUntilSettled)
{
    const auto* a = reinterpret_cast<const Script*>(0x10);
    const auto* b = reinterpret_cast<const Script*>(0x20);
    const auto* still = reinterpret_cast<const Script*>(0x30);
    ListTransition transition;
    transition.begin();
    transition.addMoved(a, -120);
    transition.addMoved(still, 0);
    transition.addArrived(b);
    // The transition is set up in order: begin first, then the rows that moved, arrived and
    // departed.
    transition.addDeparted({nullptr, 40, false});

    // Before the first frame everything is where it was.
    EXPECT_EQ(transition.offset(a), -120);
    EXPECT_EQ(transition.opacity(b), 0);
    EXPECT_EQ(transition.departedOpacity(), 1);
    // `still` was added with a zero offset, so only `a` and `b` count as moving.
    EXPECT_EQ(transition.moving().size(), 2) << "a row with no offset does not move";

    // The first frame, at 5.0, only records the start time and still reports the transition as
    // running.
    ASSERT_TRUE(transition.advance(5.0));
    EXPECT_EQ(transition.offset(a), -120) << "time starts at the first frame";
    // At 0.1 seconds in, `a` sits between its old offset and zero, and `b` is partly faded in.
    ASSERT_TRUE(transition.advance(5.1));
    EXPECT_GT(transition.offset(a), -120);
    EXPECT_LT(transition.offset(a), 0);
    EXPECT_GT(transition.opacity(b), 0);
    EXPECT_LT(transition.opacity(b), 1);
    // The arrival's fade-in and the departure's fade-out add up to 1, so both follow the same
    // progress.
    EXPECT_NEAR(transition.opacity(b) + transition.departedOpacity(), 1.0, 1e-12);
    EXPECT_EQ(transition.opacity(still), 1);

    // At 0.5 seconds after the first frame, advance reports that the transition has finished. Rows
    // end at their final places, and the departures list is emptied.
    EXPECT_FALSE(transition.advance(5.5));
    EXPECT_FALSE(transition.active());
    EXPECT_EQ(transition.offset(a), 0);
    EXPECT_EQ(transition.opacity(b), 1);
    EXPECT_TRUE(transition.departed().empty());
}

} // namespace
