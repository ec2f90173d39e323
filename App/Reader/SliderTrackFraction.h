#pragma once

class QPoint;
class QSlider;
class QStyleOptionSlider;

// Where `point` falls along a horizontal slider's groove: 0 with the handle at the
// start, 1 at the end, measured at the spot where the handle is held so a press
// on the handle does not move it. Not clamped; 0 when the handle fills the groove.
// `option` is the slider's own style option (initStyleOption is protected).
double sliderTrackFraction(const QSlider& slider, const QStyleOptionSlider& option, const QPoint& point);
