#pragma once

#include "MakerPalette.h"

#include <QIcon>
#include <QString>

// An icon that draws one of the library's symbols (SymbolGlyph) in a theme
// colour, resolved for the system appearance each time it is drawn, so toolbar
// and menu icons follow a switch between light and dark. Disabled, it is drawn
// at reduced opacity.
namespace SymbolIcon {

QIcon make(const QString& symbol, const AdaptiveColour& colour = MakerPalette::ink);

} // namespace SymbolIcon
