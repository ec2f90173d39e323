/*
 * Draws the library's symbols as vector paths. Each name maps to a builder that fills a Drawing in
 * unit coordinates. path() scales that drawing to the requested size, turns its line part into a
 * filled outline with a stroker, and merges the solid part in. paint() caches those paths per name
 * and quarter-pixel size, then fills one centred in a box. The builder table and the path cache
 * are function-local statics, built on first use and kept for the run.
 */
#include "SymbolGlyph.h"

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRectF>

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

namespace SymbolGlyph {

namespace {

// Glyphs are drawn in a unit square and scaled.
struct Drawing {
    // Open and closed outlines that path() strokes; their drawn width comes from the glyph's size,
    // not from these coordinates.
    QPainterPath lines;
    // Shapes filled as drawn, added beside the stroked outline without a stroke of their own.
    QPainterPath solid;
};

using Builder = std::function<void(Drawing&)>;

// Starts a new subpath at the first point and joins the rest by straight lines; the list must hold
// at least one point, since the first is read before any check.
void polyline(QPainterPath& path, std::initializer_list<QPointF> points)
{
    auto at = points.begin();
    path.moveTo(*at);
    for (++at; at != points.end(); ++at)
        path.lineTo(*at);
}

// An open box whose top edge is broken between x 0.32 and 0.68, leaving the gap that the download
// and upload arrows pass through.
void tray(Drawing& d)
{
    polyline(d.lines, {{0.32, 0.42}, {0.18, 0.42}, {0.18, 0.9}, {0.82, 0.9}, {0.82, 0.42}, {0.68, 0.42}});
}

// A closed page whose top-right corner is cut off by `fold`. For the text page, rect (0.2, 0.08,
// 0.6, 0.84) with fold 0.18 runs along the top to x 0.62, then diagonally to (0.8, 0.26), then
// down the right side.
void page(QPainterPath& path, const QRectF& r, double fold)
{
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
}

// Lid, handle, tapering can and two ribs, all as lines; the crossed variant reuses it and adds one
// diagonal.
void trash(Drawing& d)
{
    polyline(d.lines, {{0.14, 0.24}, {0.86, 0.24}});
    polyline(d.lines, {{0.38, 0.24}, {0.38, 0.12}, {0.62, 0.12}, {0.62, 0.24}});
    polyline(d.lines, {{0.22, 0.24}, {0.28, 0.9}, {0.72, 0.9}, {0.78, 0.24}});
    polyline(d.lines, {{0.42, 0.4}, {0.43, 0.76}});
    polyline(d.lines, {{0.58, 0.4}, {0.57, 0.76}});
}

// Closed so the same outline can be stroked for the plain pin and filled for the filled one.
void pinBody(QPainterPath& path)
{
    polyline(path, {{0.4, 0.12}, {0.4, 0.4}, {0.24, 0.58}, {0.76, 0.58}, {0.6, 0.4}, {0.6, 0.12}});
    path.closeSubpath();
}

const QHash<QString, Builder>& builders()
{
    // Built once, on the first call: a lambda per name, or a shared function where one symbol is
    // also drawn inside another.
    static const QHash<QString, Builder> table{
        {QStringLiteral("square.and.pencil"),
         [](Drawing& d) {
             polyline(d.lines, {{0.5, 0.18}, {0.14, 0.18}, {0.14, 0.86}, {0.82, 0.86}, {0.82, 0.5}});
             // The pencil is a closed outline laid over the gap the square leaves at its top-right
             // corner.
             polyline(d.lines, {{0.4, 0.6}, {0.44, 0.46}, {0.8, 0.1}, {0.9, 0.2}, {0.54, 0.56}, {0.4, 0.6}});
         }},
        {QStringLiteral("square.and.arrow.down"),
         [](Drawing& d) {
             tray(d);
             // Shaft first, then a head whose tip meets the shaft's lower end inside the tray.
             polyline(d.lines, {{0.5, 0.08}, {0.5, 0.64}});
             polyline(d.lines, {{0.33, 0.47}, {0.5, 0.64}, {0.67, 0.47}});
         }},
        {QStringLiteral("square.and.arrow.up"),
         [](Drawing& d) {
             tray(d);
             // The same tray, with the shaft drawn upward and the head at its top end.
             polyline(d.lines, {{0.5, 0.64}, {0.5, 0.08}});
             polyline(d.lines, {{0.33, 0.25}, {0.5, 0.08}, {0.67, 0.25}});
         }},
        {QStringLiteral("magnifyingglass"),
         [](Drawing& d) {
             d.lines.addEllipse(QPointF(0.42, 0.42), 0.28, 0.28);
             // The handle continues the lens's diagonal outward from its rim.
             polyline(d.lines, {{0.63, 0.63}, {0.88, 0.88}});
         }},
        {QStringLiteral("doc.text"),
         [](Drawing& d) {
             page(d.lines, QRectF(0.2, 0.08, 0.6, 0.84), 0.18);
             for (double y : {0.44, 0.59, 0.74})
                 polyline(d.lines, {{0.33, y}, {0.67, y}});
         }},
        {QStringLiteral("doc.on.doc"),
         [](Drawing& d) {
             // The back page is only its visible part, an open line around the front page's
             // top-right; the front page is a full rectangle.
             polyline(d.lines, {{0.32, 0.24}, {0.32, 0.08}, {0.84, 0.08}, {0.84, 0.7}, {0.7, 0.7}});
             d.lines.addRect(QRectF(0.16, 0.26, 0.52, 0.66));
         }},
        {QStringLiteral("trash"), trash},
        {QStringLiteral("trash.slash"),
         [](Drawing& d) {
             trash(d);
             polyline(d.lines, {{0.08, 0.08}, {0.92, 0.92}});
         }},
        {QStringLiteral("archivebox"),
         [](Drawing& d) {
             // The lid is a closed rectangle; the box below it is open at the top and meets the
             // lid's lower edge.
             d.lines.addRect(QRectF(0.1, 0.16, 0.8, 0.2));
             polyline(d.lines, {{0.16, 0.36}, {0.16, 0.88}, {0.84, 0.88}, {0.84, 0.36}});
             polyline(d.lines, {{0.4, 0.53}, {0.6, 0.53}});
         }},
        {QStringLiteral("arrow.up.arrow.down"),
         [](Drawing& d) {
             polyline(d.lines, {{0.32, 0.86}, {0.32, 0.14}});
             polyline(d.lines, {{0.16, 0.3}, {0.32, 0.14}, {0.48, 0.3}});
             polyline(d.lines, {{0.68, 0.14}, {0.68, 0.86}});
             polyline(d.lines, {{0.52, 0.7}, {0.68, 0.86}, {0.84, 0.7}});
         }},
        {QStringLiteral("sidebar.left"),
         [](Drawing& d) {
             // The corner radii are in the same unit coordinates, so they scale with the glyph.
             d.lines.addRoundedRect(QRectF(0.08, 0.16, 0.84, 0.68), 0.12, 0.12);
             polyline(d.lines, {{0.38, 0.16}, {0.38, 0.84}});
             for (double y : {0.32, 0.44, 0.56})
                 polyline(d.lines, {{0.17, y}, {0.28, y}});
         }},
        {QStringLiteral("arrow.uturn.backward"),
         [](Drawing& d) {
             // Shaft to the right, a cubic half-turn downward, then back to the left; the
             // arrowhead is a separate open line at the shaft's left end.
             d.lines.moveTo(0.26, 0.32);
             d.lines.lineTo(0.6, 0.32);
             d.lines.cubicTo(0.92, 0.32, 0.92, 0.8, 0.6, 0.8);
             d.lines.lineTo(0.36, 0.8);
             polyline(d.lines, {{0.42, 0.14}, {0.24, 0.32}, {0.42, 0.5}});
         }},
        {QStringLiteral("pencil"),
         [](Drawing& d) {
             polyline(d.lines, {{0.16, 0.84}, {0.22, 0.62}, {0.7, 0.14}, {0.86, 0.3}, {0.38, 0.78}, {0.16, 0.84}});
             polyline(d.lines, {{0.22, 0.62}, {0.38, 0.78}});
         }},
        {QStringLiteral("pin"),
         [](Drawing& d) {
             pinBody(d.lines);
             polyline(d.lines, {{0.3, 0.1}, {0.7, 0.1}});
             polyline(d.lines, {{0.5, 0.58}, {0.5, 0.92}});
         }},
        {QStringLiteral("pin.fill"),
         [](Drawing& d) {
             // In the filled pin the body and the cap are solid; only the needle is a line.
             pinBody(d.solid);
             d.solid.addRect(QRectF(0.28, 0.05, 0.44, 0.09));
             polyline(d.lines, {{0.5, 0.58}, {0.5, 0.94}});
         }},
        {QStringLiteral("play.fill"),
         [](Drawing& d) {
             // Closed so the triangle fills as one region.
             polyline(d.solid, {{0.22, 0.1}, {0.9, 0.5}, {0.22, 0.9}});
             d.solid.closeSubpath();
         }},
        {QStringLiteral("text.alignleft"),
         [](Drawing& d) {
             // Each row pairs a height with the x where its line ends; all rows start at x 0.1,
             // which gives a ragged right edge.
             const std::pair<double, double> rows[] = {{0.22, 0.9}, {0.41, 0.7}, {0.6, 0.9}, {0.79, 0.56}};
             for (const auto& [y, right] : rows)
                 polyline(d.lines, {{0.1, y}, {right, y}});
         }},
        {QStringLiteral("clock"),
         [](Drawing& d) {
             d.lines.addEllipse(QPointF(0.5, 0.5), 0.4, 0.4);
             polyline(d.lines, {{0.5, 0.26}, {0.5, 0.5}, {0.67, 0.6}});
         }},
        {QStringLiteral("info.circle"),
         [](Drawing& d) {
             d.lines.addEllipse(QPointF(0.5, 0.5), 0.4, 0.4);
             // The dot is solid, so it stays round whatever the stroke width.
             d.solid.addEllipse(QPointF(0.5, 0.31), 0.06, 0.06);
             polyline(d.lines, {{0.5, 0.45}, {0.5, 0.72}});
         }},
        {QStringLiteral("internaldrive"),
         [](Drawing& d) {
             d.lines.addRoundedRect(QRectF(0.08, 0.28, 0.84, 0.44), 0.1, 0.1);
             polyline(d.lines, {{0.08, 0.52}, {0.92, 0.52}});
             // The activity light is a solid dot in the lower half, near the right end.
             d.solid.addEllipse(QPointF(0.76, 0.62), 0.04, 0.04);
         }},
        {QStringLiteral("chevron.down"),
         [](Drawing& d) {
             polyline(d.lines, {{0.26, 0.38}, {0.5, 0.62}, {0.74, 0.38}});
         }},
        // The Settings tabs.
        {QStringLiteral("keyboard"),
         [](Drawing& d) {
             d.lines.addRoundedRect(QRectF(0.06, 0.24, 0.88, 0.54), 0.1, 0.1);
             // Two rows of five keys, each a solid 0.07 square centred on (x, y), above a line for
             // the space bar.
             for (double y : {0.4, 0.52})
                 for (double x : {0.2, 0.34, 0.48, 0.62, 0.76})
                     d.solid.addRect(QRectF(x - 0.035, y - 0.035, 0.07, 0.07));
             polyline(d.lines, {{0.3, 0.65}, {0.7, 0.65}});
         }},
        {QStringLiteral("books.vertical"),
         [](Drawing& d) {
             d.lines.addRect(QRectF(0.1, 0.16, 0.18, 0.72));
             d.lines.addRect(QRectF(0.34, 0.08, 0.18, 0.8));
             // The third book leans on the second.
             polyline(d.lines, {{0.58, 0.24}, {0.74, 0.18}, {0.92, 0.84}, {0.76, 0.9}, {0.58, 0.24}});
             // Short marks on the spines of the two upright books.
             for (double x : {0.19, 0.43})
                 polyline(d.lines, {{x, 0.3}, {x, 0.42}});
         }},
        {QStringLiteral("gearshape"),
         [](Drawing& d) {
             // Eight teeth around a ring, and the axle's hole.
             constexpr int teeth = 8;
             QPolygonF outline;
             // There are 32 points, four per tooth. Steps 4k+1 and 4k+2 lie on the outer radius
             // 0.44, and steps 4k and 4k+3 lie on the inner radius 0.34. Each tooth therefore has
             // a flat top one step wide between two slanted flanks, and the half-step offset turns
             // every point back by half of the 2π/32 spacing.
             for (int step = 0; step < teeth * 4; ++step) {
                 const double angle = 2 * std::numbers::pi * (step - 0.5) / (teeth * 4);
                 const double radius = (step % 4 == 1 || step % 4 == 2) ? 0.44 : 0.34;
                 outline << QPointF(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle));
             }
             d.lines.addPolygon(outline);
             // Closes the toothed ring before the axle's ellipse starts a subpath of its own.
             d.lines.closeSubpath();
             d.lines.addEllipse(QPointF(0.5, 0.5), 0.13, 0.13);
         }},
    };
    return table;
}

} // namespace

