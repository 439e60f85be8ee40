// Whole runs on models whose shape the cell tree must adapt to: a model that
// fits one leaf, and flat plates.
#include <gtest/gtest.h>

#include <string>

#include "e2e/run_model.hpp"

namespace tarnwick {
namespace {

using namespace testing;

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

}  // namespace
}  // namespace tarnwick
