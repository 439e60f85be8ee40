// Whole runs on spheres whose exact solution is known: the program must
// reproduce harmonic potentials to the accuracy that flat constant elements
// allow, and agree with a dense solve of the same coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "e2e/run_model.hpp"
#include "support/dense_oracle.hpp"

namespace tarnwick {
namespace {

using namespace testing;

// The potential is given on the upper half (z > 0), the normal derivative
// on the lower.
bool upper_half(const P3& c) { return c[2] > 0; }
bool everywhere(const P3&) { return true; }
bool nowhere(const P3&) { return false; }

const P3 outside{1.0, 0.75, 0.5};     // a source outside the ball of radius 0.5
const P3 inside{0.1, -0.05, 0.08};    // and one inside it

// The solve to a tight tolerance, so that what remains is the error of the
// discretisation and of the expansions.
Params run_params(int p) {
  Params q;
  q.maxl = 30;
  q.p = p;
  q.nout = 17;
  q.tol = 1e-8;
  q.mkryl = 50;
  q.ireuse = 1;
  return q;
}

// A problem on the sphere of radius 0.5: with alpha = beta = 1 the unit
// sphere makes the dual equation singular.  Outward normals for the interior
// problems; the exterior ones flip them (they point out of the domain, into
// the ball) and take their source inside.
struct Problem {
  const char* what;
  Harmonic h;
  bool exterior;
  bool (*dirichlet)(const P3&);
  double alpha = 1, beta = 0;
};

struct Posed {
  Model model;
  Exact exact;
};

// The problem on the icosphere of the given level, with exact given values.
Posed pose(const Problem& pb, int level) {
  Mesh mesh = icosphere(level, 0.5);
  if (pb.exterior) flip(mesh);
  Exact ex = exact_values(mesh, pb.h);
  Model m = harmonic_model(mesh, ex, pb.dirichlet, pb.alpha, pb.beta);
  return {std::move(m), std::move(ex)};
}

TEST(Physics, InteriorAndExteriorProblemsOnASphere) {
  // 320 elements, p = 12.  The bounds are about 1.5 times the errors found:
  // a wrong sign, type or order of any part shows as an error of order 1.
  // Inside a closed surface with the normal derivative given everywhere a
  // constant added to the potential changes nothing: standard error says
  // so, and the potentials are judged after their mean offset from the
  // exact ones is taken off (measured -0.70 and -0.81; errors about it
  // 7.0e-3 and 1.5e-2).  Every other run says nothing there.
  struct Case {
    Problem pb;
    double tol_q, tol_u;  // worst errors of the solved unknowns, relative
    bool free_constant = false;
  };
  const Case cases[] = {
      {{"linear, potential given", linear_potential(), false, everywhere}, 3e-2, 0},
      {{"linear, mixed", linear_potential(), false, upper_half}, 5e-2, 7e-3},
      {{"quadratic, potential given", quadratic_potential(), false, everywhere}, 4e-2, 0},
      {{"quadratic, mixed", quadratic_potential(), false, upper_half}, 6e-2, 3.5e-2},
      {{"source outside, potential given", point_potential(outside), false, everywhere}, 5e-2, 0},
      {{"source outside, mixed", point_potential(outside), false, upper_half}, 5e-2, 3e-3},
      {{"source outside, flux given", point_potential(outside), false, nowhere}, 0, 1e-2, true},
      {{"source outside, flux given, beta = -0.25", point_potential(outside), false, nowhere, 1, -0.25}, 0, 2.2e-2,
       true},
      // The hypersingular equation converges slowly on constant elements.
      {{"source outside, mixed, alpha = beta = 1", point_potential(outside), false, upper_half, 1, 1}, 0.18, 2e-2},
      {{"linear, mixed, alpha = beta = 1", linear_potential(), false, upper_half, 1, 1}, 0.35, 5e-2},
      {{"exterior, source inside, potential given", point_potential(inside), true, everywhere}, 2e-2, 0},
      {{"exterior, source inside, flux given", point_potential(inside), true, nowhere}, 0, 1.6e-2},
      {{"exterior, source inside, mixed", point_potential(inside), true, upper_half}, 3e-2, 7e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pb.what);
    const Posed ps = pose(c.pb, 2);
    RunOutput r = run_program(ps.model, run_params(12));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.u.size(), ps.exact.u.size());
    if (c.free_constant) {
      EXPECT_TRUE(r.err.starts_with("Warning: the normal derivative is given on every element")) << r.err;
      EXPECT_NE(r.err.find("only up to a constant"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("give the potential on at least one element"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      double offset = 0;
      for (std::size_t i = 0; i < r.u.size(); ++i) offset += (r.u[i] - ps.exact.u[i]) / static_cast<double>(r.u.size());
      for (double& u : r.u) u -= offset;
    } else {
      EXPECT_EQ(r.err, "");
    }
    const Errors e = solve_errors(ps.model, ps.exact, r);
    EXPECT_LE(e.q, c.tol_q);
    EXPECT_LE(e.u, c.tol_u);
    // Given values come back as read (all type 1 in the potential column,
    // all type 2 in the normal-derivative column), to the 8 digits of the file.
    EXPECT_LE(e.given, 1e-7);
  }
}

// Gaussian elimination with partial pivoting on a column-major n x n matrix;
// b is overwritten by the solution.
void lu_solve(int n, std::vector<double> a, std::vector<double>& b) {
  auto at = [&a, n](int i, int j) -> double& { return a[static_cast<std::size_t>(j) * n + i]; };
  for (int k = 0; k < n; ++k) {
    int piv = k;
    for (int i = k + 1; i < n; ++i) {
      if (std::fabs(at(i, k)) > std::fabs(at(piv, k))) piv = i;
    }
    if (piv != k) {
      for (int j = 0; j < n; ++j) std::swap(at(k, j), at(piv, j));
      std::swap(b[k], b[piv]);
    }
    for (int i = k + 1; i < n; ++i) at(i, k) /= at(k, k);
    for (int j = k + 1; j < n; ++j) {
      const double f = at(k, j);
      if (f == 0) continue;
      for (int i = k + 1; i < n; ++i) at(i, j) -= at(i, k) * f;
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) b[i] -= at(i, j) * b[j];
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int j = i + 1; j < n; ++j) b[i] -= at(i, j) * b[j];
    b[i] /= at(i, i);
  }
}

// The unknowns of a dense solve of the same coefficients, element order:
// A x = -A' g, with A' the matrix of the exchanged types and g the given
// values, as the program forms its right-hand side.
std::vector<double> dense_solution(const Model& m) {
  ElementArrays e = element_arrays(m.mesh, m.ibc);
  std::vector<int> exchanged = m.ibc;
  for (int& t : exchanged) t = 3 - t;
  ElementArrays ex = element_arrays(m.mesh, exchanged);
  std::vector<double> b = dense_apply(dense_oracle(ex, m.alpha, m.beta), m.bcval);
  for (double& v : b) v = -v;
  lu_solve(e.nelem, dense_oracle(e, m.alpha, m.beta).a, b);
  return b;
}

TEST(Physics, ErrorFallsUnderRefinementAndMatchesADenseSolve) {
  // p = 18: the expansions' error stays below the discretisation's on all
  // three meshes (with p = 12 it overtakes it on the finest).  Measured worst
  // errors: 1.0e-1, 3.4e-2, 8.7e-3 (interior) and 4.4e-2, 1.1e-2, 2.7e-3
  // (exterior): second order at the centroids, which a halving of the
  // element size must at least cut by the factor 2 of first order (less a
  // margin).
  struct Case {
    Problem pb;
    double tol_finest;  // worst error on the finest mesh
    double tol_dense;   // relative 2-norm distance to the dense solve there
  };
  // The dense solve's distance: the given potentials enter the right-hand
  // side as a double layer, whose expansion error is some 30 times the single
  // layer's at the same p, and the potential-given part of the equations
  // (first kind) magnifies it; where only normal derivatives are given the
  // equations are of the second kind.  Measured: 5.2e-4 and 1.6e-5.
  const Case cases[] = {
      {{"interior, mixed", point_potential(outside), false, upper_half}, 1.2e-2, 1e-3},
      {{"exterior, flux given", point_potential(inside), true, nowhere}, 4e-3, 3e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pb.what);
    double coarser = 0;
    for (int level = 1; level <= 3; ++level) {
      SCOPED_TRACE(level);
      const Posed ps = pose(c.pb, level);
      const Model& m = ps.model;
      const RunOutput r = run_program(m, run_params(18));
      ASSERT_EQ(r.status, 0) << r.err;
      const Errors e = solve_errors(m, ps.exact, r);
      const double err = std::max(e.q, e.u);
      if (level > 1) {
        EXPECT_GE(coarser / err, 1.8) << coarser << " then " << err;
      }
      coarser = err;
      if (level < 3) continue;
      EXPECT_LE(err, c.tol_finest);

      const std::vector<double> dense = dense_solution(m);
      std::vector<double> fast(dense.size());
      for (std::size_t i = 0; i < fast.size(); ++i) fast[i] = m.ibc[i] == 1 ? r.q[i] : r.u[i];
      double d2 = 0, n2 = 0;
      for (std::size_t i = 0; i < fast.size(); ++i) {
        d2 += (fast[i] - dense[i]) * (fast[i] - dense[i]);
        n2 += dense[i] * dense[i];
      }
      EXPECT_LE(std::sqrt(d2 / n2), c.tol_dense);
    }
  }
}

}  // namespace
}  // namespace tarnwick
