#include "fmm/m2l.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fmm/planewave.hpp"
#include "common/constants.hpp"
#include "support/expansion_eval.hpp"

namespace tarnwick {
namespace {

using testing::Point;

TEST(M2L, UnitChargeOnAxisAddsTheSeriesOfOneOverDistance) {
  // A unit charge at the source centre seen from a target centre at distance
  // r straight above (below): the local expansion is the Taylor series of
  // 1/(r + z) (1/(r - z)) in the height z above the target centre.
  const int p = 9;
  const double r = 2.5, z = 0.7;
  for (const double side : {1.0, -1.0}) {
    SCOPED_TRACE(side);
    std::vector<cplx> m(Expansion::size(p)), l(m.size());
    m[0] = 1;
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = cplx(double(i), -1.0);  // M2L adds
    const std::vector<cplx> before = l;
    const double cs[3] = {0.3, -0.2, 1.0}, ct[3] = {0.3, -0.2, 1.0 + side * r};
    const Expansion L{l.data(), p};
    M2L(p, L, ct, Expansion{m.data(), p}, cs);
    double fact = 1;  // n!
    for (int n = 0; n <= p; ++n) {
      const double want = (side > 0 && n % 2 ? -fact : fact) / std::pow(r, n + 1);
      EXPECT_NEAR(L(n, 0).real() - before[Expansion::index(n, 0)].real(), want,
                  1e-14 * std::abs(want));
      EXPECT_EQ(L(n, 0).imag(), -1.0);
      for (int k = 1; k <= n; ++k) EXPECT_EQ(L(n, k), before[Expansion::index(n, k)]);
      fact *= n + 1;
    }
    // From zero, twice: the truncated series, twice.
    std::fill(l.begin(), l.end(), cplx(0));
    M2L(p, L, ct, Expansion{m.data(), p}, cs);
    M2L(p, L, ct, Expansion{m.data(), p}, cs);
    const double u = -side * z / r;  // series sum_{n<=p} u^n / r
    const double exact = 1 / (r + side * z);
    const double truncated = exact * (1 - std::pow(u, p + 1));
    const double got =
        testing::local_potential(L, {ct[0], ct[1], ct[2]}, {ct[0], ct[1], ct[2] + z});
    EXPECT_NEAR(got, 2 * truncated, 1e-14);
  }
}

// Largest relative error of the translated expansion of order p = 4, 7, 10,
// 13 over targets in a cube of edge a about ctgt, for one set of charges in a
// cube of edge a about the origin.
std::vector<double> m2l_errors(const Point& ct, double a, std::mt19937& g) {
  const Point cs{0, 0, 0};
  const auto charges = testing::charges_in_cube(20, cs, a, 0.5, 1.0, g);
  const auto targets = testing::points_in_cube(15, ct, a, g);
  std::vector<double> errs;
  for (int p : {4, 7, 10, 13}) {
    auto mp = testing::charge_moments(charges, cs, p);
    std::vector<cplx> l(mp.size());
    M2L(p, Expansion{l.data(), p}, ct.data(), Expansion{mp.data(), p}, cs.data());
    double err = 0;
    for (const Point& x : targets) {
      const double exact = testing::direct_potential(charges, x);
      err = std::max(
          err, std::abs(testing::local_potential(Expansion{l.data(), p}, ct, x) - exact) / exact);
    }
    errs.push_back(err);
  }
  return errs;
}

TEST(M2L, FarFieldErrorFallsGeometricallyWithOrder) {
  // Cubes of edge a whose centres are 2a apart along an axis (and a skew
  // placement, which exercises every order of the harmonics).  The error of
  // the translated expansion falls by a fixed ratio per degree; at p = 10 it
  // is near 2e-5 on the axis.
  const double a = 0.6;
  const Point placements[] = {{0, 0, 2 * a}, {-2 * a, 0, 0}, {0, 2 * a, 0}, {2 * a, -2 * a, a}};
  std::mt19937 g(11);
  for (const Point& ct : placements) {
    SCOPED_TRACE(::testing::Message() << ct[0] << "," << ct[1] << "," << ct[2]);
    const std::vector<double> errs = m2l_errors(ct, a, g);
    EXPECT_LT(errs[2], 5e-5);  // p = 10
    for (std::size_t i = 1; i < errs.size(); ++i)
      EXPECT_LT(errs[i], 0.25 * errs[i - 1]);  // 0.63 per degree
  }
}

TEST(M2L, AgreesWithThePlaneWaveRoute) {
  // A pair that the plane waves can also serve: target cube 2d above and
  // aside.  Both local expansions must give the same potential.
  const int p = 18, nout = 17;
  const double d = 1.0;
  std::vector<double> rlam(nout), wlam(nout);
  std::vector<int> nang(nout);
  VWTS(Vec<double>{rlam.data(), nout}, Vec<double>{wlam.data(), nout}, Vec<int>{nang.data(), nout},
       nout);
  const int nth = *std::max_element(nang.begin(), nang.end());
  std::mt19937 g(23);
  const Point cs{0, 0, 0}, ct{1, -1, 2};
  auto mp = testing::charge_moments(testing::charges_in_cube(15, cs, d, -1, 1, g), cs, p);
  std::vector<cplx> xs(std::size_t(nth) * nout), xt(xs.size());
  const Mat<cplx> src{xs.data(), nth, nout}, tgt{xt.data(), nth, nout};
  M2X(d, Vec<double>{wlam.data(), nout}, Vec<double>{rlam.data(), nout},
      Vec<int>{nang.data(), nout}, nout, Expansion{mp.data(), p}, src, p, nth);
  for (int k = 1; k <= nout; ++k) {  // the diagonal shift by ct - cs
    const double lam = rlam[k - 1] / d;
    for (int j = 1; j <= nang[k - 1]; ++j) {
      const double al = (j * twopi) / nang[k - 1];
      const double ph = lam * (ct[0] * std::cos(al) + ct[1] * std::sin(al));
      tgt(j, k) = src(j, k) * std::exp(-lam * ct[2]) * cplx(std::cos(ph), std::sin(ph));
    }
  }
  std::vector<cplx> lpw(mp.size()), ldir(mp.size());
  X2L(d, Vec<double>{rlam.data(), nout}, Vec<int>{nang.data(), nout}, nout,
      Expansion{lpw.data(), p}, tgt, p, nth);
  M2L(p, Expansion{ldir.data(), p}, ct.data(), Expansion{mp.data(), p}, cs.data());
  double scale = 0, diff = 0;
  for (const Point& x : testing::points_in_cube(10, ct, d, g)) {
    const double a = testing::local_potential(Expansion{lpw.data(), p}, ct, x);
    const double b = testing::local_potential(Expansion{ldir.data(), p}, ct, x);
    scale = std::max(scale, std::abs(b));
    diff = std::max(diff, std::abs(a - b));
  }
  EXPECT_LT(diff, 5e-6 * scale);  // the plane waves' accuracy at nout 17
}

}  // namespace
}  // namespace tarnwick
