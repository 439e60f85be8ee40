#include "fmm/newdirect.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "common/workpool.hpp"
#include "solver/leafprec.hpp"
#include "support/dense_oracle.hpp"
#include "support/meshes.hpp"
#include "support/sanitizers.hpp"
#include "tree/leaftable.hpp"

namespace tarnwick {
namespace {

using testing::random_vector;

// A few cells over a mesh without a tree: the elements sorted along x and cut
// into consecutive cells, every cell a leaf.  Each cell's near list is itself
// and its neighbours in that order; the cells two apart interact through the
// list-3/4 copy (capacity 1, storing off).  A product makes the calls in the
// same order every time, as the downward pass does.
struct NearModel {
  testing::ElementArrays e;
  double alpha, beta;
  std::vector<int> ielem, ifirst, nelcel;
  std::vector<int> iwork;
  std::vector<double> rwork;
  std::vector<Slot> work;
  std::vector<int> ia;
  struct Call {
    int z, b;
    bool copy;
  };
  std::vector<Call> calls;
  testing::DenseMatrix A;

  int nelem() const { return e.nelem; }
  int ncell() const { return static_cast<int>(nelcel.size()); }
  LeafTable table() { return LeafTable{Vec<int>{iwork.data(), int(iwork.size())}}; }

  NearModel(const testing::Mesh& m, std::vector<int> ibc, const std::vector<int>& sizes, double a, double b)
      : e(testing::element_arrays(m, std::move(ibc))), alpha(a), beta(b) {
    const int n = e.nelem;
    ielem.resize(n);
    std::iota(ielem.begin(), ielem.end(), 1);
    std::stable_sort(ielem.begin(), ielem.end(), [&](int i, int j) { return e.xcol()(1, i) < e.xcol()(1, j); });
    int pos = 1, start = 1;
    const int nleaf = static_cast<int>(sizes.size());
    iwork.assign(LeafTable::length(nleaf, n), 0);
    table().count() = nleaf;
    for (int c = 1; c <= nleaf; ++c) {
      const int k = sizes[c - 1];
      ifirst.push_back(pos);
      nelcel.push_back(k);
      table().cell(c) = c;
      table().block(c) = start;
      table().job(c) = 1;
      pos += k;
      start += k * (k + 1);
    }
    EXPECT_EQ(pos, n + 1);
    rwork.assign(start - 1, 0.0);
    // ifirst and nelcel as their sub-arrays of a pool, as the preconditioner
    // finds them.
    const int slots = static_cast<int>((nleaf * sizeof(int) - 1) / sizeof(Slot) + 1);
    work.resize(2 * slots);
    ia.assign(n_subarrays + 1, 1);
    ia[k_ifirst - 1] = 1;
    ia[k_nelcel - 1] = 1 + slots;
    std::copy(ifirst.begin(), ifirst.end(), sub<int>(work.data(), Vec<int>{ia.data(), n_subarrays}, k_ifirst));
    std::copy(nelcel.begin(), nelcel.end(), sub<int>(work.data(), Vec<int>{ia.data(), n_subarrays}, k_nelcel));
    for (int z = 1; z <= nleaf; ++z) {
      for (int b = std::max(1, z - 1); b <= std::min(nleaf, z + 1); ++b) calls.push_back({z, b, false});
      for (int b : {z + 2, z - 2})
        if (b >= 1 && b <= nleaf) calls.push_back({z, b, true});
    }
    A = testing::dense_oracle(e, alpha, beta);
  }

  void reset_job_flags() {
    for (int j = 1; j <= ncell(); ++j) table().job(j) = 1;
  }

  struct Result {
    std::vector<double> y;
    int ipos, ncoef;
  };

  Result product(const std::vector<double>& x, int ieval, int istore, std::vector<double>& coef, int nreuse) {
    const int n = nelem();
    std::vector<double> y(n, 0.0);
    const Vec<int> ie{ielem.data(), n};
    const Vec<const double> xv{x.data(), n};
    const Vec<double> yv{y.data(), n}, rw{rwork.data(), int(rwork.size())};
    const LeafTable leaves = table();
    const Vec<double> cv{coef.data(), int(coef.size())};
    int ipos = 1, ncoef = 1, leaf = 0;
    Vec<double> dblk = rw;
    Vec<int> ipiv = leaves.w;
    for (const Call& c : calls) {
      const int fz = ifirst[c.z - 1], fb = ifirst[c.b - 1];
      if (c.z == c.b) {
        ++leaf;
        dblk = rw.from(leaves.block(leaf));
        ipiv = leaves.pivots(fz);
      }
      NEWDIRECT(ie.from(fz), ie.from(fb), e.nodes(), e.xcol(), e.xyz(), nelcel[c.z - 1], nelcel[c.b - 1], e.dnorm(),
                yv.from(fz), xv.from(fb), e.ibc(), dblk, cv, c.z, c.b, ipos, c.copy ? 1 : nreuse, ieval, ncoef,
                c.copy ? 0 : istore, ipiv, alpha, beta);
    }
    return {y, ipos, ncoef};
  }

