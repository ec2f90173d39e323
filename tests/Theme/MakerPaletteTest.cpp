// The fourteen theme colours, and how a colour resolves for a window: the
// window's forced appearance first, then the system's (from the settings
// portal, or guessed from the platform palette where no portal answers).
#include "MakerPalette.h"
#include "AccessibilitySettings.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

// Holds a colour with its expected dark and light RGB values. The values leave out alpha, which
// the test checks on its own.
struct PaletteEntry {
    const char* name;
    AdaptiveColour colour;
    QRgb dark;
    QRgb light;
};

void PrintTo(const PaletteEntry& c, std::ostream* os)
{
    *os << c.name;
}

class PaletteEntryTest : public ::testing::TestWithParam<PaletteEntry> {};

TEST_P(PaletteEntryTest, ResolvesToItsDarkAndLightValuesOpaque)
{
    const PaletteEntry& entry = GetParam();
    // resolved(true) gives the dark value and resolved(false) the light one.
    const QColor dark = entry.colour.resolved(true);
    const QColor light = entry.colour.resolved(false);
    // The 0xFFFFFF mask drops the alpha byte, so only red, green and blue are compared. The
    // colour's name is printed if the check fails.
    EXPECT_EQ(dark.rgb() & 0xFFFFFFu, entry.dark) << dark.name().toStdString();
    EXPECT_EQ(light.rgb() & 0xFFFFFFu, entry.light) << light.name().toStdString();
    // Both forms must be fully opaque.
    EXPECT_EQ(dark.alpha(), 255);
    EXPECT_EQ(light.alpha(), 255);
    // The dark colour must use the RGB spec, not another colour model.
    EXPECT_EQ(dark.spec(), QColor::Rgb);
}

// The table has fourteen entries. Accent and action share the light value 0x386545, and actionInk
// is the same in both appearances.
INSTANTIATE_TEST_SUITE_P(MakerPaletteTest, PaletteEntryTest,
                         ::testing::Values(PaletteEntry{"canvas", MakerPalette::canvas, 0x172D25, 0xEDF2E5},
                                           PaletteEntry{"sidebar", MakerPalette::sidebar, 0x10221B, 0xDCE5D2},
                                           PaletteEntry{"paper", MakerPalette::paper, 0x25312B, 0xF7F6F0},
                                           PaletteEntry{"raised", MakerPalette::raised, 0x2D3932, 0xEAECE4},
                                           PaletteEntry{"selection", MakerPalette::selection, 0x34513D, 0xC5D6B8},
                                           PaletteEntry{"ink", MakerPalette::ink, 0xEEF3E1, 0x213A2B},
                                           PaletteEntry{"body", MakerPalette::body, 0xD4DFC8, 0x3E573E},
                                           PaletteEntry{"muted", MakerPalette::muted, 0xB7C9B5, 0x54674F},
                                           PaletteEntry{"rule", MakerPalette::rule, 0x435148, 0xD1D6CA},
                                           PaletteEntry{"accent", MakerPalette::accent, 0xB5D39B, 0x386545},
                                           PaletteEntry{"action", MakerPalette::action, 0x476C4E, 0x386545},
                                           PaletteEntry{"actionInk", MakerPalette::actionInk, 0xF7F8EF, 0xF7F8EF},
                                           PaletteEntry{"daylight", MakerPalette::daylight, 0xA89963, 0xC8BC8D},
                                           PaletteEntry{"blossom", MakerPalette::blossom, 0xCC999C, 0xB96868}),
                         [](const ::testing::TestParamInfo<PaletteEntry>& param) {
                             return std::string(param.param.name);
                         });

class AppearanceTest : public ::testing::Test {
protected:
    // Clears the forced system appearance and puts back the palette captured before the test, so a
    // later test sees neither.
    void TearDown() override
    {
        AccessibilitySettings::shared().setDarkAppearance(std::nullopt);
        QApplication::setPalette(original_);
    }

    // The palette is captured when the fixture is built, before any test changes it.
    const QPalette original_ = QApplication::palette();
};

struct WindowCase {
    const char* name;
    std::optional<bool> systemDark;
    // Wins over systemDark whenever it is "Light" or "Dark".
    const char* forced; // the window's own appearance; "System" follows the system
    QRgb canvas; // what a widget inside the window draws
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowAppearanceTest : public AppearanceTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowAppearanceTest, AWidgetDrawsInItsWindowsAppearance)
{
    const WindowCase& c = GetParam();
    // nullopt means no portal answers, so the system's appearance comes from the platform palette.
    AccessibilitySettings::shared().setDarkAppearance(c.systemDark);
    QWidget window;
    // The child has no appearance of its own. It must resolve through its window.
    auto* child = new QWidget(&window);
    Appearance::apply(&window, QString::fromLatin1(c.forced));
    // The expected values are the canvas entries from the palette table: 0xEDF2E5 is light and
    // 0x172D25 is dark. The child and the window must agree.
    EXPECT_EQ(MakerPalette::canvas.resolved(child).rgb() & 0xFFFFFFu, c.canvas);
    EXPECT_EQ(MakerPalette::canvas.resolved(&window).rgb() & 0xFFFFFFu, c.canvas);
}

INSTANTIATE_TEST_SUITE_P(AppearanceTest, WindowAppearanceTest,
                         ::testing::Values(WindowCase{"lightWindowInDarkSystem", true, "Light", 0xEDF2E5},
                                           WindowCase{"darkWindowInLightSystem", false, "Dark", 0x172D25},
                                           WindowCase{"systemWindowInDarkSystem", true, "System", 0x172D25},
                                           WindowCase{"systemWindowInLightSystem", false, "System", 0xEDF2E5},
                                           // With no portal the palette guess decides; forcing still wins.
                                           WindowCase{"lightWindowWithoutPortal", std::nullopt, "Light", 0xEDF2E5},
                                           WindowCase{"darkWindowWithoutPortal", std::nullopt, "Dark", 0x172D25}),
                         [](const ::testing::TestParamInfo<WindowCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(AppearanceTest, ThePortalsAnswerOverridesThePaletteGuess)
{
    // The two palettes differ only in the Window colour, one near black and one near white.
    QPalette darkPalette = original_;
    darkPalette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QPalette lightPalette = original_;
    lightPalette.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    auto& settings = AccessibilitySettings::shared();

    // With no portal answer, systemIsDark follows the brightness of the palette's Window colour.
    settings.setDarkAppearance(std::nullopt);
    QApplication::setPalette(darkPalette);
    EXPECT_TRUE(Appearance::systemIsDark());
    QApplication::setPalette(lightPalette);
    EXPECT_FALSE(Appearance::systemIsDark());

    // Once the portal answers, the palette is ignored: a light palette still reads dark, and a
    // dark palette still reads light.
    settings.setDarkAppearance(true);
    EXPECT_TRUE(Appearance::systemIsDark());
    QApplication::setPalette(darkPalette);
    settings.setDarkAppearance(false);
    EXPECT_FALSE(Appearance::systemIsDark());
}

} // namespace
