// The error of the plane-wave quadrature's own representation of 1/r between
// the points of two unit cubes, the measure by which the sweep decides where
// plane waves hold.  Header-only, for the tests and the bench tools.
#pragma once

#include <algorithm>
#include <cmath>

#include "fmm/planewave.hpp"

namespace tarnwick::testing {

// For a target x and a source y with x_z - y_z = z > 0 and sideways offset
// (dx, dy) the quadrature gives, at unit length scale,
//   sum_k (wlam(k) / nang(k)) e^(-rlam(k) z) sum_j cos(rlam(k)(dx cos a_j + dy sin a_j))
// for 1/r.  The difference vectors of two unit cubes whose centres lie
// (a, b, c) apart fill the box [a-1, a+1] x [b-1, b+1] x [c-1, c+1]; this is
// the largest relative error over a grid of g points per axis of that box,
// its corners included.  (The points of a grid of 2g - 1 include those of g.)
inline double quadrature_error(const PlaneWaves& q, double a, double b, double c, int g) {
  double worst = 0;
  for (int ix = 0; ix < g; ++ix) {
    const double dx = a - 1 + 2.0 * ix / (g - 1);
    for (int iy = 0; iy < g; ++iy) {
      const double dy = b - 1 + 2.0 * iy / (g - 1);
      for (int iz = 0; iz < g; ++iz) {
        const double dz = c - 1 + 2.0 * iz / (g - 1);
        double sum = 0;
        for (int k = 1; k <= q.nout; ++k) {
          const double lam = q.rlam[k - 1];
          const int na = q.nang[k - 1];
          double s = 0;
          for (int j = 1; j <= na; ++j) {
            const double al = sample_angle(j, na);
            s += std::cos(lam * (dx * std::cos(al) + dy * std::sin(al)));
          }
          sum += q.wlam[k - 1] / na * std::exp(-lam * dz) * s;
        }
        worst = std::max(worst, std::fabs(sum * std::sqrt(dx * dx + dy * dy + dz * dz) - 1));
      }
    }
  }
  return worst;
}

}  // namespace tarnwick::testing
