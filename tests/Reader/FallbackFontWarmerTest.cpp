#include "FallbackFontWarmer.h"
#include "ReaderTypeface.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Warming must never hold the window's thread for more than one sample: each
// turn of the event loop lays out at most one.
TEST(FallbackFontWarmerTest, WarmsEverySampleOnePerTurnOfTheEventLoop)
{
    FallbackFontWarmer warmer(ReaderTypeface::font(QString(), 34));
    QSignalSpy finished(&warmer, &FallbackFontWarmer::finished);
    warmer.start();
    warmer.start();
    EXPECT_EQ(warmer.warmed(), 0) << "nothing is laid out on this thread before the worker is done";

    int turns = 0;
    int largestStep = 0;
    while (!warmer.isFinished() && turns < 100000) {
        const int before = warmer.warmed();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        largestStep = std::max(largestStep, warmer.warmed() - before);
        ++turns;
        if (warmer.warmed() == before)
            QTest::qWait(1);
    }
    EXPECT_TRUE(warmer.isFinished());
    EXPECT_EQ(warmer.warmed(), FallbackFontWarmer::samples().size());
    EXPECT_EQ(largestStep, 1);
    QTest::qWait(20);
    EXPECT_EQ(finished.size(), 1);
}

// A warmer that goes away early (the application quits right after start-up)
// waits for its worker instead of leaving it with fonts.
TEST(FallbackFontWarmerTest, GoingAwayWhileTheWorkerRunsIsSafe)
{
    for (int i = 0; i < 3; ++i) {
        auto warmer = std::make_unique<FallbackFontWarmer>(ReaderTypeface::font(QStringLiteral("Serif"), 20 + i));
        warmer->start();
        warmer.reset();
        QCoreApplication::processEvents();
    }
    // One that was never started has nothing to wait for.
    FallbackFontWarmer idle(ReaderTypeface::font(QString(), 34));
    EXPECT_EQ(idle.warmed(), 0);
    EXPECT_FALSE(idle.isFinished());
}

} // namespace
