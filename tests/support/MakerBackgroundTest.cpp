// The themed background as a widget: base colour always, the faint motif only
// without Reduce Transparency and increased contrast, drawn where the shapes
// say; how it sits in its parent; hidden from mouse and accessibility.
#include "MakerBackground.h"
#include "AccessibilitySettings.h"
#include "BackgroundImages.h"
#include "MakerBackdrop.h"
#include "MakerBackgroundGeometry.h"
#include "MakerPalette.h"
#include "WoodlandLibraryBackground.h"

#include <QAccessible>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

namespace Geometry = MakerBackgroundGeometry;
using namespace BackgroundImages;

namespace {

class MakerBackgroundTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    static void resetSettings()
    {
        auto& settings = AccessibilitySettings::shared();
        settings.setReduceTransparency(false);
        settings.setIncreaseContrast(false);
        settings.setReduceMotion(false);
        settings.setDarkAppearance(false);
    }
};

QRgb baseOf(bool sidebar, bool dark)
{
    return (sidebar ? MakerPalette::sidebar : MakerPalette::canvas).resolved(dark).rgb();
}

struct SolidCase {
    const char* name;
    bool sidebar;
    bool dark;
    bool reduceTransparency;
    bool increaseContrast;
    MakerMotif motif;
};

void PrintTo(const SolidCase& c, std::ostream* os)
{
    *os << c.name;
}

class SolidBackgroundTest : public MakerBackgroundTest, public ::testing::WithParamInterface<SolidCase> {};

TEST_P(SolidBackgroundTest, EveryPixelIsTheBaseColour)
{
    const SolidCase& c = GetParam();
    auto& settings = AccessibilitySettings::shared();
    settings.setReduceTransparency(c.reduceTransparency);
    settings.setIncreaseContrast(c.increaseContrast);
    settings.setDarkAppearance(c.dark);

    MakerBackground background(c.sidebar, c.motif, true);
    background.resize(400, 300);
    EXPECT_EQ(background.drift(), nullptr);
    const Deviation off = deviation(render(background), background.rect(), baseOf(c.sidebar, c.dark));
    EXPECT_EQ(off.pixels, 0);
}

INSTANTIATE_TEST_SUITE_P(
    MakerBackgroundTest, SolidBackgroundTest,
    ::testing::Values(SolidCase{"sidebarLightReduceTransparency", true, false, true, false, MakerMotif::leaves},
                      SolidCase{"canvasDarkReduceTransparency", false, true, true, false, MakerMotif::leaves},
                      SolidCase{"canvasLightIncreasedContrast", false, false, false, true, MakerMotif::leaves},
                      SolidCase{"sidebarDarkIncreasedContrast", true, true, false, true, MakerMotif::leaves},
                      SolidCase{"horizonBoth", false, true, true, true, MakerMotif::horizon}),
    [](const ::testing::TestParamInfo<SolidCase>& param) { return std::string(param.param.name); });

struct LeavesCase {
    const char* name;
    bool sidebar;
    bool dark;
    QSize size;
};

void PrintTo(const LeavesCase& c, std::ostream* os)
{
    *os << c.name;
}

class LeavesTest : public MakerBackgroundTest, public ::testing::WithParamInterface<LeavesCase> {};

TEST_P(LeavesTest, LeavesTintOnlyTheRightEdgeAndOnlyFaintly)
{
    const LeavesCase& c = GetParam();
    AccessibilitySettings::shared().setDarkAppearance(c.dark);
    WoodlandLibraryBackground background(c.sidebar);
    background.resize(c.size);
    const QImage image = render(background);
    const QRgb base = baseOf(c.sidebar, c.dark);
    const int w = c.size.width();

    EXPECT_EQ(deviation(image, QRect(0, 0, w - 60, c.size.height()), base).pixels, 0);
    const QRgb ink = MakerPalette::ink.resolved(c.dark).rgb();
    for (int i = 0; i < Geometry::leafCount; ++i) {
        SCOPED_TRACE(i);
        const QPointF tip = Geometry::leafTip(QSizeF(c.size), i);
        const QRect leaf = QRectF(tip.x() - 46, tip.y() - 54, 48, 54).toAlignedRect();
        const Deviation tinted = deviation(image, leaf, base);
        EXPECT_GT(tinted.pixels, 300);
        EXPECT_LE(tinted.largest, faintLimit(ink, base, Geometry::motifOpacity));
        // The middle of the leaf is tinted.
        const QPoint inside = (tip + QPointF(-22, -26)).toPoint();
        EXPECT_NE(image.pixel(inside), base);
    }
}

