#include "driver/rotation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "common/constants.hpp"

namespace tarnwick {
namespace {

// z^e by repeated squaring; z^0 = 1 even for z = 0, which the identity and
// the half-turn rotations rely on (b = 0, or a = 0 up to rounding).
cplx ipow(cplx z, int e) {
  cplx r = 1;
  while (e > 0) {
    if (e & 1) r *= z;
    e >>= 1;
    if (e > 0) z *= z;
  }
  return r;
}

// Axis and angle of each right-handed rotation that carries direction k onto
// +z: 1 +z, 2 -z, 3 +y, 4 -y, 5 +x, 6 -x.
struct AxisAngle {
  std::array<double, 3> u;
  double theta;
};
constexpr std::array<AxisAngle, ndirs> rotations{{
    {{1, 0, 0}, 0},
    {{1, 0, 0}, pi},
    {{1, 0, 0}, pi / 2},
    {{1, 0, 0}, -pi / 2},
    {{0, 1, 0}, -pi / 2},
    {{0, 1, 0}, pi / 2},
}};

// Whether 2 * 3 * ... * n, formed as ROTCOEF forms it, stays a finite double.
constexpr bool factorials_fit(int n) {
  double f = 1;
  for (int j = 2; j <= n; ++j) {
    if (f > std::numeric_limits<double>::max() / j) return false;
    f *= j;
  }
  return true;
}
static_assert(factorials_fit(2 * max_order));

}  // namespace

void ROTZERO(RotTable rotmat, int k) {
  const int p = rotmat.p;
  // Each iteration clears the entries of its own degree n only.
#pragma omp parallel for schedule(static)
  for (int n = 0; n <= p; ++n) {
    for (int m2 = -p; m2 <= p; ++m2)
      for (int m1 = -p; m1 <= p; ++m1) rotmat(m1, m2, n, k) = 0;
  }
}

// The coefficients are Wigner's D matrix of the rotation in its Cayley-Klein
// form: for a rotation with parameters (a, b), |a|^2 + |b|^2 = 1,
//   D(m1, m2, n) = sum over s of
//     conj(a)^(n+m2-s) (-b)^(s+m1-m2) conj(b)^s a^(n-m1-s)
//     / ((n+m2-s)! (s+m1-m2)! s! (n-m1-s)!)
// times (-1)^(m1+m2) (n+m1)! (n-m1)!, s running over the range in which
// every factorial's argument is non-negative.  The unit-normalised matrix
// has the square root of (n+m1)! (n-m1)! (n+m2)! (n-m2)! there; the plain
// product of two factorials carries the normalisation of this program's
// solid harmonics, which have no square roots, so the table maps the stored
// coefficients directly.  Each term is divided by one factorial at a time,
// which keeps the intermediate values in range up to the largest order the
// input admits.
void ROTCOEF(RotTable rotmat, int k, int p, double ar, double ai, double br, double bi) {
  const cplx a(ar, ai), b(br, bi);
  const cplx ca = std::conj(a), cb = std::conj(b), mb = -b;
  // Running products 2 * 3 * ... * j, the same values for every degree.
  std::vector<double> fact(2 * p + 1);
  fact[0] = 1;
  for (int j = 1; j <= 2 * p; ++j) fact[j] = j == 1 ? 1.0 : fact[j - 1] * j;

  // Each iteration writes the entries of its own degree n only; the work
  // grows steeply with n, so the static blocks are uneven, but the table is
  // small next to the solve.
#pragma omp parallel for schedule(static)
  for (int n = 0; n <= p; ++n) {
    for (int m2 = -n; m2 <= n; ++m2) {
      for (int m1 = -n; m1 <= n; ++m1) {
        cplx sum = 0;
        const int slo = std::max(0, m2 - m1), shi = std::min(n - m1, n + m2);
        for (int s = slo; s <= shi; ++s) {
          cplx term = ipow(ca, n + m2 - s) * ipow(mb, s + m1 - m2) * ipow(cb, s) * ipow(a, n - m1 - s);
          term /= fact[n + m2 - s];
          term /= fact[s + m1 - m2];
          term /= fact[s];
          term /= fact[n - m1 - s];
          sum += term;
        }
        rotmat(m1, m2, n, k) = sum * double(sign_pow(m1 + m2)) * fact[n + m1] * fact[n - m1];
      }
    }
  }
}

void build_rotation_tables(RotTable rotmat) {
  const int p = rotmat.p;
  for (int k = 1; k <= ndirs; ++k) ROTZERO(rotmat, k);
  for (int k = 1; k <= ndirs; ++k) {
    const auto& [u, theta] = rotations[k - 1];
    const double s = std::sin(theta / 2), c = std::cos(theta / 2);
    // Cayley-Klein parameters a = c - i uz s, b = -(uy + i ux) s.
    const cplx a(c, -u[2] * s);
    const cplx b(-u[1] * s, -u[0] * s);
    ROTCOEF(rotmat, k, p, a.real(), a.imag(), b.real(), b.imag());
  }
}

}  // namespace tarnwick
