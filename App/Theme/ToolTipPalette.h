#pragma once

// Tool tips in the palette of the widget they belong to: a tip over a themed
// window reads like the controls around it, in its light or dark appearance,
// instead of in the toolkit's one tip palette for the whole application.
namespace ToolTipPalette {

// Installs this for the application; later calls do nothing.
void install();

} // namespace ToolTipPalette
