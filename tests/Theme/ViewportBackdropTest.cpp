// The sidebar background behind a list's rows: painted by the list's viewport,
// it stays put on screen while the rows scroll over it.
#include "ViewportBackdrop.h"
#include "AccessibilitySettings.h"
#include "BackgroundImages.h"
#include "MakerPalette.h"
#include "WoodlandLibraryBackground.h"

#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace BackgroundImages;

namespace {

class ViewportBackdropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list.setFrameShape(QFrame::NoFrame);
        // No current row: its highlight would span the leaves' strip.
        list.setFocusPolicy(Qt::NoFocus);
        for (int i = 0; i < 200; ++i)
            list.addItem(QStringLiteral("Script %1").arg(i));
        list.resize(285, 600);
        installed = WoodlandLibraryBackground::installBehindRows(&list);
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }

    void TearDown() override { resetSettings(); }

    static void resetSettings()
    {
        auto& settings = AccessibilitySettings::shared();
        settings.setReduceTransparency(false);
        settings.setIncreaseContrast(false);
        settings.setDarkAppearance(false);
    }

    // The viewport's right-hand strip, where the leaves hang and no row text reaches.
    QRect leafStrip() const
    {
        const QRect viewport = list.viewport()->geometry();
        return QRect(viewport.right() - 60, viewport.top(), 61, viewport.height());
    }

    QListWidget list;
    ViewportBackdrop* installed = nullptr;
};

TEST_F(ViewportBackdropTest, TheBackgroundStaysPutWhileTheRowsScroll)
{
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(installed->backdrop().sidebar());
    EXPECT_EQ(installed->backdrop().motif(), MakerMotif::leaves);

    const QRgb base = MakerPalette::sidebar.resolved(false).rgb();
    const QImage before = onScreen(list);
    // The leaves show behind the rows, and the rows over the background.
    EXPECT_GT(deviation(before, leafStrip(), base).pixels, 1000);
    EXPECT_GT(deviation(before, QRect(0, 0, 100, 600), base).pixels, 0);
    EXPECT_EQ(before.pixel(150, 300), base);

    for (int step : {37, 1, 250}) {
        SCOPED_TRACE(step);
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->value() + step);
        const QImage after = onScreen(list);
        EXPECT_EQ(difference(before, after, leafStrip()).pixels, 0);
        // The rows did move.
        EXPECT_GT(difference(before, after, QRect(0, 0, 100, 600)).pixels, 0);
    }
}

TEST_F(ViewportBackdropTest, FollowsTheAppearanceAndGivesWayToReduceTransparency)
{
    AccessibilitySettings::shared().setDarkAppearance(true);
    const QRgb dark = MakerPalette::sidebar.resolved(true).rgb();
    EXPECT_EQ(onScreen(list).pixel(150, 300), dark);
    EXPECT_GT(deviation(onScreen(list), leafStrip(), dark).pixels, 1000);

    AccessibilitySettings::shared().setReduceTransparency(true);
    EXPECT_EQ(deviation(onScreen(list), leafStrip(), dark).pixels, 0);
}

} // namespace
