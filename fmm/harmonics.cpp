#include "fmm/harmonics.hpp"

namespace tarnwick {

void regular_harmonics(Expansion R, double x, double y, double z, double s) {
  const int p = R.p;
  const double r2 = x * x + y * y + z * z;
  R(0, 0) = s;
  if (p < 1) return;
  R(1, 0) = z * R(0, 0);
  for (int n = 2; n <= p; ++n) {
    R(n, 0) = ((2 * n - 1) * z * R(n - 1, 0) - r2 * R(n - 2, 0)) / double(n * n);
  }
  const cplx xy(x, y);
  for (int m = 1; m <= p; ++m) {
    R(m, m) = xy * R(m - 1, m - 1) / double(2 * m);
    if (m == p) break;
    R(m + 1, m) = z * R(m, m);
    for (int n = m + 2; n <= p; ++n) {
      R(n, m) = ((2 * n - 1) * z * R(n - 1, m) - r2 * R(n - 2, m)) / double((n + m) * (n - m));
    }
  }
}

void DNHARM(Expansion dR, Expansion R, int p, const double* v) {
  const double vx = v[0], vy = v[1], vz = v[2];
  const cplx h(vx / 2, vy / 2);
  dR(0, 0) = 0;
  dR(1, 0) = vz * R(0, 0);
  dR(1, 1) = h * R(0, 0);
  for (int n = 2; n <= p; ++n) {
    const cplx r1 = R(n - 1, 1);
    dR(n, 0) = vz * R(n - 1, 0) - (vx * r1.real() + vy * r1.imag());
    for (int m = 1; m <= n - 2; ++m) {
      const cplx lo = R(n - 1, m - 1), hi = R(n - 1, m + 1);
      dR(n, m) = vz * R(n - 1, m) + (vx / 2) * (lo - hi) + cplx(0, vy / 2) * (lo + hi);
    }
    dR(n, n - 1) = vz * R(n - 1, n - 1) + h * R(n - 1, n - 2);
    dR(n, n) = h * R(n - 1, n - 1);
  }
}

}  // namespace tarnwick
