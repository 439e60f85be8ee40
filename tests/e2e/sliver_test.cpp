// Whole runs on meshes holding a sliver among coplanar neighbours, as mesh
// generators leave at T-junctions: however thin the sliver, the rest of the
// solution must stay where a fat split of the same element puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "e2e/run_model.hpp"
#include "support/sanitizers.hpp"

namespace tarnwick {
namespace {

using namespace testing;

Params run_params() {
  Params q;
  q.maxl = 30;
  q.p = 8;
  q.nout = 17;
  q.tol = 1e-8;
  q.mkryl = 50;
  return q;
}

// The solution of element i: the normal derivative where the potential is
// given, the potential elsewhere.
double unknown(const Model& m, const RunOutput& r, int i) { return m.ibc[i] == 1 ? r.q[i] : r.u[i]; }

// Element 1 of the mesh split around a sliver of relative height h (see
// insert_sliver); the elements not touched keep their numbers 2..n.  Returns
// the largest change of their unknowns from the run of the unsplit mesh,
// relative to the largest unknown of that run.
double moved_by_sliver(const Mesh& mesh, const Harmonic& hm, bool (*dirichlet)(const P3&), double alpha,
                       double beta, double h, const RunOutput& base, const Model& base_model) {
  Mesh split = mesh;
  insert_sliver(split, 1, h);
  const Model m = harmonic_model(split, exact_values(split, hm), dirichlet, alpha, beta);
  const RunOutput r = run_program(m, run_params());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (r.q.size() != split.tri.size()) return 1e300;
  double big = 0, moved = 0;
  for (int i = 0; i < mesh.nelem(); ++i) big = std::max(big, std::fabs(unknown(base_model, base, i)));
  for (int i = 1; i < mesh.nelem(); ++i)
    moved = std::max(moved, std::fabs(unknown(m, r, i) - unknown(base_model, base, i)));
  return moved / big;
}

bool everywhere(const P3&) { return true; }
bool upper_half(const P3& c) { return c[2] > 0; }

TEST(Sliver, ThinSliverMovesTheRestNoMoreThanAFatOne) {
  struct Case {
    const char* what;
    Mesh mesh;
    bool (*dirichlet)(const P3&);
    double alpha, beta;
  };
  Mesh box_mesh = box(1, 1, 1, 4);
  translate(box_mesh, -0.5, -0.5, -0.5);
  // The instrumented program runs some ten times slower: there one case,
  // the one that forms all four kernels, and one height.
  std::vector<Case> cases = {{"box, mixed, both equations", box_mesh, upper_half, 1, 1}};
  if (!sanitized) cases.push_back({"sphere, potential given", icosphere(2, 0.5), everywhere, 1, 0});
  const std::vector<double> heights = sanitized ? std::vector<double>{1e-9} : std::vector<double>{3e-4, 1e-6, 1e-9};
  const Harmonic hm = point_potential({1.25, 0.9375, 0.625});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Model base_model = harmonic_model(c.mesh, exact_values(c.mesh, hm), c.dirichlet, c.alpha, c.beta);
    const RunOutput base = run_program(base_model, run_params());
    ASSERT_EQ(base.status, 0) << base.err;
    // A split of the element into three fat triangles changes the
    // discretisation there, and the rest of the solution with it.
    const double fat = moved_by_sliver(c.mesh, hm, c.dirichlet, c.alpha, c.beta, 1e-2, base, base_model);
    for (const double h : heights) {
      SCOPED_TRACE(h);
      // Observed: 0.95 to 0.98 times the fat split's change; a projection
      // moved onto the vertex that the sliver's point lies beside gave up to
      // 130 times it on the sphere, and with the hypersingular equation a
      // NaN that left every unknown 0.
      EXPECT_LT(moved_by_sliver(c.mesh, hm, c.dirichlet, c.alpha, c.beta, h, base, base_model), 1.5 * fat)
          << "a split at h = 1e-2 moves the rest by " << fat;
    }
  }
}

}  // namespace
}  // namespace tarnwick
