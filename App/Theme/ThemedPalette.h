#pragma once

#include <QPalette>

class QWidget;

// The theme's colours laid onto every palette role, so standard widgets draw in
// the application's look: canvas background, paper fields, ink text, muted text
// when disabled, accent highlight.
namespace ThemedPalette {
// `base` with the theme's colours for the dark or light appearance.
QPalette forAppearance(bool dark, QPalette base);
// `widget`'s palette with the theme's colours for the appearance it is drawn in.
QPalette forWidget(const QWidget* widget);
// How strongly a disabled control shows, as the reader's disabled buttons do.
inline constexpr double disabledOpacity = 0.45;
// `colour` as a disabled control draws it.
QColor disabledForeground(const QColor& colour);
// Draws `widget`'s text (window, field and button text) in `colour`, faded
// while the widget is disabled; leaves the palette alone when it already holds
// that colour, so it can be called from a palette-change handler without
// sending another change.
void setForeground(QWidget* widget, const QColor& colour);
} // namespace ThemedPalette