  // y of the same calls from the dense coefficients.
  std::vector<double> reference(const std::vector<double>& x) const {
    std::vector<double> y(nelem(), 0.0);
    for (const Call& c : calls) {
      for (int t = 0; t < nelcel[c.z - 1]; ++t) {
        const int pt = ifirst[c.z - 1] + t;
        for (int s = 0; s < nelcel[c.b - 1]; ++s) {
          const int ps = ifirst[c.b - 1] + s;
          y[pt - 1] += A(ielem[pt - 1], ielem[ps - 1]) * x[ps - 1];
        }
      }
    }
    return y;
  }

  void precondition(const std::vector<double>& r) {
    std::vector<double> z(nelem());
    LEAFPREC(Vec<const double>{r.data(), nelem()}, Vec<double>{z.data(), nelem()}, work.data(),
             Vec<int>{ia.data(), n_subarrays}, Vec<double>{rwork.data(), int(rwork.size())},
             Vec<int>{iwork.data(), int(iwork.size())});
  }

  // Positions of every call of a product.
  int all_positions() const {
    int k = 0;
    for (const Call& c : calls) k += nelcel[c.z - 1] * nelcel[c.b - 1];
    return k;
  }
};

double max_abs(const std::vector<double>& v) {
  double m = 0;
  for (double a : v) m = std::max(m, std::fabs(a));
  return m;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

std::vector<int> alternating_types(int n) {
  std::vector<int> ibc(n);
  for (int i = 0; i < n; ++i) ibc[i] = 1 + i % 2;
  return ibc;
}

// A random n x n block made strongly diagonal, and its factors from the
// preconditioner's solver (factors in place, row interchanges).
struct FactoredBlock {
  std::vector<double> a, f;
  std::vector<int> ipiv;
};
FactoredBlock factored_block(int n) {
  std::mt19937 gen(n);
  std::uniform_real_distribution<double> u(-1, 1);
  FactoredBlock b{std::vector<double>(n * n), {}, std::vector<int>(n)};
  for (auto& v : b.a) v = u(gen);
  for (int i = 0; i < n; ++i) b.a[i * n + i] += 0.5 * std::sqrt(double(n));
  b.f = b.a;
  std::vector<double> w(n), z(n, 1.0);
  EXPECT_EQ(DLAX(1, n, Mat<double>{b.f.data(), n, n}, Vec<int>{b.ipiv.data(), n}, Vec<double>{w.data(), n},
                 Vec<double>{z.data(), n}),
            0);
  return b;
}

// Rounding of a product over a few hundred terms, against the largest entry.
constexpr double tol_product = 1e-12;

// A first product writes the stores, the preconditioner factors the self
// blocks, and every later product (blocks rebuilt, stored pairs read back,
// the rest computed) gives the first product's y.  A product with storing off
// computes everything and touches neither store.
void check_stores(NearModel& m, int nreuse, const std::vector<double>& x, const std::vector<double>& yref) {
  SCOPED_TRACE(nreuse);
  const int total = m.all_positions();
  m.reset_job_flags();
  const double sentinel = -7.5;
  std::vector<double> coef(std::max(nreuse, 1), sentinel);
  const auto first = m.product(x, 1, 1, coef, nreuse);
  EXPECT_EQ(first.ncoef, total + 1);
  EXPECT_LT(max_diff(first.y, yref), tol_product * max_abs(yref));

  // The self blocks hold the coefficients themselves, whatever the capacity.
  for (int c = 1; c <= m.ncell(); ++c) {
    const int n = m.nelcel[c - 1], f = m.ifirst[c - 1], s0 = m.table().block(c);
    for (int s = 0; s < n; ++s)
      for (int t = 0; t < n; ++t)
        ASSERT_EQ(m.rwork[s0 - 1 + s * n + t], m.A(m.ielem[f - 1 + t], m.ielem[f - 1 + s]));
  }
  // The pairs of two cells of list 1 that fit hold their c(t, s),
  // source-major, in call order; nothing beyond them is touched.
  int k = 0, ncoef = 1;
  for (const auto& c : m.calls) {
    const int np = m.nelcel[c.z - 1] * m.nelcel[c.b - 1];
    const bool fits = ncoef + np - 1 <= nreuse;
    ncoef += np;
    if (c.z == c.b || c.copy || !fits) continue;
    for (int s = 0; s < m.nelcel[c.b - 1]; ++s)
      for (int t = 0; t < m.nelcel[c.z - 1]; ++t, ++k)
        ASSERT_EQ(coef[k], m.A(m.ielem[m.ifirst[c.z - 1] - 1 + t], m.ielem[m.ifirst[c.b - 1] - 1 + s]));
  }
  EXPECT_EQ(first.ipos, k + 1);
  for (int j = k; j < int(coef.size()); ++j) ASSERT_EQ(coef[j], sentinel);

  m.precondition(random_vector(m.nelem(), 2));
  const auto later = m.product(x, 2, 1, coef, nreuse);
  EXPECT_EQ(later.ipos, first.ipos);
  EXPECT_EQ(later.ncoef, first.ncoef);
  EXPECT_LT(max_diff(later.y, first.y), tol_product * max_abs(first.y));
  const auto again = m.product(x, 2, 1, coef, nreuse);
  EXPECT_EQ(again.y, later.y);

  const auto coef_before = coef;
  const auto rwork_before = m.rwork;
  const auto off = m.product(x, 2, 0, coef, nreuse);
  EXPECT_EQ(off.y, first.y);
  EXPECT_EQ(off.ipos, 1);
  EXPECT_EQ(off.ncoef, total + 1);
  EXPECT_EQ(coef, coef_before);
  EXPECT_EQ(m.rwork, rwork_before);
}

TEST(NewDirect, StoresOnASphere) {
  NearModel m(testing::icosphere(2, 0.5), alternating_types(320), {1, 37, 60, 22, 100, 70, 30}, 1.0, 0.5);
  const auto x = random_vector(m.nelem(), 1);
  const auto yref = m.reference(x);
  const int total = m.all_positions();
  // None; ending inside the pair of cells 2 and 3; ending exactly with the
  // pair of cells 1 and 2; everything; more than everything.
  const int p12 = 1 * 1 + 1 * 37;
  for (const int nreuse : {0, p12 + 37 * 37 + 500, p12, total, total + 1000}) check_stores(m, nreuse, x, yref);
}

// Every capacity from none to all, on a model small enough to try each.
TEST(NewDirect, StoresForEveryCapacity) {
  NearModel m(testing::box(1, 1, 1, 1), alternating_types(12), {1, 3, 4, 4}, 0.7, 1.0);
  const auto x = random_vector(m.nelem(), 5);
  const auto yref = m.reference(x);
  const int total = m.all_positions();
  for (int nreuse = 0; nreuse <= total + 1; ++nreuse) check_stores(m, nreuse, x, yref);
}

// A leaf of more than 200 elements, beyond the tiles of the factor product.
TEST(NewDirect, LargeLeafRebuildsItsBlock) {
  testing::Mesh sphere = testing::icosphere(3, 0.5);
  // The 300 elements of lowest x: one leaf of 250 and one of 50.
  std::vector<int> order(sphere.nelem());
  std::iota(order.begin(), order.end(), 1);
  std::sort(order.begin(), order.end(),
            [&](int i, int j) { return testing::centroid(sphere, i)[0] < testing::centroid(sphere, j)[0]; });
  testing::Mesh cap = sphere;
  cap.tri.clear();
  for (int k = 0; k < 300; ++k) cap.tri.push_back(sphere.tri[order[k] - 1]);
  NearModel m(cap, alternating_types(300), {250, 50}, 1.0, 0.5);
  const auto x = random_vector(m.nelem(), 3);
  std::vector<double> coef(m.all_positions());
  const auto first = m.product(x, 1, 1, coef, int(coef.size()));
  m.precondition(random_vector(m.nelem(), 4));
  const auto later = m.product(x, 2, 1, coef, int(coef.size()));
  EXPECT_LT(max_diff(later.y, first.y), tol_product * max_abs(first.y));
}

// A source of another type adds nothing and is stored as zeros, so that the
// positions after it stay aligned.
TEST(NewDirect, OtherTypesContributeZero) {
  NearModel m(testing::tetrahedron(), {1, 3, 2, 1}, {2, 2}, 1.0, 1.0);
  std::vector<double> x = {0.5, -1.0, 2.0, 0.25};
  const int other = std::find(m.ielem.begin(), m.ielem.end(), 2) - m.ielem.begin();
  x[other] = 1e300;  // would swamp y if it entered
  const Vec<int> ie{m.ielem.data(), 4};
  std::vector<double> y1(4, 0.0), y2(4, 0.0), coef(8, -1.0);
  const Vec<double> cv{coef.data(), 8}, xv{x.data(), 4};
  const Vec<double> dummy{m.rwork.data(), 1};
  const Vec<int> nopiv{m.iwork.data(), 1};
  auto pair = [&](std::vector<double>& y, int ieval, int z, int b, int& ipos, int& ncoef) {
    NEWDIRECT(ie.from(m.ifirst[z - 1]), ie.from(m.ifirst[b - 1]), m.e.nodes(), m.e.xcol(), m.e.xyz(), 2, 2,
              m.e.dnorm(), Vec<double>{y.data(), 4}.from(m.ifirst[z - 1]), xv.from(m.ifirst[b - 1]), m.e.ibc(),
              dummy, cv, z, b, ipos, 8, ieval, ncoef, 1, nopiv, 1.0, 1.0);
  };
  int ipos = 1, ncoef = 1;
  pair(y1, 1, 1, 2, ipos, ncoef);
  pair(y1, 1, 2, 1, ipos, ncoef);
  EXPECT_EQ(ipos, 9);
  EXPECT_EQ(ncoef, 9);
  EXPECT_LT(max_abs(y1), 10.0);
  // The other-type source's column of its pair is zero.
  const int s = other < 2 ? other : other - 2;
  const int base = other < 2 ? 4 : 0;  // its pair is the second call when it sits in cell 1
  EXPECT_EQ(coef[base + 2 * s], 0.0);
  EXPECT_EQ(coef[base + 2 * s + 1], 0.0);
  ipos = 1;
  ncoef = 1;
  pair(y2, 2, 1, 2, ipos, ncoef);
  pair(y2, 2, 2, 1, ipos, ncoef);
  EXPECT_EQ(y2, y1);
}

// A factored block, rebuilt with its interchanges undone, is the block that
// was factored.
TEST(NewDirect, RebuildGivesBackTheBlock) {
  for (const int n : {1, 7, 150, 250}) {
    SCOPED_TRACE(n);
    const auto [a, f, ipiv] = factored_block(n);
    std::vector<double> q(n * n), lf(n * n), uf(n * n);
    rebuild_block(n, Vec<const double>{f.data(), n * n}, Vec<const int>{ipiv.data(), n}, Mat<double>{q.data(), n, n},
                  Mat<double>{lf.data(), n, n}, Mat<double>{uf.data(), n, n});
    EXPECT_LT(max_diff(q, a), 1e-13 * n);
  }
  // Without interchanges the block is L U as it stands.
  std::vector<double> f = {2, 0.5, 3, 4};  // L = [2 0; 0.5 4], U = [1 3; 0 1]
  std::vector<int> ipiv = {1, 2};
  std::vector<double> q(4), lf(4), uf(4);
  rebuild_block(2, Vec<double>{f.data(), 4}, Vec<int>{ipiv.data(), 2}, Mat<double>{q.data(), 2, 2},
                Mat<double>{lf.data(), 2, 2}, Mat<double>{uf.data(), 2, 2});
  EXPECT_EQ(q, (std::vector<double>{2, 0.5, 6, 5.5}));
}

// The near-field tasks rebuild blocks on every thread at once.  Two threads
// rebuild the same block again and again, released together each round so
// that their calls overlap, and every rebuild must give the bits of one run
// alone.  201 rows: blocks beyond 200 rows once went to a BLAS that is not
// safe for this, and this test caught it, mostly within a few hundred
// rounds.  Two threads, since both must hold a core at the same moment; on a
// machine too busy for that the rounds stop after a few seconds.
TEST(NewDirect, BlocksRebuildTheSameOnSeveralThreadsAtOnce) {
  constexpr int n = 201;
  const int rounds = testing::sanitized ? 100 : 3000;
  const auto budget = std::chrono::seconds(4);
  const auto [a, f, ipiv] = factored_block(n);
  auto rebuild = [&](std::vector<double>& q, std::vector<double>& lf, std::vector<double>& uf) {
    rebuild_block(n, Vec<const double>{f.data(), n * n}, Vec<const int>{ipiv.data(), n}, Mat<double>{q.data(), n, n},
                  Mat<double>{lf.data(), n, n}, Mat<double>{uf.data(), n, n});
  };
  std::vector<double> alone(n * n), lf0(n * n), uf0(n * n);
  rebuild(alone, lf0, uf0);
  std::atomic<int> arrived{0};
  std::atomic<bool> stop{false};
  std::array<int, 2> wrong{}, done{};
  const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(2)
  {
    const int me = omp_get_thread_num(), nth = omp_get_num_threads();
    std::vector<double> q(n * n), lf(n * n), uf(n * n);
    for (int r = 0; r < rounds; ++r) {
      if (me == 0 && std::chrono::steady_clock::now() - start > budget) stop = true;
      // Every thread sees a stop set before the last one arrives.
      arrived.fetch_add(1);
      while (arrived.load() < nth * (r + 1)) {
      }
      if (stop) break;
      rebuild(q, lf, uf);
      ++done[me];
      if (q != alone) {
        ++wrong[me];
        stop = true;
      }
    }
  }
  EXPECT_EQ(wrong[0] + wrong[1], 0) << "after " << done[0] << " and " << done[1] << " rebuilds";
}

}  // namespace
}  // namespace tarnwick
