#include "fmm/planewave.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/constants.hpp"
#include "support/expansion_eval.hpp"

namespace tarnwick {
namespace {

using testing::Charge;
using testing::Point;


struct Quadrature {
  int nout = 0, nthmax = 0;
  std::vector<double> rlam, wlam;
  std::vector<int> nang;
  explicit Quadrature(int n) : nout(n), rlam(n), wlam(n), nang(n) {
    VWTS(Vec<double>{rlam.data(), n}, Vec<double>{wlam.data(), n}, Vec<int>{nang.data(), n}, n);
    nthmax = *std::max_element(nang.begin(), nang.end());
  }
  Vec<double> r() { return {rlam.data(), nout}; }
  Vec<double> w() { return {wlam.data(), nout}; }
  Vec<int> a() { return {nang.data(), nout}; }
};

// A plane-wave array with its storage.
struct Waves {
  std::vector<cplx> v;
  Mat<cplx> x;
  explicit Waves(const Quadrature& q, cplx fill = 0)
      : v(std::size_t(q.nthmax) * q.nout, fill), x{v.data(), q.nthmax, q.nout} {}
};

// The diagonal translation of a plane-wave expansion by delta at scale d.
void shift(const Quadrature& q, double d, const Point& delta, Mat<cplx> from, Mat<cplx> to) {
  for (int k = 1; k <= q.nout; ++k) {
    const double lam = q.rlam[k - 1] / d;
    for (int j = 1; j <= q.nang[k - 1]; ++j) {
      const double al = (j * twopi) / q.nang[k - 1];
      const double ph = lam * (delta[0] * std::cos(al) + delta[1] * std::sin(al));
      to(j, k) += from(j, k) * std::exp(-lam * delta[2]) * cplx(std::cos(ph), std::sin(ph));
    }
  }
}

// X2L with the angular factor e^{+i m alpha}: the wrong sign, to show that
// the chain's accuracy hangs on it.
void x2l_reversed(const Quadrature& q, double d, Expansion L, Mat<cplx> x, int p) {
  for (int n = 0; n <= p; ++n) {
    for (int m = 0; m <= n; ++m) {
      cplx s = 0;
      for (int k = 1; k <= q.nout; ++k) {
        cplx g = 0;
        for (int j = 1; j <= q.nang[k - 1]; ++j) {
          const double al = (j * twopi) / q.nang[k - 1];
          g += x(j, k) * std::pow(cplx(0, -1), m) * cplx(std::cos(m * al), std::sin(m * al));
        }
        s += g * std::pow(-q.rlam[k - 1] / d, n);
      }
      L(n, m) = s;
    }
  }
}

TEST(Vwts, TablesAndTheirDecayIntegral) {
  // Integrating e^{-lambda z} over lambda gives 1/z; the rules are built for
  // 1 <= z <= 4 with these worst relative errors, and lose accuracy beyond.
  struct Case {
    int nout, samples, nthmax;
    double first_rlam, last_wlam;
    int last_nang;
    double err_1_to_4, err_6;
  };
  constexpr Case cases[] = {
      {8, 104, 24, 0.10934746769000449, 1.0241386584468555, 4, 2.2e-3, 1e-2},
      {17, 516, 48, 0.055990025317491039, 1.1023210952108835, 4, 2.5e-6, 3e-5},
      {26, 1340, 88, 0.037057019538159493, 1.1448816650689648, 4, 2.0e-9, 7e-8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nout);
    Quadrature q(c.nout);
    int samples = 0;
    for (int n : q.nang) samples += n;
    EXPECT_EQ(samples, c.samples);
    EXPECT_EQ(q.nthmax, c.nthmax);
    EXPECT_EQ(q.rlam.front(), c.first_rlam);
    EXPECT_EQ(q.wlam.back(), c.last_wlam);
    EXPECT_EQ(q.nang.back(), c.last_nang);
    auto rel_err = [&](double z) {
      double s = 0;
      for (int k = 0; k < c.nout; ++k) s += q.wlam[k] * std::exp(-q.rlam[k] * z);
      return std::abs(s * z - 1);
    };
    double worst = 0;
    for (double z : {1.0, 2.0, 3.0, 4.0}) worst = std::max(worst, rel_err(z));
    EXPECT_LT(worst, c.err_1_to_4);
    EXPECT_GT(worst, c.err_1_to_4 / 20);  // the quoted bound is tight, not loose
    EXPECT_GT(rel_err(6.0), worst);
    EXPECT_LT(rel_err(6.0), 2 * c.err_6);
    EXPECT_GT(rel_err(6.0), c.err_6 / 3);
  }
}

TEST(VwtsDeathTest, RefusesOtherNodeCounts) {
  std::vector<double> r(30), w(30);
  std::vector<int> a(30);
  for (int bad : {9, 0, 27}) {
    EXPECT_EXIT(
        VWTS(Vec<double>{r.data(), 30}, Vec<double>{w.data(), 30}, Vec<int>{a.data(), 30}, bad),
        ::testing::ExitedWithCode(1), "^n out of bounds in vwts\\(\\)\n$");
  }
}

TEST(PlaneWave, UnitChargeAtCentre) {
  // A unit charge at the centre gives every sample of node k the weight
  // (wlam/nang)/d; lifted by 2d it must come back as 1/(2d).
  const int p = 6;
  const double d = 0.37;
  Quadrature q(17);
  std::vector<cplx> m(Expansion::size(p));
  m[0] = 1;
  const cplx sentinel(-7, 3);
  Waves x(q, sentinel);
  M2X(d, q.w(), q.r(), q.a(), q.nout, Expansion{m.data(), p}, x.x, p, q.nthmax);
  for (int k = 1; k <= q.nout; ++k) {
    for (int j = 1; j <= q.nthmax; ++j) {
      if (j <= q.nang[k - 1]) {
        EXPECT_NEAR(std::abs(x.x(j, k) - (q.wlam[k - 1] / q.nang[k - 1]) / d), 0, 1e-15);
      } else {
        EXPECT_EQ(x.x(j, k), sentinel);  // rows behind the samples are not touched
      }
    }
  }
  Waves up(q);
  shift(q, d, {0, 0, 2 * d}, x.x, up.x);
  std::vector<cplx> l(Expansion::size(p));
  X2L(d, q.r(), q.a(), q.nout, Expansion{l.data(), p}, up.x, p, q.nthmax);
  double want = 0;
  for (int k = 0; k < q.nout; ++k) want += (q.wlam[k] / d) * std::exp(-2 * q.rlam[k]);
  EXPECT_NEAR(l[0].real(), want, 1e-14 * want);
  EXPECT_NEAR(l[0].real(), 1 / (2 * d), 2.5e-6 / (2 * d));
}

// Sources in a cube of edge d about the origin, targets in a cube of edge d
// about `offset` (in units of d) above it: the potential through M2X, the
// shift and the conversion back, against the direct sum.  Returns the
// largest relative error over the targets, with the right angular sign and
// with the reversed one.
struct ChainErrors {
  double right, reversed;
};
ChainErrors chain_errors(Quadrature& q, int p, const Point& offset, std::mt19937& g) {
  const double d = 0.8;
  const Point cs{0, 0, 0}, ct{offset[0] * d, offset[1] * d, offset[2] * d};
  const auto charges = testing::charges_in_cube(10, cs, d, 0.5, 1.0, g);
  auto mp = testing::charge_moments(charges, cs, p);
  Waves x(q), at(q);
  M2X(d, q.w(), q.r(), q.a(), q.nout, Expansion{mp.data(), p}, x.x, p, q.nthmax);
  shift(q, d, ct, x.x, at.x);
  std::vector<cplx> l(Expansion::size(p)), lr(l.size());
  X2L(d, q.r(), q.a(), q.nout, Expansion{l.data(), p}, at.x, p, q.nthmax);
  x2l_reversed(q, d, Expansion{lr.data(), p}, at.x, p);
  ChainErrors e{0, 0};
  for (const Point& t : testing::points_in_cube(12, ct, d, g)) {
    const double exact = testing::direct_potential(charges, t);
    e.right = std::max(
        e.right, std::abs(testing::local_potential(Expansion{l.data(), p}, ct, t) - exact) / exact);
    e.reversed = std::max(
        e.reversed,
        std::abs(testing::local_potential(Expansion{lr.data(), p}, ct, t) - exact) / exact);
  }
  return e;
}

TEST(PlaneWave, ChainReproducesFarPotential) {
  struct Case {
    int nout, p;
    double tol;
  };
  constexpr Case cases[] = {{8, 10, 5e-3}, {17, 18, 5e-6}, {26, 28, 1e-8}};
  // Target cubes 2d or 3d above the source cube and up to 3d aside: the
  // placements a cell's far list gives in one direction.
  const Point offsets[] = {{0, 0, 2}, {0, 0, 3}, {3, 0, 2}, {-3, 3, 2}, {2, -3, 3}, {3, 3, 3}};
  std::mt19937 g(17);
  for (const Case& c : cases) {
    Quadrature q(c.nout);
    for (const Point& off : offsets) {
      SCOPED_TRACE(::testing::Message()
                   << "nout " << c.nout << " offset " << off[0] << "," << off[1] << "," << off[2]);
      const ChainErrors e = chain_errors(q, c.p, off, g);
      EXPECT_LT(e.right, c.tol);
      // The reversed sign mirrors the expansion in y, so only a placement
      // that is not symmetric in y shows it.
      if (off[1] != 0) {
        EXPECT_GT(e.reversed, 100 * e.right);
      }
    }
  }
}

TEST(PlaneWave, X2lzAddsAndX2lOverwrites) {
  const int p = 9;
  Quadrature q(8);
  std::mt19937 g(3);
  auto mp =
      testing::charge_moments(testing::charges_in_cube(5, {0, 0, 0}, 1, -1, 1, g), {0, 0, 0}, p);
  Waves x(q), at(q);
  M2X(1.0, q.w(), q.r(), q.a(), q.nout, Expansion{mp.data(), p}, x.x, p, q.nthmax);
  shift(q, 1.0, {0.5, -1, 2}, x.x, at.x);
  const int n = Expansion::size(p);
  std::vector<cplx> once(n, cplx(5, -5)), twice(n, 0), over(n, cplx(9, 9));
  X2L(1.0, q.r(), q.a(), q.nout, Expansion{once.data(), p}, at.x, p, q.nthmax);
  for (int i = 0; i < 2; ++i) {
    X2LZ(1.0, q.r(), q.a(), q.nout, Expansion{twice.data(), p}, at.x, p, q.nthmax);
    X2L(1.0, q.r(), q.a(), q.nout, Expansion{over.data(), p}, at.x, p, q.nthmax);
  }
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(over[i], once[i]);
    EXPECT_EQ(twice[i], 2.0 * once[i]);
  }
}

TEST(PlaneWave, ThreadCountDoesNotChangeResults) {
  const int p = 12;
  Quadrature q(26);
  std::mt19937 g(5);
  auto mp =
      testing::charge_moments(testing::charges_in_cube(8, {0, 0, 0}, 1, -1, 1, g), {0, 0, 0}, p);
  auto run = [&](int threads, Waves& x, std::vector<cplx>& l) {
    omp_set_num_threads(threads);
    M2X(0.5, q.w(), q.r(), q.a(), q.nout, Expansion{mp.data(), p}, x.x, p, q.nthmax);
    X2L(0.5, q.r(), q.a(), q.nout, Expansion{l.data(), p}, x.x, p, q.nthmax);
  };
  const int saved = omp_get_max_threads();
  Waves x1(q), x3(q);
  std::vector<cplx> l1(Expansion::size(p)), l3(l1.size());
  run(1, x1, l1);
  run(3, x3, l3);
  omp_set_num_threads(saved);
  EXPECT_EQ(x1.v, x3.v);
  EXPECT_EQ(l1, l3);
}

}  // namespace
}  // namespace tarnwick
