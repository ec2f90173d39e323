#pragma once

// A critically damped spring, the motion the library window animates with: a
// change starts at once, slows as it nears its end and never overshoots.
// `response` is the period of the undamped spring in seconds.
namespace SpringMotion {

// The part of a change still ahead `seconds` after it began: 1 at the start,
// falling to 0.
double remaining(double response, double seconds);

// Whether a change has come close enough to its end to stop: less than a
// thousandth of it is left, under a pixel for anything the window moves.
bool settled(double response, double seconds);

} // namespace SpringMotion