// Returns an empty path for an unknown name or for a size that is not positive; the negated
// comparison also turns away NaN.
QPainterPath path(const QString& name, double size)
{
    const auto found = builders().constFind(name);
    if (found == builders().constEnd() || !(size > 0))
        return {};
    Drawing drawing;
    (*found)(drawing);
    // One transform serves both parts, so the stroked lines and the solid shapes stay aligned.
    QTransform scale = QTransform::fromScale(size, size);
    QPainterPathStroker stroker;
    // Thin lines at large sizes, at least a pixel and a half at small ones.
    stroker.setWidth(std::max(1.5, 0.085 * size));
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // The stroker turns the scaled lines into the filled area they cover, so the whole glyph can
    // be drawn with a single fill.
    QPainterPath glyph = stroker.createStroke(scale.map(drawing.lines));
    glyph.setFillRule(Qt::WindingFill);
    if (!drawing.solid.isEmpty())
        glyph.addPath(scale.map(drawing.solid));
    // simplified() flattens the stroke outline and the solid shapes into one path without
    // overlapping subpaths.
    return glyph.simplified();
}

void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour)
{
    // Glyphs are square, so the box's shorter side sets their size.
    const double side = std::min(box.width(), box.height());
    // Keyed by name and quarter-pixel size; entries are never removed, and an unknown name caches
    // its empty path too.
    static QHash<QPair<QString, int>, QPainterPath> made;
    // Sizes are cached in quarter pixels.
    const int key = static_cast<int>(side * 4);
    auto found = made.find({name, key});
    if (found == made.end())
        found = made.insert({name, key}, path(name, key / 4.0));
    // Save and restore keep the antialiasing hint and the translation from reaching the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The cached path fills a square of key/4 starting at the origin, so moving back key/8 from
    // the box centre centres it: key 96 gives a 24 px glyph shifted 12 px up and left.
    painter.translate(box.center() - QPointF(key / 8.0, key / 8.0));
    painter.fillPath(*found, colour);
    painter.restore();
}

} // namespace SymbolGlyph
