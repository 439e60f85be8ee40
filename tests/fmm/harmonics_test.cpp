// The regular-harmonic recurrence and DNHARM against closed forms, a finite
// difference and the addition theorem of 1/|x - y|, with the irregular
// harmonics built independently from associated Legendre functions.
#include "fmm/harmonics.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <random>
#include <vector>

#include "support/harmonics_ref.hpp"

namespace tarnwick {
namespace {

using testing::irregular_ref;
using testing::regular_ref;
using V3 = std::array<double, 3>;

struct Harm {
  std::vector<cplx> buf;
  Expansion e;
  explicit Harm(int p) : buf(Expansion::size(p)), e{buf.data(), p} {}
};

V3 random_point(std::mt19937& g, double rmin, double rmax) {
  std::normal_distribution<double> d;
  std::uniform_real_distribution<double> u(rmin, rmax);
  V3 v{d(g), d(g), d(g)};
  const double s = u(g) / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (double& c : v) c *= s;
  return v;
}

TEST(RegularHarmonics, LowDegreesMatchClosedForms) {
  const double x = 0.3, y = -1.7, z = 0.9, s = 2.5;
  Harm h(4);
  regular_harmonics(h.e, x, y, z, s);
  const cplx xy(x, y);
  const std::array<std::pair<std::array<int, 2>, cplx>, 6> closed{{
      {{0, 0}, 1.0},
      {{1, 0}, z},
      {{1, 1}, xy / 2.0},
      {{2, 0}, (2 * z * z - x * x - y * y) / 4},
      {{2, 1}, z * xy / 2.0},
      {{2, 2}, xy * xy / 8.0},
  }};
  for (const auto& [nm, value] : closed) {
    SCOPED_TRACE(::testing::Message() << "n=" << nm[0] << " m=" << nm[1]);
    EXPECT_NEAR(std::abs(h.e(nm[0], nm[1]) - s * value), 0.0, 1e-15 * std::abs(s * value) + 1e-300);
  }
}

TEST(RegularHarmonics, AgreeWithLegendreDefinitionToHighDegree) {
  // The recurrence divides by (n+m)(n-m) and never by r, so its relative
  // error stays at a few ulps per degree; 1e-12 leaves room for p = 25.
  constexpr int p = 25;
  std::mt19937 g(7);
  Harm h(p);
  for (int trial = 0; trial < 5; ++trial) {
    const V3 v = random_point(g, 0.2, 3.0);
    regular_harmonics(h.e, v[0], v[1], v[2], 1.0);
    for (int n = 0; n <= p; ++n) {
      for (int m = 0; m <= n; ++m) {
        const cplx ref = regular_ref(n, m, v);
        EXPECT_LE(std::abs(h.e(n, m) - ref), 1e-12 * std::abs(ref) + 1e-300) << n << " " << m;
      }
    }
  }
}

TEST(RegularHarmonics, OriginKeepsOnlyTheStartValue) {
  for (int p : {1, 6}) {
    Harm h(p);
    regular_harmonics(h.e, 0, 0, 0, -1.5);
    EXPECT_EQ(h.e(0, 0), cplx(-1.5));
    for (int n = 1; n <= p; ++n)
      for (int m = 0; m <= n; ++m) EXPECT_EQ(h.e(n, m), cplx(0)) << n << " " << m;
  }
}

// Central difference of the recurrence along v: truncation ~ h^2 and
// rounding ~ eps/h for points of size 1, so 1e-8 relative to the largest
// coefficient of each degree is a safe bound with h = 1e-5.
TEST(Dnharm, MatchesFiniteDifferenceOfRecurrence) {
  constexpr double h = 1e-5, tol = 1e-8, s = 0.7;
  std::mt19937 g(11);
  for (int p : {1, 2, 9}) {
    Harm r(p), rp(p), rm(p), dr(p);
    for (int trial = 0; trial < 6; ++trial) {
      const V3 x = random_point(g, 0.3, 1.5);
      V3 v = trial == 0 ? V3{0, 0, 1} : random_point(g, 1.0, 1.0);
      regular_harmonics(r.e, x[0], x[1], x[2], s);
      regular_harmonics(rp.e, x[0] + h * v[0], x[1] + h * v[1], x[2] + h * v[2], s);
      regular_harmonics(rm.e, x[0] - h * v[0], x[1] - h * v[1], x[2] - h * v[2], s);
      DNHARM(dr.e, r.e, p, v.data());
      for (int n = 0; n <= p; ++n) {
        double scale = 0;
        for (int m = 0; m <= n; ++m) scale = std::max(scale, std::abs(dr.e(n, m)));
        for (int m = 0; m <= n; ++m) {
          const cplx fd = (rp.e(n, m) - rm.e(n, m)) / (2 * h);
          EXPECT_LE(std::abs(dr.e(n, m) - fd), tol * std::max(scale, 1e-3))
              << "p=" << p << " n=" << n << " m=" << m << " trial=" << trial;
        }
      }
    }
  }
}

// 1/|x - y| = sum_n sum_m conj(S(n,m)(x)) R(n,m)(y) for |y| < |x|; with
// |y|/|x| <= 0.3 the tail beyond p = 30 is below 1e-15.
TEST(RegularHarmonics, AdditionTheoremReproducesInverseDistance) {
  constexpr int p = 30;
  std::mt19937 g(3);
  Harm r(p);
  for (int trial = 0; trial < 8; ++trial) {
    const V3 x = random_point(g, 2.0, 3.0);
    const V3 y = random_point(g, 0.1, 0.6);
    regular_harmonics(r.e, y[0], y[1], y[2], 1.0);
    cplx sum = 0;
    for (int n = 0; n <= p; ++n)
      for (int m = -n; m <= n; ++m) sum += std::conj(irregular_ref(n, m, x)) * r.e.get(n, m);
    const double d = std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]);
    EXPECT_NEAR(sum.real(), 1 / d, 1e-12);
    EXPECT_NEAR(sum.imag(), 0.0, 1e-12);
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The batched recurrences must give the very bits of the one-point ones
// (zero signs included): the moments and the evaluation switch between them
// and every output file must stay the same.  Points on the axes, in the
// coordinate planes and at the origin, and normals with zero components,
// are where a zero's sign could part ways.
TEST(BatchedHarmonics, AreTheSameBitsAsOnePointAtATime) {
  constexpr int nb = 12;
  std::mt19937 g(11);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  for (const int p : {1, 2, 5, 12, 19}) {
    SCOPED_TRACE(p);
    double x[nb], y[nb], z[nb], s[nb], vx[nb], vy[nb], vz[nb];
    for (int q = 0; q < nb; ++q) {
      x[q] = u(g), y[q] = u(g), z[q] = u(g), s[q] = u(g);
      vx[q] = u(g), vy[q] = u(g), vz[q] = u(g);
      const double len = std::sqrt(vx[q] * vx[q] + vy[q] * vy[q] + vz[q] * vz[q]);
      vx[q] /= len, vy[q] /= len, vz[q] /= len;
    }
    x[0] = y[0] = z[0] = 0;          // the origin
    x[1] = y[1] = 0;                 // on the z axis
    z[2] = 0;                        // in the xy plane
    y[3] = -0.0, x[4] = -0.0;        // negative zeros
    vx[5] = vy[5] = 0, vz[5] = 1;    // normal along z
    vz[6] = 0, vx[6] = 0.6, vy[6] = -0.8;
    s[7] = -s[7];
    const int nc = Expansion::size(p);
    std::vector<double> re(nc * nb), im(re.size()), dre(re.size()), dim(re.size());
    regular_harmonics_soa<nb>(p, x, y, z, s, re.data(), im.data());
    dnharm_soa<nb>(p, vx, vy, vz, re.data(), im.data(), dre.data(), dim.data());
    for (int q = 0; q < nb; ++q) {
      Harm r(p), dr(p);
      regular_harmonics(r.e, x[q], y[q], z[q], s[q]);
      const double v[3] = {vx[q], vy[q], vz[q]};
      DNHARM(dr.e, r.e, p, v);
      for (int i = 0; i < nc; ++i) {
        const double got[4] = {re[i * nb + q], im[i * nb + q], dre[i * nb + q], dim[i * nb + q]};
        const double want[4] = {r.buf[i].real(), r.buf[i].imag(), dr.buf[i].real(), dr.buf[i].imag()};
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k]))
              << "point " << q << " coefficient " << i << " part " << k << ": " << got[k] << " vs " << want[k];
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
