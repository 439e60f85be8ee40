// SOLVE on a pool built in-process: what it writes when the solver cannot
// start (a work array too short, which the main program never lets happen),
// where the node sums live, what it leaves in the pool, and that the products
// it builds from its arguments are the ones the callback finds in the pool.
// Whole runs and their physics are in tests/e2e.
#include "solver/solve.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/runio.hpp"
#include "driver/pool.hpp"
#include "fmm/fmmatvec.hpp"
#include "fmm/product.hpp"
#include "support/meshes.hpp"
#include "support/product.hpp"
#include "tree/leaftable.hpp"

namespace tarnwick {
namespace {

using testing::Mesh;

// SOLVE run in a scratch folder with "output.log" and "output.dat" open as
// the main program leaves them, the console captured.
struct SolveRun {
  std::string console, log, dat, plt;
};

SolveRun run_solve(const SolveArgs& args) {
  // One thread: these models are tiny, and a team of busy-waiting threads on
  // cores that other tests share costs seconds per product.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const std::string dir = testing::scratch_dir("solve");
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  run_files().log = open_output("output.log");
  run_files().out = open_output("output.dat");
  ::testing::internal::CaptureStdout();
  SOLVE(args);
  SolveRun r;
  r.console = ::testing::internal::GetCapturedStdout();
  close_run_files();
  std::filesystem::current_path(back);
  r.log = testing::read_file(dir + "/output.log");
  r.dat = testing::read_file(dir + "/output.dat");
  r.plt = testing::read_file(dir + "/output.plt");
  std::filesystem::remove_all(dir);
  omp_set_num_threads(threads);
  return r;
}

// The model's pool as the main program hands it to SOLVE.  The test
// product's pool has a GMRES work array of one real, too short for any
// restart length: the solver returns -1 at once.
struct PoolModel {
  testing::Product prod;
  SolveArgs args;
  PoolModel(const Mesh& mesh, const std::vector<int>& ibc, const std::vector<double>& bcval, int maxl)
      : prod(mesh, ibc, testing::ProductParams{.maxl = maxl, .p = 4, .nout = 8}),
        args(solve_args(prod.work(), prod.ia(), mesh.nnode(), scalar<int>(prod.work(), prod.ia(), k_liwork),
                        prod.tree().lenlist, prod.tree().ncell)) {
    for (int e = 1; e <= mesh.nelem(); ++e) args.bcval(e) = bcval[e - 1];
  }
};

// Masks the seconds of the right-hand side's time line.
std::string masked(std::string text) {
  const std::string key = "  CPU for computing the b vector =";
  const std::size_t at = text.find(key);
  if (at != std::string::npos) text.replace(at + key.size(), 24, "<24 columns of seconds>");
  return text;
}

TEST(Solve, WritesResultsFromAZeroSolutionWhenTheSolverCannotStart) {
  // The tetrahedron with a fifth node that no element names, and one
  // element of a type that is neither 1 nor 2.  One element per leaf leaves
  // the self-block store (2 reals per leaf) shorter than the 15 reals of the
  // node sums.
  Mesh mesh = testing::tetrahedron();
  mesh.xyz.push_back({0, 0, 0});
  const std::vector<int> ibc = {1, 2, 3, 1};
  PoolModel m(mesh, ibc, {1.5, -2.25, 0.75, 3.0}, 1);
  ASSERT_LT(m.args.rwork.n, 3 * 5);
  // Every word of the leaf table behind the leaves, to see that nothing
  // lands there.
  const Vec<int> iwork = m.args.iwork;
  for (int w = 3 * iwork(1) + 2; w <= iwork.n; ++w) iwork(w) = -7;
  const std::vector<int> before(iwork.p, iwork.p + iwork.n);

  const SolveRun r = run_solve(m.args);

  EXPECT_EQ(masked(r.log),
            "  Calculating right-hand side b vector ......\n"
            "  CPU for computing the b vector =<24 columns of seconds>(sec)\n"
            "  Error indicator from GMRES:          -1\n"
            " Open 'output.plt' to view the model and result plots with tecplot\n"
            "\n");
  // The console has the solver's start line, and the product of the right-
  // hand side reports element 3 (the solver runs no product).
  EXPECT_EQ(masked(r.console),
            "  Calculating right-hand side b vector ......\n"
            " Element       3         has wrong boundary condition type!\n"
            "  CPU for computing the b vector =<24 columns of seconds>(sec)\n"
            "  Call Equation Solver GMRES ...\n"
            "  Error indicator from GMRES:          -1\n"
            " Open 'output.plt' to view the model and result plots with tecplot\n"
            "\n");
  // x = 0: the normal derivative 0 for type 1, the potential 0 for every
  // other type, which also keeps its given value as normal derivative.
  EXPECT_EQ(r.dat,
            " BEM Solution on the Boundary:\n"
            "   \tNode\t  Potential        Normal Derivative\n"
            "         1      0.15000000E+01      0.00000000E+00\n"
            "         2      0.00000000E+00     -0.22500000E+01\n"
            "         3      0.00000000E+00      0.75000000E+00\n"
            "         4      0.30000000E+01      0.00000000E+00\n");
  // Each tetrahedron node is a corner of three elements; node 5 of none.
  EXPECT_EQ(r.plt,
            " title =\"ZUDAZ model and results\"\n"
            " Variables = \"x\",\"y\",\"z\",\"phi\",\"q\"\n"
            " zone t=\"model\", n=        5, e=       4    , f=fepoint, et=triangle\n"
            "           0.35355339E+00           0.35355339E+00           0.35355339E+00"
            "           0.50000000E+00          -0.50000000E+00\n"
            "           0.35355339E+00          -0.35355339E+00          -0.35355339E+00"
            "           0.15000000E+01          -0.75000000E+00\n"
            "          -0.35355339E+00           0.35355339E+00          -0.35355339E+00"
            "           0.15000000E+01           0.25000000E+00\n"
            "          -0.35355339E+00          -0.35355339E+00           0.35355339E+00"
            "           0.10000000E+01          -0.50000000E+00\n"
            "           0.00000000E+00           0.00000000E+00           0.00000000E+00"
            "           0.00000000E+00           0.00000000E+00\n"
            "           1           2           3\n"
            "           1           4           2\n"
            "           1           3           4\n"
            "           2           4           3\n");

  // Types as they came in; the first-evaluation flag armed for a product
  // that never ran; the leaf table untouched otherwise.
  for (int e = 1; e <= 4; ++e) EXPECT_EQ(m.args.ibc(e), ibc[e - 1]);
  EXPECT_EQ(iwork(iwork.n), 1);
  for (int w = 1; w < iwork.n; ++w) EXPECT_EQ(iwork(w), before[w - 1]) << "iwork word " << w;
  // Potentials in b and normal derivatives in bcval, in element order.
  const double u[] = {1.5, 0, 0, 3}, q[] = {0, -2.25, 0.75, 0};
  for (int e = 1; e <= 4; ++e) {
    EXPECT_EQ(m.args.b(e), u[e - 1]);
    EXPECT_EQ(m.args.bcval(e), q[e - 1]);
  }
}

TEST(Solve, NodeSumsTakeTheFrontOfTheSpentSelfBlocks) {
  // 80 elements in leaves of up to 10: the self blocks hold at least
  // 2 * 80 reals, more than 3 * 42 for the nodes.
  const Mesh mesh = testing::icosphere(1);
  std::vector<int> ibc(mesh.nelem());
  std::vector<double> bcval(mesh.nelem());
  for (int e = 1; e <= mesh.nelem(); ++e) {
    ibc[e - 1] = e % 2 + 1;
    bcval[e - 1] = 0.25 * e;
  }
  PoolModel m(mesh, ibc, bcval, 10);
  ASSERT_GE(m.args.rwork.n, 3 * mesh.nnode());
  run_solve(m.args);

  // Expected sums from the zero solution: type 1 keeps its potential, type 2
  // its normal derivative.
  std::vector<double> count(mesh.nnode()), usum(mesh.nnode()), qsum(mesh.nnode());
  for (int e = 1; e <= mesh.nelem(); ++e) {
    for (int k : mesh.tri[e - 1]) {
      count[k - 1] += 1;
      usum[k - 1] += ibc[e - 1] == 1 ? bcval[e - 1] : 0.0;
      qsum[k - 1] += ibc[e - 1] == 2 ? bcval[e - 1] : 0.0;
    }
  }
  for (int k = 1; k <= mesh.nnode(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m.args.rwork(3 * k - 2), count[k - 1]);
    EXPECT_DOUBLE_EQ(m.args.rwork(3 * k - 1), usum[k - 1] / count[k - 1]);
    EXPECT_DOUBLE_EQ(m.args.rwork(3 * k), qsum[k - 1] / count[k - 1]);
  }
}

TEST(Solve, ProductsFromItsArgumentsAreTheCallbacksOwn) {
  // Both types, alpha and beta apart and a tree of several levels, so that
  // any piece SOLVE hands its products other than the one the callback finds
  // in the pool changes the product.
  const Mesh mesh = testing::icosphere(2, 0.5);
  std::vector<int> ibc(mesh.nelem());
  for (int i = 0; i < mesh.nelem(); ++i) ibc[i] = 1 + (i * 7 % 3 == 0);
  testing::Product prod(mesh, ibc, {.maxl = 10, .p = 8, .nout = 8, .alpha = 0.75, .beta = 1.5});
  Slot* work = prod.work();
  const Vec<int> ia = prod.ia();
  const SolveArgs args = solve_args(work, ia, mesh.nnode(), scalar<int>(work, ia, k_liwork), prod.tree().lenlist,
                                    prod.tree().ncell);
  ProductPlan plan(product_inputs(args));
  ASSERT_GE(plan.in().nlevel, 2);

  const int nelem = mesh.nelem();
  const std::vector<double> x = testing::random_vector(nelem, 5);
  std::vector<double> from_pool(nelem), from_args(nelem);
  int& flag = LeafTable{args.iwork}.eval_flag();
  flag = 1;
  FMMATVEC(Vec<const double>{x.data(), nelem}, Vec<double>{from_pool.data(), nelem}, work, ia);
  flag = 1;
  FMMATVEC(Vec<const double>{x.data(), nelem}, Vec<double>{from_args.data(), nelem}, work, ia, plan);
  EXPECT_EQ(from_args, from_pool);
}

}  // namespace
}  // namespace tarnwick
