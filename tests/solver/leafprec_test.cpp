#include "solver/leafprec.hpp"
#include "tree/leaftable.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/runio.hpp"
#include "support/meshes.hpp"

namespace tarnwick {
namespace {

// One block with its scratch and interchange entries, column-major input.
struct Block {
  int n;
  std::vector<double> a, w;
  std::vector<int> ipiv;
  Block(int n_, std::vector<double> cols) : n(n_), a(std::move(cols)), w(n_, -3.0), ipiv(n_, -9) {}
  int solve(int job, std::vector<double>& z) {
    return DLAX(job, n, Mat<double>{a.data(), n, n}, Vec<int>{ipiv.data(), n}, Vec<double>{w.data(), n},
                Vec<double>{z.data(), n});
  }
};

// r - A z for the column-major block A.
double residual(const std::vector<double>& a, int n, const std::vector<double>& z, const std::vector<double>& r) {
  double worst = 0;
  for (int i = 0; i < n; ++i) {
    double s = r[i];
    for (int j = 0; j < n; ++j) s -= a[i + j * n] * z[j];
    worst = std::max(worst, std::fabs(s));
  }
  return worst;
}

TEST(Dlax, TwoByTwoPivotTests) {
  struct Case {
    const char* what;
    std::vector<double> cols;  // column-major
    int code;
  };
  const Case cases[] = {
      {"equal rows", {1, 1, 1, 1}, dlax_singular},
      {"second pivot cancels below 1e-10 of its entry", {1, 1, 1, 1 + 1e-12}, dlax_singular},
      {"second pivot just above", {1, 1, 1, 1 + 1e-9}, 0},
      {"zero row", {0, 1, 0, 2}, dlax_singular},
      {"zero first column", {0, 0, 1, 2}, dlax_singular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Block b(2, c.cols);
    std::vector<double> z = {1, 2};
    EXPECT_EQ(b.solve(1, z), c.code);
    if (c.code == 0) {
      // The block's condition number is about 4e9.
      EXPECT_LT(residual(c.cols, 2, z, {1, 2}), 1e-6);
    }
  }
}

// The pivot is the largest entry relative to its row's largest entry; on a
// tie the earlier row stays.
TEST(Dlax, ScaledPartialPivotingAndTies) {
  struct Case {
    const char* what;
    int n;
    std::vector<double> cols;
    std::vector<int> ipiv;
  };
  const Case cases[] = {
      // Unscaled pivoting would take row 1 (2 > 1); scaled, row 1 gives 2e-6.
      {"row maxima apart by orders", 2, {2, 1, 1e6, 1}, {2, 2}},
      {"tie in the first column", 2, {2, 2, 1, 2}, {1, 2}},
      // Every scaled candidate is 1 in both searched columns.
      {"ties in every column", 3, {2, 1, 1, 0, 1, 1, 0, 0, 1}, {1, 2, 3}},
      {"later row strictly larger", 3, {1, 3, 2, 2, 1, 1, 1, 1, 3}, {2, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Block b(c.n, c.cols);
    std::vector<double> r(c.n), z;
    for (int i = 0; i < c.n; ++i) r[i] = 1.0 + i;
    z = r;
    ASSERT_EQ(b.solve(1, z), 0);
    EXPECT_EQ(b.ipiv, c.ipiv);
    EXPECT_LT(residual(c.cols, c.n, z, r), 1e-12);
  }
}

// The factored layout: L (pivots on the diagonal) and the strict upper part of
// the unit U, such that L U is the block with rows k and ipiv(k) exchanged
// for k = 1..n; the scratch ends with 1/L(k,k) before place n and the scale
// factor of the last row in place n.
TEST(Dlax, FactoredLayout) {
  const int n = 4;
  const std::vector<double> a = {1, 4, -2, 0.5, 3, 1, 1, 2, -1, 2, 5, 1, 2, 0, 1, 3};
  Block b(n, a);
  std::vector<double> z(n, 0.0);
  ASSERT_EQ(b.solve(1, z), 0);
  std::vector<double> pa = a;  // rows exchanged in the factorisation's order
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) std::swap(pa[k + j * n], pa[b.ipiv[k] - 1 + j * n]);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double lu = 0;
      for (int k = 0; k <= std::min(i, j); ++k) lu += b.a[i + k * n] * (k == j ? 1.0 : b.a[k + j * n]);
      EXPECT_NEAR(lu, pa[i + j * n], 1e-14) << i << " " << j;
    }
  }
  for (int k = 0; k < n - 1; ++k) EXPECT_DOUBLE_EQ(b.w[k], 1 / b.a[k + k * n]);
  double last = 0;  // largest entry of the row that ended in place n
  for (int j = 0; j < n; ++j) last = std::max(last, std::fabs(pa[n - 1 + j * n]));
  EXPECT_DOUBLE_EQ(b.w[n - 1], 1 / last);
}

TEST(Dlax, OneByOne) {
  Block b(1, {4.0});
  std::vector<double> z = {2.0};
  ASSERT_EQ(b.solve(1, z), 0);
  EXPECT_EQ(z[0], 0.5);
  EXPECT_EQ(b.ipiv[0], 1);
  EXPECT_EQ(b.w[0], -3.0);  // the scratch real stays untouched
  Block zero(1, {0.0});
  EXPECT_EQ(zero.solve(1, z), dlax_singular);
}

TEST(Dlax, InvalidInput) {
  Block b(2, {2, 1, 1, 3});
  std::vector<double> z = {1, 1};
  EXPECT_EQ(b.solve(3, z), dlax_invalid);
  EXPECT_EQ(b.solve(0, z), dlax_invalid);
  EXPECT_EQ(DLAX(1, 0, Mat<double>{}, Vec<int>{}, Vec<double>{}, Vec<double>{}), dlax_invalid);
  ASSERT_EQ(b.solve(1, z), 0);
  for (const int bad : {0, 3}) {
    Block c = b;
    c.ipiv[0] = bad;
    z = {1, 1};
    EXPECT_EQ(c.solve(2, z), dlax_invalid) << bad;
  }
  Block c = b;
  c.ipiv[1] = 1;  // below its own index
  EXPECT_EQ(c.solve(2, z), dlax_invalid);
  c = b;
  c.a[3] = 0;  // zero diagonal of L met in the substitution
  EXPECT_EQ(c.solve(2, z), dlax_singular);
}

TEST(Dlax, RandomWellConditionedBlock) {
  const int n = 250;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(n * n), r(n);
  for (auto& v : a) v = u(gen);
  for (int i = 0; i < n; ++i) a[i + i * n] += 2 * std::sqrt(double(n));
  for (auto& v : r) v = u(gen);
  Block b(n, a);
  std::vector<double> z = r;
  ASSERT_EQ(b.solve(1, z), 0);
  // Backward error at rounding level: |r - A z| against |A| |z|.
  double zmax = 0;
  for (double v : z) zmax = std::max(zmax, std::fabs(v));
  EXPECT_LT(residual(a, n, z, r), 1e-14 * 2 * std::sqrt(double(n)) * zmax * n);
  // The second call only substitutes, with the same factors.
  std::vector<double> z2 = r;
  ASSERT_EQ(b.solve(2, z2), 0);
  EXPECT_EQ(z2, z);
}

// Leaves over ten tree positions in a pool, as the solver hands them over.
struct Leaves {
  std::vector<int> ifirst = {1, 4, 5}, nelcel = {3, 1, 6};  // cells 1..3, all leaves
  std::vector<int> ielem = {4, 9, 1, 7, 10, 2, 8, 3, 6, 5};   // element of each tree position
  std::vector<int> iwork;
  std::vector<double> rwork;
  std::vector<Slot> work;
  std::vector<int> ia;
  std::vector<std::vector<double>> blocks;
  LeafTable table() { return LeafTable{Vec<int>{iwork.data(), int(iwork.size())}}; }
  Leaves() {
    const int nleaf = 3, nelem = 10;
    iwork.assign(LeafTable::length(nleaf, nelem), 0);
    table().count() = nleaf;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1, 1);
    int start = 1;
    for (int j = 1; j <= nleaf; ++j) {
      const int n = nelcel[j - 1];
      table().cell(j) = j;
      table().block(j) = start;
      table().job(j) = 1;
      std::vector<double> a(n * n);
      for (auto& v : a) v = u(gen);
      for (int i = 0; i < n; ++i) a[i + i * n] += n;
      blocks.push_back(a);
      rwork.insert(rwork.end(), a.begin(), a.end());
      rwork.insert(rwork.end(), n, 0.0);
      start += n * (n + 1);
    }
    work.resize(5);
    ia.assign(n_subarrays, 1);
    ia[k_nelcel - 1] = 2;
    ia[k_ielem - 1] = 3;
    const Vec<int> iav{ia.data(), n_subarrays};
    std::copy(ifirst.begin(), ifirst.end(), sub<int>(work.data(), iav, k_ifirst));
    std::copy(nelcel.begin(), nelcel.end(), sub<int>(work.data(), iav, k_nelcel));
    std::copy(ielem.begin(), ielem.end(), sub<int>(work.data(), iav, k_ielem));
  }
  std::vector<double> apply(const std::vector<double>& r) {
    std::vector<double> z(r.size(), -1.0);
    LEAFPREC(Vec<const double>{r.data(), int(r.size())}, Vec<double>{z.data(), int(z.size())},
             work.data(), Vec<int>{ia.data(), n_subarrays}, Vec<double>{rwork.data(), int(rwork.size())},
             Vec<int>{iwork.data(), int(iwork.size())});
    return z;
  }
};

TEST(LeafPrec, SolvesEveryLeafBlockAndFactorsOnce) {
  Leaves lv;
  const std::vector<double> r = {1, -2, 3, 0.5, 4, -1, 2, 0, 1, -3};
  const auto z = lv.apply(r);
  for (int j = 0; j < 3; ++j) {
    const int f = lv.ifirst[j] - 1, n = lv.nelcel[j];
    const std::vector<double> rs(r.begin() + f, r.begin() + f + n), zs(z.begin() + f, z.begin() + f + n);
    EXPECT_LT(residual(lv.blocks[j], n, zs, rs), 1e-13) << "leaf " << j + 1;
    EXPECT_EQ(lv.table().job(j + 1), 2);
  }
  const auto factors = lv.rwork;
  EXPECT_EQ(lv.apply(r), z);
  EXPECT_EQ(lv.rwork, factors);
}

TEST(LeafPrec, WithoutLeavesIsTheIdentity) {
  Leaves lv;
  lv.table().count() = 0;
  const std::vector<double> r = {1, -2, 3, 0.5, 4, -1, 2, 0, 1, -3};
  EXPECT_EQ(lv.apply(r), r);
}

// A failing block ends the run: its code alone on a line of "output.log",
// " dlax error" on the console, exit status 1, and on standard error the
// leaf's elements by their numbers in the file, ascending.
TEST(LeafPrecDeathTest, FailingBlockStopsTheRun) {
  struct Case {
    const char* what;
    int code;
    void (*spoil)(Leaves&);
    const char* err;
  };
  const Case cases[] = {
      // leaf 3 (tree positions 5..10): entry 7 > n = 6
      {"interchange entry out of range", dlax_invalid, [](Leaves& lv) { lv.table().pivots(5)(1) = 7; },
       "^the near-field block of the leaf holding elements 2, 3, 5, 6, 8, 10 \\(numbered in file order\\) "
       "cannot be factored \\(code 30000\\); the usual causes are two elements on the same nodes or on top of "
       "each other, a degenerate element \\(nodes on one line\\) and absurd coordinates in file input\\.dat\n$"},
      // leaf 2's 1 x 1 block
      {"singular block", dlax_singular, [](Leaves& lv) { lv.rwork[12] = 0; },
       "^the near-field block of the leaf holding element 7 \\(numbered in file order\\) cannot be factored "
       "\\(code 20000\\); "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testing::scratch_dir("dlax");
    const std::string log = dir + "/output.log", out = dir + "/console.txt";
    Leaves lv;
    lv.apply(std::vector<double>(10, 1.0));  // factor; the second call only substitutes
    c.spoil(lv);
    EXPECT_EXIT(
        {
          run_files().log = std::fopen(log.c_str(), "w");
          if (!std::freopen(out.c_str(), "w", stdout)) std::abort();
          lv.apply(std::vector<double>(10, 1.0));
        },
        ::testing::ExitedWithCode(1), c.err);
    EXPECT_EQ(testing::read_file(log), std::string(" ") + "       " + std::to_string(c.code) + "\n");
    EXPECT_EQ(testing::read_file(out), "  dlax error\n");
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarnwick
