#include "fmm/nearfield.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/geometry.hpp"
#include "support/dense_oracle.hpp"
#include "support/gauss.hpp"
#include "support/meshes.hpp"
#include "support/near_sweep.hpp"
#include "support/sanitizers.hpp"

namespace tarnwick {
namespace {

using V3 = std::array<double, 3>;

struct Kernels {
  double g, f, k, h;
};

Kernels closed(const SourceFrame& fr, const V3& x, const V3& nt, bool self = false) {
  const FrameTarget tg = frame_target(fr, x.data(), nt.data(), self);
  Kernels v;
  near_gk(fr, tg, true, true, v.g, v.k);
  near_fh(fr, tg, true, true, v.f, v.h);
  return v;
}

V3 unit(V3 a) {
  const double r = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / r, a[1] / r, a[2] / r};
}

// The independent reference: subdivided Gauss quadrature of the four
// integrals (see support/gauss.hpp), accurate to about 1e-16 of the largest
// kernel at the distances used here.
Kernels quadrature(const V3& p1, const V3& p2, const V3& p3, const V3& x, const V3& nt) {
  const testing::KernelIntegrals q = testing::kernel_quadrature(p1, p2, p3, x, nt, {12, 2.0});
  return {q.g, q.f, q.k, q.h};
}

Kernels quadrature_self(const V3& p1, const V3& p2, const V3& p3, const V3& x) {
  const testing::KernelIntegrals q = testing::self_quadrature(p1, p2, p3, x, {20, 2.0});
  return {q.g, q.f, q.k, q.h};
}

SourceFrame frame_of(const V3& p1, const V3& p2, const V3& p3) {
  const V3 n = unit(triangle_normal(p1.data(), p2.data(), p3.data()));
  return source_frame(p1.data(), p2.data(), p3.data(), n.data());
}

// ---- tests ----------------------------------------------------------------

const V3 o = {0, 0, 0}, ex = {1, 0, 0}, ey = {0, 1, 0}, ez = {0, 0, 1};

TEST(NearField, UnitRightTriangleReferenceValues) {
  const SourceFrame fr = frame_of(o, ex, ey);
  const double third = 1.0 / 3.0;
  // Published values of the unit right triangle; the self values to rounding,
  // the others to the ten digits they are given with.
  struct Case {
    V3 x, nt;
    bool self;
    Kernels want;
    double tol;
  };
  const Case cases[] = {
      {{third, third, 0}, ez, true, {0.19156127071513776, 0.5, -0.5, -1.4052624336846804}, 4e-16},
      {{third, third, 1}, ez, false, {0.0378501417, 0.0344228906, -0.0344228906, -0.0600662817}, 6e-11},
      {{third, third, -1}, ez, false, {0.0378501417, -0.0344228906, 0.0344228906, -0.0600662817}, 6e-11},
      {{2, 0.5, 0.5}, ex, false, {0.0228831734, 0.0039867578, -0.0125136285, -0.0067313362}, 6e-11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x[0] << " " << c.x[1] << " " << c.x[2]);
    const Kernels v = closed(fr, c.x, c.nt, c.self);
    EXPECT_NEAR(v.g, c.want.g, c.tol * 4);
    EXPECT_NEAR(v.f, c.want.f, c.tol * 4);
    EXPECT_NEAR(v.k, c.want.k, c.tol * 4);
    EXPECT_NEAR(v.h, c.want.h, c.tol * 4);
    // The reference quadrature of the other tests reproduces them as well.
    const Kernels q = c.self ? quadrature_self(o, ex, ey, c.x) : quadrature(o, ex, ey, c.x, c.nt);
    EXPECT_NEAR(q.g, c.want.g, c.tol * 4);
    EXPECT_NEAR(q.f, c.want.f, c.tol * 4);
    EXPECT_NEAR(q.k, c.want.k, c.tol * 4);
    EXPECT_NEAR(q.h, c.want.h, c.tol * 4);
  }
}

// A scalene triangle in general position against the quadrature, for targets
// placed in its frame: (along e1, along e2, height) from its first node.
TEST(NearField, AgreesWithAdaptiveQuadrature) {
  const V3 p1 = {0.2, -0.1, 0.3}, p2 = {1.1, 0.3, 0.1}, p3 = {0.4, 0.9, 0.6};
  const SourceFrame fr = frame_of(p1, p2, p3);
  const V3 nt = unit({0.3, -0.5, 0.8});
  const double cx = (fr.vx[1] + fr.vx[2]) / 3, cy = fr.vy[2] / 3;
  const double mx = (fr.vx[1] + fr.vx[2]) / 2, my = fr.vy[2] / 2;  // midpoint of edge 2
  struct Case {
    const char* where;
    double a, b, h;
  };
  const Case cases[] = {
      {"above the centroid, near", cx, cy, 0.1},
      {"below the centroid", cx, cy, -0.3},
      {"far", cx + 3, cy + 2, 4},
      {"above the middle of edge 2", mx, my, 0.05},
      {"below the middle of edge 2", mx, my, -0.02},
      {"above vertex 3", fr.vx[2], fr.vy[2], 0.05},
      {"above vertex 1", 0, 0, -0.08},
      {"outside, beyond edge 2", mx + 0.4, my + 0.3, 0.2},
      {"outside, in the plane", mx + 0.4, my + 0.3, 0},
      {"on the line of edge 1, beyond vertex 2", 1.5 * fr.vx[1], 0, 0.3},
      {"on the line of edge 1, in the plane", 1.5 * fr.vx[1], 0, 0},
  };
  // The closed forms are exact; both sides agree to a few 1e-14 of the
  // largest kernel at that distance (the hypersingular one close above an
  // edge is the worst).
  const double tol = 1e-12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    V3 x;
    for (int i = 0; i < 3; ++i) x[i] = fr.o[i] + c.a * fr.e1[i] + c.b * fr.e2[i] + c.h * fr.n[i];
    const Kernels v = closed(fr, x, nt);
    const Kernels q = quadrature(p1, p2, p3, x, nt);
    const double scale = std::max({std::fabs(q.g), std::fabs(q.f), std::fabs(q.k), std::fabs(q.h)});
    EXPECT_NEAR(v.g, q.g, tol * scale);
    EXPECT_NEAR(v.f, q.f, tol * scale);
    EXPECT_NEAR(v.k, q.k, tol * scale);
    EXPECT_NEAR(v.h, q.h, tol * scale);
  }
}

