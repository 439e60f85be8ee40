// Constants that several parts of the program must agree on to the last bit.
#pragma once

#include <numbers>

namespace tarnwick {

inline constexpr double pi = std::numbers::pi;
// Scaling by 2 and 4 is exact, so these are the correctly rounded 2pi and 4pi.
inline constexpr double twopi = 2 * pi;
inline constexpr double fourpi = 4 * pi;
static_assert(twopi == 6.283185307179586 && fourpi == 12.566370614359172);

// Margin by which the root cell and the cube around the collocation points
// exceed the model's extent: 5 % keeps the outermost points and nodes off
// the cells' faces.
inline constexpr double box_margin = 1.05;

// The largest expansion order a run accepts: the rotation tables form the
// factorials up to (2p)! as doubles, and 171! is beyond the largest double.
// X2L's kernels and the sweep's rows are sized from it, and the code that
// holds only up to it asserts so at compile time.
inline constexpr int max_order = 85;

// The six directions of the far-field sweep, in the order of list 2 and of
// the rotation tables: +z -z +y -y +x -x.
inline constexpr int ndirs = 6;

}  // namespace tarnwick
