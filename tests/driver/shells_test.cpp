#include "driver/shells.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/meshes.hpp"

namespace tarnwick {
namespace {

using testing::Mesh;

// The elements of b after those of a, on nodes of their own.
Mesh join(Mesh a, const Mesh& b) {
  const int offset = a.nnode();
  a.xyz.insert(a.xyz.end(), b.xyz.begin(), b.xyz.end());
  for (auto t : b.tri) a.tri.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return a;
}

Mesh flipped(Mesh m) {
  testing::flip(m);
  return m;
}

Mesh moved(Mesh m, double d) {
  testing::translate(m, d, d, d);
  return m;
}

Uniqueness judge(double alpha, const Mesh& mesh, const std::vector<int>& ibc) {
  std::vector<double> xyz;
  for (const auto& p : mesh.xyz) xyz.insert(xyz.end(), p.begin(), p.end());
  std::vector<int> nodes;
  for (const auto& t : mesh.tri) nodes.insert(nodes.end(), t.begin(), t.end());
  return potential_uniqueness(alpha, Mat<const double>{xyz.data(), 3, mesh.nnode()},
                              Mat<const int>{nodes.data(), 3, mesh.nelem()},
                              Vec<const int>{ibc.data(), mesh.nelem()});
}

TEST(Shells, ThePotentialIsFixedUnlessAClosedSurfaceLeavesItAConstant) {
  // Normals point out of the problem's domain: outward for the problem
  // inside a surface, into the body for the one outside it.
  const Mesh ball = testing::icosphere(1);
  const Mesh inner = testing::icosphere(1, 0.4);
  Mesh holed = ball;  // a rim round the hole: an open surface
  holed.tri.erase(holed.tri.begin(), holed.tri.begin() + 3);
  Mesh one_reversed = ball;  // closed, but its orientation is in doubt
  std::swap(one_reversed.tri[7][0], one_reversed.tri[7][1]);
  const Mesh slab = testing::box(1, 1, 0.001, 4);

  constexpr auto unique = Uniqueness::unique;
  constexpr auto interior = Uniqueness::interior_flux;
  constexpr auto hyper = Uniqueness::hypersingular_closed;
  struct Case {
    const char* what;
    double alpha;
    Mesh mesh;
    std::vector<int> potential_given;  // elements of type 1 (from 1); all others type 2
    Uniqueness want;
  };
  const Case cases[] = {
      {"inside a sphere", 1, ball, {}, interior},
      {"inside a thin slab", 1, slab, {}, interior},
      {"inside a sphere, nodes never merged", 1, testing::unmerged(ball), {}, interior},
      {"inside a sphere, one potential given", 1, ball, {5}, unique},
      {"outside a sphere", 1, flipped(ball), {}, unique},
      {"outside two spheres", 1, join(flipped(ball), flipped(moved(ball, 3))), {}, unique},
      {"between a sphere and its cavity", 1, join(ball, flipped(inner)), {}, interior},
      // The region inside the hollow ball is a domain of its own.
      {"outside a hollow ball", 1, join(flipped(ball), inner), {}, interior},
      {"an open surface", 1, holed, {}, unique},
      {"an element reversed", 1, one_reversed, {}, unique},
      // The hypersingular equation alone sees no constant on any closed
      // surface, whichever way it faces.
      {"alpha 0, outside a sphere", 0, flipped(ball), {}, hyper},
      {"alpha 0, inside a sphere", 0, ball, {}, hyper},
      {"alpha 0, an open surface", 0, holed, {}, unique},
      {"alpha 0, a potential on each of two spheres", 0, join(flipped(ball), flipped(moved(ball, 3))), {1, 81},
       unique},
      {"alpha 0, a potential on one of two spheres", 0, join(flipped(ball), flipped(moved(ball, 3))), {1}, hyper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> ibc(c.mesh.nelem(), 2);
    for (int e : c.potential_given) ibc[e - 1] = 1;
    EXPECT_EQ(judge(c.alpha, c.mesh, ibc), c.want);
  }
}

}  // namespace
}  // namespace tarnwick
