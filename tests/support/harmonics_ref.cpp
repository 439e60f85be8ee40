/*
 * Evaluates associated Legendre functions by the upward recurrence in degree, and forms the
 * regular and irregular solid harmonics from them in spherical coordinates with explicit
 * factorials. Negative orders come from positive ones by conjugation with the sign (-1)^m.
 */
#include "support/harmonics_ref.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick::testing {
namespace {

double factorial(int k) {
  double f = 1;
  for (int i = 2; i <= k; ++i) f *= i;
  return f;
}

// r, cos(theta), phi of v.
void polar(const std::array<double, 3>& v, double& r, double& ct, double& phi) {
  r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // At the origin cos theta is taken as 1, so the regular harmonics stay finite.
  ct = r > 0 ? v[2] / r : 1.0;
  phi = std::atan2(v[1], v[0]);
}

}  // namespace

double legendre(int n, int m, double t) {
  // P_m^m = (2m-1)!! (1-t^2)^{m/2}, then upward in n.
  const double st = std::sqrt(std::max(0.0, 1 - t * t));
  double pmm = 1;
  // Builds (2m-1)!! and st^m in one product: m = 2 gives 1*st*3*st = 3(1 - t^2).
  for (int i = 1; i <= m; ++i) pmm *= (2 * i - 1) * st;
  if (n == m) return pmm;
  double pm1 = t * (2 * m + 1) * pmm;
  if (n == m + 1) return pm1;
  double pn = 0;
  for (int k = m + 2; k <= n; ++k) {
    // (k-m) P_k = (2k-1) t P_{k-1} - (k+m-1) P_{k-2}, with pmm and pm1 holding the two previous
    // degrees.
    pn = ((2 * k - 1) * t * pm1 - (k + m - 1) * pmm) / (k - m);
    pmm = pm1;
    pm1 = pn;
  }
  return pn;
}

std::complex<double> regular_ref(int n, int m, const std::array<double, 3>& v) {
  if (m < 0) {
    const auto c = std::conj(regular_ref(n, -m, v));
    // Odd m flips the sign of the conjugate.
    return (m & 1) ? -c : c;
  }
  double r, ct, phi;
  polar(v, r, ct, phi);
  return std::pow(r, n) * legendre(n, m, ct) / factorial(n + m) * std::polar(1.0, m * phi);
}

std::complex<double> irregular_ref(int n, int m, const std::array<double, 3>& v) {
  if (m < 0) {
    const auto c = std::conj(irregular_ref(n, -m, v));
    return (m & 1) ? -c : c;
  }
  double r, ct, phi;
  polar(v, r, ct, phi);
  return factorial(n - m) * legendre(n, m, ct) / std::pow(r, n + 1) * std::polar(1.0, m * phi);
}

}  // namespace tarnwick::testing
