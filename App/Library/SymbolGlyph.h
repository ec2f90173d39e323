#pragma once

#include <QPainterPath>
#include <QString>

class QColor;
class QPainter;
class QRectF;

// The library window's symbols, drawn as vector glyphs of our own under the
// symbol names the window uses ("square.and.pencil", "trash", "pin.fill", ...).
// Line symbols are outlined strokes, so every glyph is one path to fill.
namespace SymbolGlyph {

// The glyph of `name` in a square of `size` pixels at the origin; empty for a
// name without a glyph.
QPainterPath path(const QString& name, double size);

// Fills the glyph of `name` centred in `box` (the largest square that fits) in
// `colour`. Paths are made once per name and size.
void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);

} // namespace SymbolGlyph
