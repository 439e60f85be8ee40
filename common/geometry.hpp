// Geometry of the model's flat triangles.
#pragma once

#include <array>

namespace tarnwick {

// (p2 - p1) x (p3 - p1): the right-hand normal of the triangle p1 p2 p3,
// as long as twice its area.  The model stage normalises it and the moments
// take the area from it; one form, in one order of operations, keeps every
// place that needs it to the same bits.
inline std::array<double, 3> triangle_normal(const double* p1, const double* p2, const double* p3) {
  const double u[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const double v[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

}  // namespace tarnwick