// Targets whose projection lies on or near the line of an edge (inside the
// edge, beyond either end) or near a vertex (inside its angle, beside its
// edges, beyond them), in the plane, 8e-13 of the triangle off it on either
// side, and at heights up to 10 edge lengths: far above the plane G is a
// small difference of large edge terms; close to the plane the edge logs
// and the 1/r^3 integrals cancel; in the plane near a vertex a projection
// moved onto the vertex turned F into the vertex angle where it is 0.
// Every value must match the quadrature relative to the largest value of
// its kernel at that height.
TEST(NearField, ProjectionNearAnEdgeOrVertexAgreesWithQuadrature) {
  // Observed: below 1e-10 but for H at 8e-13, 3e-10, the quadrature's own
  // rounding there; edges left out near their lines gave errors of order 1
  // at heights of 1 and more, the moves onto a vertex 1e-3 at 0.1, order 1
  // in the plane.
  const double tol = 1e-9;
  const char* names[4] = {"G", "F", "K'", "H"};
  // The instrumented build takes some ten times as long: there the plane,
  // just under it and far above.
  const std::vector<double> heights =
      testing::sanitized ? std::vector<double>{0, -8e-13, 10} : testing::sweep_heights(false);
  for (const double height : heights) {
    const testing::SweepResult r = testing::near_sweep(height, {});
    SCOPED_TRACE(::testing::Message() << "height " << height << ", " << r.count << " targets");
    for (int q = 0; q < 4; ++q)
      EXPECT_LT(r.worst[q], tol) << names[q] << " worst at " << r.at[q] << ": " << r.got[q] << " against "
                                 << r.want[q];
  }
}

