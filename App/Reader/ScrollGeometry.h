#pragma once

// The arithmetic of the full-script scroll surface, apart from any widget, so the
// positioning, snapping and wheel rules can be checked on their own. Lengths are
// device-independent pixels.
namespace ScrollGeometry {

inline constexpr double horizontalInset = 16.0;
inline constexpr double verticalInset = 12.0;
// Extra space between lines, as a share of the type size.
inline constexpr double lineSpacingFactor = 0.22;
// What one unit of a line-step (notched) wheel moves.
inline constexpr double lineStep = 12.0;
// A notched wheel reports 120 angle units per notch.
inline constexpr double angleUnitsPerNotch = 120.0;
// Viewports this narrow or narrower have no room for text.
inline constexpr double narrowestWidth = 32.0;
// Type sizes the surface draws with; stored preferences outside stay untouched.
inline constexpr double smallestDrawnSize = 1.0;
inline constexpr double largestDrawnSize = 512.0;

// Whether a viewport of this size gets laid out and positioned at all.
bool usableViewport(double width, double height);

// The width the text wraps at: the viewport less both side insets.
double textWidth(double viewportWidth);

// The document is at least the viewport, and long enough that the last line can
// scroll up to the middle of the view.
double documentHeight(double viewportHeight, double usedHeight);

double scrollableHeight(double documentHeight, double viewportHeight);

// The progress as a position: finite values clamped to 0...1, anything else 0.
double clampedFraction(double fraction);

// Distance from the top of the document to the top of the view.
double targetOffset(double scrollable, double fraction);

// An offset split into a whole number of device pixels and the sub-pixel rest.
struct SnappedOffset {
    double pixels = 0.0;
    double remainder = 0.0;
};

// Rounds `target` down to whole device pixels at `scale` device pixels per
// unit (a scale that is not positive and finite counts as 1).
SnappedOffset snap(double target, double scale);

// The fraction after a wheel movement of `deltaY` (positive scrolls back toward
// the top): precise deltas move one unit each, line-step deltas `lineStep` each.
// Expects a positive `scrollable`.
double wheelFraction(double fraction, double deltaY, bool precise, double scrollable);

// The type size to draw with for a stored size: finite sizes clamped to the
// drawable range, anything else the default size.
double drawnSize(double points);

// Extra space between lines for a type size.
double lineSpacing(double drawnSize);

} // namespace ScrollGeometry
