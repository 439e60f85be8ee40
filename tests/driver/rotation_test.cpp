// The rotation tables against the property the far-field sweep relies on:
// the harmonics of a rotated point are the table's combination of the
// harmonics of the point itself, with R built from Legendre functions.
#include "driver/rotation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/constants.hpp"
#include "support/harmonics_ref.hpp"

namespace tarnwick {
namespace {

using testing::regular_ref;
using V3 = std::array<double, 3>;

struct Table {
  std::vector<cplx> buf;
  RotTable t;
  explicit Table(int p) {
    // Garbage first, so that entries the build leaves alone show up.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    buf.assign(RotTable::size(p), cplx(nan, nan));
    t = RotTable{buf.data(), p};
    build_rotation_tables(t);
  }
};

// R_k v: the rotation that carries direction k onto +z.
V3 rotate(int k, const V3& v) {
  const double x = v[0], y = v[1], z = v[2];
  switch (k) {
    case 1: return {x, y, z};
    case 2: return {x, -y, -z};
    case 3: return {x, -z, y};
    case 4: return {x, z, -y};
    case 5: return {-z, y, x};
    default: return {z, y, -x};
  }
}

TEST(RotationTables, RotatedHarmonicsAreTheTablesCombination) {
  // Error relative to the size of the terms summed: measured 2e-15 at p = 3;
  // at p = 20 the alternating sums over s, with factorials up to 40!, lose
  // about four digits (measured 6e-12), so the bound is 1e-10 there.
  struct Case {
    int p;
    double tol;
  };
  constexpr Case cases[] = {{3, 1e-14}, {20, 1e-10}};
  std::mt19937 g(5);
  std::normal_distribution<double> d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    Table tab(c.p);
    for (int trial = 0; trial < 3; ++trial) {
      const V3 v{d(g), d(g), d(g)};
      for (int k = 1; k <= ndirs; ++k) {
        const V3 rv = rotate(k, v);
        for (int n = 0; n <= c.p; ++n) {
          for (int m = -n; m <= n; ++m) {
            cplx sum = 0;
            double size = 0;
            for (int mp = -n; mp <= n; ++mp) {
              const cplx t = tab.t(mp, m, n, k) * regular_ref(n, mp, v);
              sum += t;
              size += std::abs(t);
            }
            const cplx lhs = regular_ref(n, m, rv);
            EXPECT_LE(std::abs(lhs - sum), c.tol * std::max(size, std::abs(lhs)))
                << "k=" << k << " n=" << n << " m=" << m;
          }
        }
      }
    }
  }
}

TEST(RotationTables, EntriesOutsideTheDegreeAreZero) {
  constexpr int p = 3;
  Table tab(p);
  for (int k = 1; k <= ndirs; ++k)
    for (int n = 0; n <= p; ++n)
      for (int m2 = -p; m2 <= p; ++m2)
        for (int m1 = -p; m1 <= p; ++m1)
          if (std::abs(m1) > n || std::abs(m2) > n) {
            EXPECT_EQ(tab.t(m1, m2, n, k), cplx(0));
          }
}

TEST(RotationTables, DegreeOneOfDirectionsTwoAndThree) {
  constexpr double tol = 1e-15;  // cos(pi/2) is 6e-17, not 0
  const cplx i(0, 1);
  // expected[k][row m1 + 1][column m2 + 1]
  const std::array<std::array<std::array<cplx, 3>, 3>, 2> expected{{
      {{{0.0, 0.0, -1.0}, {0.0, -1.0, 0.0}, {-1.0, 0.0, 0.0}}},                   // k = 2
      {{{0.5, -i, -0.5}, {-i / 2.0, 0.0, -i / 2.0}, {-0.5, -i, 0.5}}},           // k = 3
  }};
  Table tab(2);
  for (int k : {2, 3}) {
    for (int m1 = -1; m1 <= 1; ++m1) {
      for (int m2 = -1; m2 <= 1; ++m2) {
        const cplx want = expected[k - 2][m1 + 1][m2 + 1];
        EXPECT_LE(std::abs(tab.t(m1, m2, 1, k) - want), tol) << "k=" << k << " m1=" << m1 << " m2=" << m2;
      }
    }
  }
}

TEST(RotationTables, OrderZeroHoldsOneInEverySlice) {
  Table tab(0);
  for (int k = 1; k <= ndirs; ++k) EXPECT_EQ(tab.t(0, 0, 0, k), cplx(1)) << k;
}

}  // namespace
}  // namespace tarnwick