INSTANTIATE_TEST_SUITE_P(MakerBackgroundTest, LeavesTest,
                         ::testing::Values(LeavesCase{"sidebarLight", true, false, QSize(400, 300)},
                                           LeavesCase{"sidebarDark", true, true, QSize(285, 740)},
                                           LeavesCase{"canvasLight", false, false, QSize(815, 740)},
                                           LeavesCase{"canvasDark", false, true, QSize(400, 300)}),
                         [](const ::testing::TestParamInfo<LeavesCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(MakerBackgroundTest, HorizonDrawsTheDiscAndLinesAtTheTopRightClippedInNarrowViews)
{
    AccessibilitySettings::shared().setDarkAppearance(true);
    const QRgb base = baseOf(false, true);

    MakerBackground wide(false, MakerMotif::horizon, false);
    wide.resize(400, 300);
    const QImage image = render(wide);
    // The disc's lower part, inside the view, below the lines' reach at its centre column.
    EXPECT_NE(image.pixel(365, 10), base);
    EXPECT_LE(channelDistance(image.pixel(365, 10), base),
              faintLimit(MakerPalette::daylight.resolved(true).rgb(), base, 0.065 + 0.035));
    EXPECT_EQ(deviation(image, QRect(0, 0, 180, 300), base).pixels, 0);
    EXPECT_EQ(deviation(image, QRect(0, 200, 400, 100), base).pixels, 0);

    // Narrower than 210 points: the lines still come from their fixed offsets,
    // so they enter at the left edge.
    MakerBackground narrow(false, MakerMotif::horizon, false);
    narrow.resize(120, 200);
    const QImage clipped = render(narrow);
    EXPECT_GT(deviation(clipped, QRect(0, 0, 10, 200), base).pixels, 0);
}

TEST_F(MakerBackgroundTest, DegenerateSizesPaintWithoutFault)
{
    for (const QSize size : {QSize(1, 4000), QSize(4000, 1), QSize(2, 2), QSize(150, 3)}) {
        SCOPED_TRACE(size.width());
        for (const MakerMotif motif : {MakerMotif::leaves, MakerMotif::horizon}) {
            MakerBackground background(false, motif, true);
            background.resize(size);
            const QImage image = render(background);
            // Every pixel painted.
            EXPECT_EQ(deviation(image, image.rect(), BackgroundImages::unpainted).pixels, size.width() * size.height());
        }
    }
    // The paint routine on nothing at all.
    MakerBackdrop backdrop(false, MakerMotif::leaves);
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(BackgroundImages::unpainted);
    QPainter painter(&image);
    backdrop.paint(painter, QSize(0, 0), false, QRect(0, 0, 4, 4));
    backdrop.paint(painter, QSize(4, 4), false, QRect());
    painter.end();
    EXPECT_EQ(deviation(image, image.rect(), BackgroundImages::unpainted).pixels, 0);
}

TEST_F(MakerBackgroundTest, FillsItsParentBeneathItsSiblingsAndLetsClicksThrough)
{
    QWidget placeholder;
    placeholder.resize(500, 400);
    auto* button = new QPushButton(QStringLiteral("New script"), &placeholder);
    button->setGeometry(200, 180, 100, 30);
    auto* background = new WoodlandLibraryBackground(false, &placeholder);
    EXPECT_EQ(background->geometry(), placeholder.rect());
    placeholder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&placeholder));

    placeholder.resize(620, 300);
    EXPECT_EQ(background->geometry(), QRect(0, 0, 620, 300));
    // The button stays on top; elsewhere the click goes to the placeholder.
    EXPECT_EQ(placeholder.childAt(250, 195), button);
    EXPECT_EQ(placeholder.childAt(20, 20), nullptr);
    EXPECT_TRUE(background->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(background->focusPolicy(), Qt::NoFocus);

    // Moved to another parent, it fills that one instead.
    QWidget other;
    other.resize(300, 200);
    other.show();
    background->setParent(&other);
    placeholder.resize(700, 500);
    EXPECT_EQ(background->geometry(), QRect(0, 0, 300, 200));
}

TEST_F(MakerBackgroundTest, IsHiddenFromAccessibility)
{
    QWidget placeholder;
    auto* background = new WoodlandLibraryBackground(false, &placeholder);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(background);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible);
    EXPECT_EQ(accessible->role(), QAccessible::NoRole);
    EXPECT_EQ(accessible->childCount(), 0);
    EXPECT_TRUE(accessible->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(accessible->text(QAccessible::Description).isEmpty());

    // Not even a node: its parent lists only what lies on it.
    auto* button = new QPushButton(QStringLiteral("New script"), &placeholder);
    QAccessibleInterface* parent = QAccessible::queryAccessibleInterface(&placeholder);
    ASSERT_EQ(parent->childCount(), 1);
    EXPECT_EQ(parent->child(0)->object(), button);
    EXPECT_EQ(parent->indexOfChild(accessible), -1);
    // Also when the parent's interface was made before the background came.
    QWidget other;
    ASSERT_EQ(QAccessible::queryAccessibleInterface(&other)->childCount(), 0);
    background->setParent(&other);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&other)->childCount(), 0);
}

TEST_F(MakerBackgroundTest, RepaintsOnScreenWhenTheAppearanceOrTheSettingsChange)
{
    QWidget window;
    window.resize(400, 300);
    auto* background = new WoodlandLibraryBackground(true, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(onScreen(window).pixel(10, 10), baseOf(true, false));

    AccessibilitySettings::shared().setDarkAppearance(true);
    EXPECT_EQ(onScreen(window).pixel(10, 10), baseOf(true, true));

    const QPoint leaf = (Geometry::leafTip(QSizeF(background->size()), 2) + QPointF(-22, -26)).toPoint();
    EXPECT_NE(onScreen(window).pixel(leaf), baseOf(true, true));
    AccessibilitySettings::shared().setReduceTransparency(true);
    EXPECT_EQ(onScreen(window).pixel(leaf), baseOf(true, true));
    AccessibilitySettings::shared().setReduceTransparency(false);
    AccessibilitySettings::shared().setIncreaseContrast(true);
    EXPECT_EQ(onScreen(window).pixel(leaf), baseOf(true, true));
    AccessibilitySettings::shared().setIncreaseContrast(false);
    EXPECT_NE(onScreen(window).pixel(leaf), baseOf(true, true));
}

} // namespace
