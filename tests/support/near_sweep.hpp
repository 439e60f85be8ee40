// The closed-form near-field kernels against the independent quadrature
// where they are hardest to get right: targets about one scalene triangle
// whose projections lie on or near the lines of its edges and near its
// vertices, inside the triangle and outside it, in its plane (up to the
// rounding of the coordinates), less than 1e-12 of its size off it on
// either side, and from just above it to ten edge lengths away.  Shared by
// the tests and a bench tool.
#pragma once

#include <string>
#include <vector>

#include "support/gauss.hpp"

namespace tarnwick::testing {

// Which targets to take: those placed along each edge's line (in edge
// lengths along it, and off it), those placed about each vertex (at a
// distance from it and in a direction between, along or beyond its
// edges); `dense` takes many more positions of each, for the bench tool.
struct SweepOptions {
  bool edges = true;
  bool vertices = true;
  bool dense = false;
};

// The heights of the sweep, in lengths of the longest edge, signed: the
// plane, less than 1e-12 off it on either side, and on from there.
std::vector<double> sweep_heights(bool dense);

// The worst difference of each of G, F, K', H from the quadrature over the
// targets at one height, relative to the largest absolute value of the
// same kernel among those targets (of the other three for F in the plane,
// where F is 0 off the triangle), with the target where it occurs.
struct SweepResult {
  int count = 0;
  double worst[4] = {0, 0, 0, 0};
  std::string at[4];
  double got[4] = {0, 0, 0, 0}, want[4] = {0, 0, 0, 0};
};

SweepResult near_sweep(double height, const SweepOptions& opt);

}  // namespace tarnwick::testing