TEST(NearField, DoubleLayerVanishesInThePlaneOutside) {
  const V3 p1 = {0.2, -0.1, 0.3}, p2 = {1.1, 0.3, 0.1}, p3 = {0.4, 0.9, 0.6};
  const SourceFrame fr = frame_of(p1, p2, p3);
  const V3 nt = unit({0.3, -0.5, 0.8});
  const double pts[][2] = {{-0.5, 0.2}, {2.0, 0.5}, {0.5, -0.7}, {1.5 * fr.vx[1], 0}, {0.3, 3.0}};
  for (const auto& p : pts) {
    V3 x;
    for (int i = 0; i < 3; ++i) x[i] = fr.o[i] + p[0] * fr.e1[i] + p[1] * fr.e2[i];
    EXPECT_NEAR(closed(fr, x, nt).f, 0.0, 1e-16) << p[0] << " " << p[1];
  }
}

// A sliver whose short edge lies almost along the long ones: a target near
// that edge is near two vertices and the lines of all three edges at once.
TEST(NearField, SliverTriangleAgreesWithQuadrature) {
  const V3 p1 = {0, 0, 0}, p2 = {1, 0, 0}, p3 = {1 + 1e-5, 1e-5, 0};
  const SourceFrame fr = frame_of(p1, p2, p3);
  const V3 nt = ez;
  for (const V3& x : {V3{1 + 5e-6, 2e-6, 0.2}, V3{1 + 2e-6, 4e-6, -0.1}, V3{1, 0, 0.05}}) {
    const Kernels v = closed(fr, x, nt);
    const Kernels q = quadrature(p1, p2, p3, x, nt);
    // Observed agreement: a few 1e-12 relative.
    EXPECT_NEAR(v.g, q.g, 1e-9 * std::fabs(q.g));
    EXPECT_NEAR(v.f, q.f, 1e-9 * std::fabs(q.f));
    EXPECT_NEAR(v.k, q.k, 1e-9 * std::fabs(q.k));
    EXPECT_NEAR(v.h, q.h, 1e-9 * std::fabs(q.h));
  }
}

// Every coefficient of whole meshes against the quadrature, with both
// equations and both types so that all four kernels enter:
//  - an oblate spheroid (4 : 4 : 1), whose flat facets put many targets far
//    above a source's plane with projections near its edges' lines; the
//    edges left out there held a dense solve of it 1e-4 away from the
//    quadrature's;
//  - a box with slivers in its faces, as a mesher leaves them at
//    T-junctions: each one's collocation point lies in the plane of its two
//    neighbours, just outside them and close to the vertex they share,
//    where a projection moved onto that vertex made F the vertex angle over
//    4 pi instead of 0 and H wrong by orders of magnitude; the coplanar
//    elements of the faces put many more targets a rounding off a source's
//    plane.
TEST(NearField, WholeMeshesAgreeWithQuadrature) {
  struct Case {
    const char* name;
    testing::Mesh mesh;
    double tol;  // relative to the largest coefficient of the column
  };
  std::vector<Case> cases;
  // Observed: 2e-15; the edges left out put one 0.4 % off, 1e-4 of the
  // column's largest.
  cases.push_back({"spheroid", testing::icosphere(2, 0.5), 1e-12});
  testing::scale(cases.back().mesh, 4, 4, 1);
  // Coordinates fix a point to about 1e-16 of the box, and H near a vertex
  // changes like 1 / distance^2: the thinnest sliver's point, 7e-7 from the
  // vertex, is known to some 1e-10 of its H, the largest of its column.
  // Observed: 6e-11; the moves put F off by 0.1 of the column.
  cases.push_back({"box with slivers", testing::box(1, 1, 1, 3), 1e-9});
  testing::insert_sliver(cases.back().mesh, 1, 1e-5);
  testing::insert_sliver(cases.back().mesh, 40, 3e-4);
  testing::insert_sliver(cases.back().mesh, 77, 3e-6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> ibc(c.mesh.nelem());
    for (int i = 0; i < c.mesh.nelem(); ++i) ibc[i] = 1 + i % 2;
    auto e = testing::element_arrays(c.mesh, ibc);
    const double alpha = 1, beta = -0.3;
    const auto closed_forms = testing::dense_oracle(e, alpha, beta);
    const auto reference = testing::quadrature_oracle(e, alpha, beta, {8, 2.0});
    const int n = e.nelem;
    for (int s = 1; s <= n; ++s) {
      double big = 0;
      for (int t = 1; t <= n; ++t) big = std::max(big, std::fabs(reference(t, s)));
      for (int t = 1; t <= n; ++t)
        ASSERT_NEAR(closed_forms(t, s), reference(t, s), c.tol * big) << "target " << t << ", source " << s;
    }
  }
}

