// The far pairs of a level: where the plane waves stop holding, and the
// rotated translation that serves the pairs beyond.
#include "fmm/farpairs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "driver/rotation.hpp"
#include "fmm/m2l.hpp"
#include "fmm/planewave.hpp"
#include "fmm/sweep.hpp"
#include "support/expansion_eval.hpp"
#include "support/quadrature_error.hpp"

namespace tarnwick {
namespace {

using testing::Point;
using testing::quadrature_error;

// The accuracy each quadrature keeps at the offsets of a level of octants
// (the largest error there, at sideways offsets (3, 3) two scales ahead),
// bracketed to two digits.
struct Accuracy {
  int nout;
  double below, above;
};
constexpr Accuracy accuracies[] = {{8, 3.9e-2, 4.0e-2}, {17, 5.0e-4, 5.1e-4}, {26, 8.2e-7, 8.3e-7}};

bool holds(int nout, double a, double b, double c, double scale = 0.5) {
  const double d[3] = {a * scale, b * scale, c * scale};
  return plane_waves_hold(nout, scale, d);
}

TEST(PlaneWaveRange, HoldsAtTheOffsetsOfOctantsAndNotFarAside) {
  for (const Accuracy& acc : accuracies) {
    SCOPED_TRACE(acc.nout);
    for (int c = 2; c <= 3; ++c)
      for (int a = -3; a <= 3; ++a)
        for (int b = -3; b <= 3; ++b) EXPECT_TRUE(holds(acc.nout, a, b, c)) << a << " " << b << " " << c;
    // A 10 x 10 grid's far siblings and a long row of slabs.
    EXPECT_FALSE(holds(acc.nout, 9, 0, 2));
    EXPECT_FALSE(holds(acc.nout, 0, -7, 3));
    EXPECT_FALSE(holds(acc.nout, 0, 0, 14));
  }
}

// The range is what the quadrature does: at every height, the admitted
// offsets on the rim of the admitted set keep within the accuracy, and the
// nearest offset left out (the smallest sideways distance) does not.
TEST(PlaneWaveRange, FollowsTheQuadrature) {
  for (const Accuracy& acc : accuracies) {
    SCOPED_TRACE(acc.nout);
    const PlaneWaves q(acc.nout, 1);
    for (int c = 2; c <= 9; ++c) {
      SCOPED_TRACE(c);
      int nearest_a = -1, nearest_b = -1;
      for (int a = 0; a <= 9; ++a) {
        for (int b = 0; b <= a; ++b) {
          if (!holds(acc.nout, a, b, c)) {
            if (nearest_a < 0 || a * a + b * b < nearest_a * nearest_a + nearest_b * nearest_b) nearest_a = a, nearest_b = b;
          } else if (!holds(acc.nout, a + 1, b, c) || (b < a && !holds(acc.nout, a, b + 1, c))) {
            EXPECT_LE(quadrature_error(q, a, b, c, 9), acc.above) << a << " " << b;
          }
        }
      }
      if (nearest_a >= 0) {
        EXPECT_GT(quadrature_error(q, nearest_a, nearest_b, c, 9), acc.below) << nearest_a << " " << nearest_b;
      }
    }
  }
}

// A lattice offset that rounding moved off its whole scales is judged as the
// lattice point; one between two rows needs both.
TEST(PlaneWaveRange, OffsetsOffTheLattice) {
  EXPECT_EQ(holds(26, 4 + 1e-12, 0, 2 - 1e-12), holds(26, 4, 0, 2));
  EXPECT_EQ(holds(26, 2, 0, 6.5), holds(26, 2, 0, 7));
  EXPECT_EQ(holds(17, 5.5, 0, 4.5), holds(17, 5.5, 0, 5) && holds(17, 5.5, 0, 4));
}

std::vector<cplx> rotation_table(int p) {
  std::vector<cplx> t(RotTable::size(p));
  build_rotation_tables(RotTable{t.data(), p});
  return t;
}

// The rotated translation is the translation: the same local expansion as
// M2L in general position, for offsets in the xy plane, off it, on the axes
// and in every octant, judged by the potential both give in the target cube
// (the coefficients of high order carry factorial weights that rounding in
// the turns meets in absolute, not relative, terms).
TEST(TranslateAlong, AgreesWithTheDirectTranslation) {
  const int p = 16;
  const std::vector<cplx> table = rotation_table(p);
  const RotationRows rot(ConstRotTable{table.data(), p}, p);
  const AxisTurn axis(ConstRotTable{table.data(), p}, p);
  std::mt19937 g(5);
  const Point cs{0.1, -0.2, 0.3};
  auto mp = testing::charge_moments(testing::charges_in_cube(12, cs, 1.0, -1, 1, g), cs, p);
  const Point offsets[] = {{5, 2, 0}, {-4, -6, 0}, {0, 7, 0}, {-8, 0, 0}, {3, -2, 4},
                           {-2, 5, -3}, {0, 0, 6}, {0, 0, -5}, {4, 0, -4}, {0, -3, 5}};
  for (const Point& v : offsets) {
    SCOPED_TRACE(::testing::Message() << v[0] << "," << v[1] << "," << v[2]);
    const Point ct{cs[0] + v[0], cs[1] + v[1], cs[2] + v[2]};
    std::vector<cplx> want(mp.size()), got(mp.size());
    M2L(p, Expansion{want.data(), p}, ct.data(), Expansion{mp.data(), p}, cs.data());
    LineScratch sc(p);
    translate_along(line_turn(v.data(), p), rot, axis, ConstExpansion{mp.data(), p}, Expansion{got.data(), p}, sc);
    double big = 0, diff = 0;
    for (const Point& x : testing::points_in_cube(20, ct, 1.0, g)) {
      const double a = testing::local_potential(Expansion{want.data(), p}, ct, x);
      const double b = testing::local_potential(Expansion{got.data(), p}, ct, x);
      big = std::max(big, std::abs(a));
      diff = std::max(diff, std::abs(a - b));
    }
    EXPECT_LT(diff, 1e-13 * big);
  }
}

// A level's far pairs served whole: four cells in a plane (or out of one),
// every cell the source of every other, each target's local expansion
// against the potential of the others' charges.  The plane picks the frame
// (the cells' own for the xy plane, a quarter turn for the two upright
// ones), the offsets out of a plane the two-turn path.
TEST(FarLevel, EveryTargetHearsEveryOtherCell) {
  const int p = 16;
  const std::vector<cplx> table = rotation_table(p);
  const RotationRows rot(ConstRotTable{table.data(), p}, p);
  const AxisTurn axis(ConstRotTable{table.data(), p}, p);
  struct Layout {
    const char* name;
    int frame;
    Point centre[4];
  };
  const Layout layouts[] = {
      {"xy plane", 1, {{0, 0, 1}, {5, 0, 1}, {0, 6, 1}, {7, -5, 1}}},
      {"xz plane", 3, {{0, 2, 0}, {5, 2, 0}, {0, 2, 6}, {-7, 2, 5}}},
      {"yz plane", 5, {{-1, 0, 0}, {-1, 5, 0}, {-1, 0, -6}, {-1, 7, 5}}},
      {"no plane", 1, {{0, 0, 0}, {5, 1, 0}, {0, 6, 2}, {-4, -5, 6}}},
  };
  std::mt19937 g(17);
  for (const Layout& lay : layouts) {
    SCOPED_TRACE(lay.name);
    std::vector<double> cc;
    std::vector<std::vector<testing::Charge>> charges;
    std::vector<cplx> mp, loc(4 * Expansion::size(p));
    for (const Point& c : lay.centre) {
      cc.insert(cc.end(), c.begin(), c.end());
      charges.push_back(testing::charges_in_cube(10, c, 1.0, 0.5, 1, g));
      const auto m = testing::charge_moments(charges.back(), c, p);
      mp.insert(mp.end(), m.begin(), m.end());
    }
    std::vector<std::pair<int, int>> pairs;
    for (int s = 1; s <= 4; ++s)
      for (int t = 1; t <= 4; ++t)
        if (s != t) pairs.emplace_back(s, t);
    const FarLevel fl = build_far_level(pairs, Mat<const double>{cc.data(), 3, 4}, 1.0, p);
    EXPECT_EQ(fl.frame, lay.frame);
    const ConstExpansionSet mpole{mp.data(), p, 4};
    const ExpansionSet local{loc.data(), p, 4};
    std::vector<cplx> st(fl.src.size() * Expansion::size(p));
    const ExpansionSet store{st.data(), p, static_cast<int>(fl.src.size())};
    for (std::size_t i = 0; i < fl.src.size(); ++i) far_source(fl, static_cast<int>(i), rot, mpole, store);
    LineScratch sc(p);
    for (std::size_t i = 0; i < fl.tgt.size(); ++i) far_target(fl, static_cast<int>(i), rot, axis, mpole, store, local, sc);
    for (int t = 1; t <= 4; ++t) {
      SCOPED_TRACE(t);
      const Point& ct = lay.centre[t - 1];
      for (const Point& x : testing::points_in_cube(10, ct, 1.0, g)) {
        double want = 0;
        for (int s = 1; s <= 4; ++s) {
          if (s != t) want += testing::direct_potential(charges[s - 1], x);
        }
        EXPECT_NEAR(testing::local_potential(local(t), ct, x), want, 1e-9 * std::abs(want) + 1e-12);
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
