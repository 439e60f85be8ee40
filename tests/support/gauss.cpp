#include "support/gauss.hpp"

#include <cmath>
#include <numbers>

namespace tarnwick::testing {

GaussRule gauss_legendre01(int n) {
  GaussRule g;
  for (int i = 1; i <= n; ++i) {
    // The usual first guess of root i of P_n, then Newton's method.
    double t = std::cos(std::numbers::pi * (i - 0.25) / (n + 0.5));
    double dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = t;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (t * p1 - p0) / (t * t - 1);
      const double dt = p1 / dp;
      t -= dt;
      if (std::fabs(dt) < 1e-16) break;
    }
    g.x.push_back(0.5 * (1 - t));
    g.w.push_back(1.0 / ((1 - t * t) * dp * dp));
  }
  return g;
}

}  // namespace tarnwick::testing