// Sums over closed meshes (outward normals) of the double layer of unit
// density: -1 inside, 0 outside, and 0 at every collocation point once the
// element's own free term is counted; its target-normal derivative vanishes
// there too.  These hold exactly for a closed polyhedron.
TEST(NearField, SolidAngleIdentitiesOnClosedMeshes) {
  struct Case {
    const char* name;
    testing::Mesh mesh;
    V3 inside, outside;
  };
  std::vector<Case> cases;
  cases.push_back({"icosphere", testing::icosphere(2, 0.5, {0.1, -0.2, 0.3}), {0.15, -0.1, 0.35}, {0.9, 0.4, -0.1}});
  cases.push_back({"box", testing::box(1.0, 1.5, 0.7, 3), {0.3, 0.4, 0.2}, {1.2, 0.5, 0.3}});
  cases.push_back({"tetrahedron", testing::tetrahedron(), {0.02, 0.01, -0.03}, {0.5, 0.5, 0.5}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = testing::element_arrays(c.mesh);
    const int n = e.nelem;
    std::vector<SourceFrame> frames;
    for (int s = 1; s <= n; ++s) frames.push_back(source_frame(e.xyz(), e.nodes(), e.dnorm(), s));
    auto sum_f = [&](const V3& x) {
      double sum = 0;
      for (const auto& fr : frames) sum += closed(fr, x, ez).f;
      return sum;
    };
    EXPECT_NEAR(sum_f(c.inside), -1.0, 1e-13);
    EXPECT_NEAR(sum_f(c.outside), 0.0, 1e-13);
    for (int t = 1; t <= n; ++t) {
      const V3 x = {e.xcol()(1, t), e.xcol()(2, t), e.xcol()(3, t)};
      const V3 nt = {e.dnorm()(1, t), e.dnorm()(2, t), e.dnorm()(3, t)};
      double f = 0, h = 0, habs = 0;
      for (int s = 1; s <= n; ++s) {
        const Kernels v = closed(frames[s - 1], x, nt, s == t);
        f += v.f;
        h += v.h;
        habs += std::fabs(v.h);
      }
      ASSERT_NEAR(f, 0.0, 1e-13) << "element " << t;
      ASSERT_NEAR(h, 0.0, 1e-13 * habs) << "element " << t;
    }
  }
}

// On a sphere the single layer of unit density has outward derivative -1 just
// outside, so the K' terms of every row (the own -1/2 included) sum to -1, up
// to the flat facets' departure from the sphere: the facets near the target
// carry an error of the order of their size, which halves per refinement.
TEST(NearField, TargetNormalDerivativeSumOnSphere) {
  double worst[2] = {0, 0};
  for (int level : {2, 3}) {
    auto e = testing::element_arrays(testing::icosphere(level, 0.5));
    const auto A = testing::dense_oracle(e, 0.0, -1.0);  // type 1, beta -1: c(t, s) = K'
    double& w = worst[level - 2];
    for (int t = 1; t <= e.nelem; ++t) {
      double sum = 0;
      for (int s = 1; s <= e.nelem; ++s) sum += A(t, s);
      w = std::max(w, std::fabs(sum + 1.0));
    }
  }
  // Observed: 0.048 on 320 facets, 0.025 on 1280.
  EXPECT_LT(worst[0], 0.06);
  EXPECT_LT(worst[1], 0.6 * worst[0]);
}

}  // namespace
}  // namespace tarnwick
