#pragma once

#include <QColor>
#include <QRgb>

class QWidget;

// A theme colour with one value for the dark appearance and one for the light.
struct AdaptiveColour {
    QRgb dark;
    QRgb light;

    QColor resolved(bool darkAppearance) const { return QColor::fromRgb(darkAppearance ? dark : light); }
    // Resolved for the appearance `widget` is drawn in (its window's forced
    // appearance, else the system's).
    QColor resolved(const QWidget* widget) const;
};

// The application's fourteen named theme colours.
namespace MakerPalette {
inline constexpr AdaptiveColour canvas{0x172D25, 0xEDF2E5};
inline constexpr AdaptiveColour sidebar{0x10221B, 0xDCE5D2};
inline constexpr AdaptiveColour paper{0x25312B, 0xF7F6F0};
inline constexpr AdaptiveColour raised{0x2D3932, 0xEAECE4};
inline constexpr AdaptiveColour selection{0x34513D, 0xC5D6B8};
inline constexpr AdaptiveColour ink{0xEEF3E1, 0x213A2B};
inline constexpr AdaptiveColour body{0xD4DFC8, 0x3E573E};
inline constexpr AdaptiveColour muted{0xB7C9B5, 0x54674F};
inline constexpr AdaptiveColour rule{0x435148, 0xD1D6CA};
inline constexpr AdaptiveColour accent{0xB5D39B, 0x386545};
inline constexpr AdaptiveColour action{0x476C4E, 0x386545};
inline constexpr AdaptiveColour actionInk{0xF7F8EF, 0xF7F8EF};
inline constexpr AdaptiveColour daylight{0xA89963, 0xC8BC8D};
inline constexpr AdaptiveColour blossom{0xCC999C, 0xB96868};
} // namespace MakerPalette

// The system's own colours that the windows use beside the theme's.
namespace SystemColours {
// Errors and refusals: the system red, at least 4.5:1 on the canvas in each appearance.
inline constexpr AdaptiveColour red{0xFF6961, 0xC0271D};
} // namespace SystemColours

// Appearance handling. A window may force "Light" or "Dark" through the dynamic
// property below; any other value follows the system appearance.
namespace Appearance {
inline constexpr const char* propertyName = "quilloryAppearance";
// The desktop settings portal's colour scheme where a portal answers, else a
// guess from the platform palette's lightness.
bool systemIsDark();
bool isDark(const QWidget* widget);
// The system's label colour (its primary text colour) in the appearance
// `widget` is drawn in: the desktop's own window text colour when that is the
// system's appearance, else black for light and white for dark.
QColor labelColour(const QWidget* widget);
// Forces `window` to "Light", "Dark" or (any other string) the system appearance,
// and repolishes it so palette colours resolve again.
void apply(QWidget* window, const QString& appearance);
} // namespace Appearance
