// Whole runs on models whose shape the cell tree must adapt to: a model that
// fits one leaf, flat plates, and leaves smaller than their elements.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "e2e/run_model.hpp"
#include "support/sanitizers.hpp"

namespace tarnwick {
namespace {

using namespace testing;

// Under the sanitizers the suite looks for memory faults, which one plate in
// an axis plane and one within rounding of it reach on every path.
using testing::sanitized;

// The GMRES report lines of a log: the iteration numbers it reached.
int last_iteration(const std::string& log) {
  const std::size_t head = log.find(" ITER   Natural Err Est");
  const std::size_t end = log.find("  Error indicator from GMRES:");
  if (head == std::string::npos || end == std::string::npos) return -1;
  int last = -1;
  std::size_t at = log.find('\n', head) + 1;
  for (; at < end; at = log.find('\n', at) + 1) last = std::stoi(log.substr(at, 5));
  return last;
}

// A model no larger than one leaf (maxl above nelem) is that leaf: the
// product is its self block, the whole matrix, so the preconditioner solves
// the equations in one step and the answer is the dense solve's.
TEST(ModelShapes, ModelThatFitsOneLeaf) {
  const P3 outside{1.0, 0.75, 0.5};
  const Mesh mesh = icosphere(2, 0.5);  // 320 elements
  const Exact ex = exact_values(mesh, point_potential(outside));
  const Model m = harmonic_model(mesh, ex, [](const P3& c) { return c[2] > 0; }, 1, 0);
  Params q;
  q.maxl = 400;
  q.tol = 1e-8;
  const RunOutput r = run_program(m, q);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.log.find("  number of tree levels              =           1\n"
                       "  number of leaves                   =           1\n"
                       "  number of cells                    =           2\n"),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("  Error indicator from GMRES:           0\n"), std::string::npos) << r.log;
  EXPECT_EQ(last_iteration(r.log), 1) << r.log;
  // The dense solve of this mesh is off by 3.3e-2 (q) and 1.8e-3 (u), the
  // error of its flat constant elements; a missing or doubled part of the
  // operator would be off by order 1.
  const Errors e = solve_errors(m, ex, r);
  EXPECT_LE(e.q, 5e-2);
  EXPECT_LE(e.u, 3e-3);
  EXPECT_LE(e.given, 1e-7);
}

// The square [-0.5, 0.5]^2 of plate coordinates (s, t), n x n squares cut
// into two triangles each, placed in space by `place`(s, t, w) with w the
// offset off the plate.  The normal derivative is given on every element as
// a function of its plate coordinates, so every placement poses the same
// problem.
Model plate(int n, const std::function<P3(double, double, double)>& place, double wobble) {
  Model m;
  m.alpha = 0;
  m.beta = 1;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      const double s = -0.5 + double(i) / n, t = -0.5 + double(j) / n;
      // Offsets of the order of rounding, scattered without a pattern.
      const double w = wobble * std::sin(7.1 * s + 3.3 * t + 0.4 * i * j);
      m.mesh.xyz.push_back(place(s, t, w));
    }
  }
  auto node = [n](int i, int j) { return i * (n + 1) + j + 1; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      m.mesh.tri.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1)});
      m.mesh.tri.push_back({node(i, j), node(i + 1, j + 1), node(i, j + 1)});
      const double s = -0.5 + (i + 0.5) / n, t = -0.5 + (j + 0.5) / n;
      for (int k = 0; k < 2; ++k) {
        m.ibc.push_back(2);
        m.bcval.push_back(1 + s + 0.5 * t * t);
      }
    }
  }
  return m;
}

// A plane crack face (alpha 0, beta 1, the normal derivative given) is a
// model with every node in one plane.  In each axis plane, and off it by
// rounding, the root has a zero (or all but zero) edge and is cut into a grid
// of cubes from its two other edges; the same plate turned out of every axis
// plane is an ordinary flat root.  The equations are the same, so the
// solutions must agree to the accuracy of the expansions (measured: 2.9e-4
// to 3.1e-4 relative in the 2-norm with these leaves and p 10).
TEST(ModelShapes, PlanarPlates) {
  const auto turned = [](double s, double t, double w) {
    // The rotation of the Euler angles 0.3, 0.7, 1.1: no axis of the plate
    // stays in a coordinate plane.
    const double a = 0.3, b = 0.7, c = 1.1;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    const double r[3][3] = {{cb * cc, sa * sb * cc - ca * sc, ca * sb * cc + sa * sc},
                            {cb * sc, sa * sb * sc + ca * cc, ca * sb * sc - sa * cc},
                            {-sb, sa * cb, ca * cb}};
    P3 x{};
    for (int k = 0; k < 3; ++k) x[k] = r[k][0] * s + r[k][1] * t + r[k][2] * w;
    return x;
  };
  struct Case {
    const char* what;
    std::function<P3(double, double, double)> place;
    double wobble;
  };
  const Case cases[] = {
      {"plane z = 0", [](double s, double t, double w) { return P3{s, t, w}; }, 0},
      {"plane x = 0", [](double s, double t, double w) { return P3{w, s, t}; }, 0},
      {"plane y = 0", [](double s, double t, double w) { return P3{t, w, s}; }, 0},
      {"plane z = 0 within 1e-12", [](double s, double t, double w) { return P3{s, t, w}; }, 1e-12},
  };
  Params q;
  q.maxl = 6;  // two levels of cubes below the grid's
  q.p = 10;
  q.tol = 1e-10;
  const int n = 16;  // 512 elements
  const RunOutput ref = run_program(plate(n, turned, 0), q);
  ASSERT_EQ(ref.status, 0) << ref.err;
  ASSERT_NE(ref.log.find("  Error indicator from GMRES:           0\n"), std::string::npos) << ref.log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (sanitized && c.wobble == 0 && &c != &cases[0]) continue;
    const RunOutput r = run_program(plate(n, c.place, c.wobble), q);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.log.find("  Error indicator from GMRES:           0\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("  number of tree levels              =           1\n"), std::string::npos) << r.log;
    ASSERT_EQ(r.u.size(), ref.u.size());
    double d2 = 0, n2 = 0;
    for (std::size_t i = 0; i < r.u.size(); ++i) {
      d2 += (r.u[i] - ref.u[i]) * (r.u[i] - ref.u[i]);
      n2 += ref.u[i] * ref.u[i];
    }
    EXPECT_LE(std::sqrt(d2 / n2), 1e-3);
  }
}

// Leaves narrower than the elements they hold (a thin plate with a small
// maxl): the run goes on as asked and writes its console and files as ever,
// but says on standard error that its results keep an error no p removes.
TEST(ModelShapes, LeavesSmallerThanTheirElementsWarn) {
  Model m;
  m.mesh = box(2, 2, 0.1, 10);  // 1760 triangles with legs of 0.1
  m.ibc.assign(m.mesh.nelem(), 1);
  m.bcval.assign(m.mesh.nelem(), 1.0);
  Params q;
  q.maxl = 10;
  q.p = 4;
  q.nout = 8;
  q.tol = 1e-3;
  const RunOutput r = run_program(m, q);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Warning: 468 elements reach out of their leaf cells by more than half the cells' edge, which leaves an "
            "error in the results that no p or nout removes; a larger maxl removes it, as does a finer mesh where "
            "elements are much larger than their neighbours.\n");
  EXPECT_EQ(r.console.find("Warning"), std::string::npos);
  EXPECT_EQ(r.log.find("Warning"), std::string::npos);
  EXPECT_EQ(r.u.size(), 1760u);
}

}  // namespace
}  // namespace tarnwick
