#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <array>
#include <optional>

// The motifs a themed background can draw over its base colour.
enum class MakerMotif { leaves, horizon };

// The shapes of the themed backgrounds, apart from any widget, so they can be
// checked on their own. Lengths are device-independent pixels in the view's
// coordinates: origin at the top left, y growing downwards.
namespace MakerBackgroundGeometry {

inline constexpr int leafCount = 5;
inline constexpr int horizonLineCount = 4;

// Opacities of the palette colours the motifs and the petal are drawn in.
inline constexpr double motifOpacity = 0.035;
inline constexpr double daylightOpacity = 0.065;
inline constexpr double horizonLineWidth = 0.7;
inline constexpr double petalOpacity = 0.17;

// The drift's cycle: a crossing during the first 38 % of every 54 seconds.
inline constexpr double cycleSeconds = 54.0;
inline constexpr double crossingShare = 0.38;

// The five leaf outlines along the right edge, top to bottom. Each starts and
// ends at its tip, 8 points in from the right edge.
std::array<QPainterPath, leafCount> leaves(const QSizeF& size);
// The tip of leaf `index` (0 to 4).
QPointF leafTip(const QSizeF& size, int index);

// The sun disc's bounding square: a circle of radius 100 centred 35 points in
// from the right edge and 24 below the top, cut by the top edge.
QRectF horizonDisc(const QSizeF& size);
// The four sweeping lines under the disc, top to bottom; they start 210 points
// in from the right edge whatever the width, so a narrow view clips them.
std::array<QPainterPath, horizonLineCount> horizonLines(const QSizeF& size);

// Where the petal is at one moment of the drift.
struct PetalFrame {
    QPointF origin;
    double angle = 0.0; // degrees, clockwise on screen
    double alpha = 0.0; // opacity of the blossom colour, 0 to petalOpacity
};

// The petal at `seconds` of drift time in a view of `size`, or none while it is
// between crossings. Time that is negative or not finite shows nothing.
std::optional<PetalFrame> petalFrame(const QSizeF& size, double seconds);

// The petal's outline in its own coordinates (tip at the origin).
const QPainterPath& petalPath();
// From the petal's own coordinates to the view's.
QTransform petalTransform(const PetalFrame& frame);
// The view pixels a petal frame can touch, antialiasing included.
QRect petalBounds(const PetalFrame& frame);

} // namespace MakerBackgroundGeometry
