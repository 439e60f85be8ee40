#include "fmm/newdirect.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <string>
#include <vector>

#include <omp.h>

#include "common/alloc.hpp"
#include "common/runio.hpp"
#include "fmm/nearfield.hpp"

// The block sums are also compiled for AVX2 and picked where the processor
// has it; without fused multiply-adds they give the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define BLOCK_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BLOCK_KERNEL_CLONES
#endif

namespace tarnwick {
namespace {

// Edge of the square tiles in which the parallel loop forms its columns: two
// 125 x 125 tiles of doubles stay within a core's second-level cache.
constexpr int tile = 125;
// Below this many rows the product is a few microseconds of work, less than
// starting and joining a team of threads costs, so the calling thread runs
// the loop alone.
constexpr int parallel_rows = 64;

// q(i0..i1, j) += sum over k = k0..k1 of lf(i, k) uf(k, j), the terms added
// in ascending k.  Four k at a time keep q(i, j) in a register; the zeros of
// lf above its diagonal that this brings in leave the sums unchanged.
BLOCK_KERNEL_CLONES
void tile_product(Mat<double> q, Mat<const double> lf, Mat<const double> uf, int j, int k0, int k1, int i0, int i1) {
  double* __restrict qj = &q(1, j);
  int k = k0;
  for (; k + 3 <= k1; k += 4) {
    const double u0 = uf(k, j), u1 = uf(k + 1, j), u2 = uf(k + 2, j), u3 = uf(k + 3, j);
    const double* __restrict l0 = &lf(1, k);
    const double* __restrict l1 = &lf(1, k + 1);
    const double* __restrict l2 = &lf(1, k + 2);
    const double* __restrict l3 = &lf(1, k + 3);
    for (int i = std::max(i0, k) - 1; i < i1; ++i) qj[i] = qj[i] + l0[i] * u0 + l1[i] * u1 + l2[i] * u2 + l3[i] * u3;
  }
  for (; k <= k1; ++k) {
    const double u0 = uf(k, j);
    const double* __restrict l0 = &lf(1, k);
    for (int i = std::max(i0, k) - 1; i < i1; ++i) qj[i] += l0[i] * u0;
  }
}

// Whether a computed pair goes into the coefficient store, one position per
// coefficient: exactly when a later product would read it back, in the
// solver's products, for pairs of two cells that fit.
bool stores_pair(bool self, bool fits, int istore) { return istore == 1 && !self && fits; }

void compute_pair(Vec<const int> itgt, Vec<const int> isrc, Mat<const int> nodes, Mat<const double> xcol,
                  Mat<const double> xyz, int nt, int ns, Mat<const double> dnorm, Vec<double> y, Vec<const double> x,
                  Vec<const int> ibc, Vec<double> dblk, Vec<double> coef, bool self, bool fits, int& ipos, int ieval,
                  int istore, double alpha, double beta) {
  const bool store_block = istore == 1 && self && ieval == 1;
  const bool store_coef = stores_pair(self, fits, istore);
  assert(!store_block || dblk.n >= nt * nt);
  for (int s = 1; s <= ns; ++s) {
    const int e = isrc(s);
    const int type = ibc(e);
    const SourceFrame fr = source_frame(xyz, nodes, dnorm, e);
    const double xs = x(s);
    for (int t = 1; t <= nt; ++t) {
      const int f = itgt(t);
      double c = 0.0;
      if (type == 1 || type == 2) {
        c = near_coef(fr, frame_target(fr, &xcol(1, f), &dnorm(1, f), f == e), type, alpha, beta);
        y(t) += c * xs;
      }
      if (store_block) {
        dblk((s - 1) * nt + t) = c;
      } else if (store_coef) {
        coef(ipos) = c;
        ++ipos;
      }
    }
  }
}

// y(1..nt) += m x(1..ns) for the nt x ns column-major m, column after
// column: every y(t) takes its terms in ascending s.
BLOCK_KERNEL_CLONES
void add_columns(int nt, int ns, const double* m, const double* x, double* y) {
  for (int s = 0; s < ns; ++s) {
    const double xs = x[s];
    const double* ms = m + static_cast<std::ptrdiff_t>(s) * nt;
    for (int t = 0; t < nt; ++t) y[t] += ms[t] * xs;
  }
}

void read_back(int nt, int ns, Vec<double> y, Vec<const double> x, Vec<const double> coef, int& ipos) {
  assert(ipos >= 1 && ipos - 1 + static_cast<long long>(nt) * ns <= coef.n && y.n >= nt && x.n >= ns);
  add_columns(nt, ns, &coef(ipos), x.p, y.p);
  ipos += nt * ns;
}

void rebuild_and_apply(int n, Vec<double> y, Vec<const double> x, Vec<const double> dblk, Vec<const int> ipiv) {
  std::vector<double> qs, ls, us;
  allocate(qs, static_cast<long long>(n) * n, "the rebuilt self block");
  allocate(ls, static_cast<long long>(n) * n, "the lower factor of a self block");
  allocate(us, static_cast<long long>(n) * n, "the upper factor of a self block");
  rebuild_block(n, dblk, ipiv, Mat<double>{qs.data(), n, n}, Mat<double>{ls.data(), n, n},
                Mat<double>{us.data(), n, n});
  assert(y.n >= n && x.n >= n);
  add_columns(n, n, qs.data(), x.p, y.p);
}

}  // namespace

void rebuild_block(int n, Vec<const double> dblk, Vec<const int> ipiv, Mat<double> q, Mat<double> lf,
                   Mat<double> uf) {
  assert(dblk.n >= n * n && q.ld == n && lf.ld == n && uf.ld == n);
  const Mat<const double> a{dblk.p, n, n};
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= n; ++i) {
      lf(i, k) = i >= k ? a(i, k) : 0.0;
      uf(i, k) = i < k ? a(i, k) : (i == k ? 1.0 : 0.0);
      q(i, k) = 0.0;
    }
  }
  // The product is the program's own at every size, not a BLAS's: the
  // near-field tasks rebuild blocks on every thread at once, and a BLAS
  // built without locking (Debian's serial OpenBLAS) hands two such callers
  // the same work buffer, each then summing into the other's.  The loop
  // needs no library, starts no threads, and gives the same bits on every
  // x86-64 processor; its AVX2 form is as fast as one thread of OpenBLAS's
  // dgemm from 200 rows to 2000 (bench/block_speed_tool).
  //
  // Each thread forms its own contiguous range of columns of q and only
  // reads the factors.  Terms with a structural zero of U are skipped (and
  // most of those of L): adding an exact zero leaves a sum unchanged.  Every
  // entry accumulates its terms in ascending inner index, tile after tile;
  // the order in which a thread visits its columns changes no sum, and
  // visiting them all for one tile of L keeps that tile in cache, where a
  // column after column walk would stream all of L once per column.
#pragma omp parallel if (n >= parallel_rows)
  {
    const long long nth = omp_get_num_threads(), me = omp_get_thread_num();
    const int ja = static_cast<int>(n * me / nth) + 1;
    const int jb = static_cast<int>(n * (me + 1) / nth);
    for (int k0 = 1; k0 <= jb; k0 += tile) {
      for (int i0 = k0; i0 <= n; i0 += tile) {
        const int i1 = std::min(i0 + tile - 1, n);
        for (int j = std::max(ja, k0); j <= jb; ++j) tile_product(q, lf, uf, j, k0, std::min(k0 + tile - 1, j), i0, i1);
      }
    }
  }
  // The factors are of the block with row k exchanged with row ipiv(k) for
  // k = 1..n in turn; undoing them runs the other way.
  for (int i = n; i >= 1; --i) {
    const int p = ipiv(i);
    if (p == i) continue;
    for (int j = 1; j <= n; ++j) std::swap(q(i, j), q(p, j));
  }
}

namespace {

enum class Branch { compute, rebuild, read_back };

// The branch of a call and whether its pair fits the store.  Counted in 64
// bits: a large model's near field can hold more positions than a 32-bit
// count, and a count that wrapped would let pairs "fit" again and write past
// the end of coef.  The capacity is far below INT_MAX, so a count held at
// INT_MAX still says "full".
Branch choose(long long npair, bool self, int nreuse, int ieval, int ncoef, int istore, bool& fits) {
  fits = ncoef + npair - 1 <= nreuse;
  if (ieval == 1 || (!fits && !self) || istore == 0) return Branch::compute;
  return self ? Branch::rebuild : Branch::read_back;
}

int advance(int ncoef, long long npair) { return static_cast<int>(std::min<long long>(ncoef + npair, INT_MAX)); }

}  // namespace

void newdirect_counters(int nt, int ns, int icell, int jcell, int nreuse, int ieval, int istore, int& ipos,
                        int& ncoef) {
  const long long npair = static_cast<long long>(nt) * ns;
  const bool self = icell == jcell;
  bool fits = false;
  const Branch b = choose(npair, self, nreuse, ieval, ncoef, istore, fits);
  if ((b == Branch::compute && stores_pair(self, fits, istore)) || b == Branch::read_back) {
    ipos = static_cast<int>(ipos + npair);
  }
  ncoef = advance(ncoef, npair);
}

void report_full_store(long long held, long long needed, int nreuse) {
  if (nreuse <= 0 || held >= needed) return;
  put_warning("the coefficient store is full: its " + std::to_string(nreuse) + " reals hold " + std::to_string(held) +
              " of the " + std::to_string(needed) + " near-field coefficients (" +
              std::to_string(held * 100 / needed) + " %), and every product forms the others again in closed form");
}

void NEWDIRECT(Vec<const int> itgt, Vec<const int> isrc, Mat<const int> nodes, Mat<const double> xcol,
               Mat<const double> xyz, int nt, int ns, Mat<const double> dnorm, Vec<double> y, Vec<const double> x,
               Vec<const int> ibc, Vec<double> dblk, Vec<double> coef, int icell, int jcell, int& ipos, int nreuse,
               int ieval, int& ncoef, int istore, Vec<const int> ipiv, double alpha, double beta) {
  const long long npair = static_cast<long long>(nt) * ns;
  const bool self = icell == jcell;
  bool fits = false;
  switch (choose(npair, self, nreuse, ieval, ncoef, istore, fits)) {
    case Branch::compute:
      compute_pair(itgt, isrc, nodes, xcol, xyz, nt, ns, dnorm, y, x, ibc, dblk, coef, self, fits, ipos, ieval,
                   istore, alpha, beta);
      break;
    case Branch::rebuild:
      rebuild_and_apply(nt, y, x, dblk, ipiv);
      break;
    case Branch::read_back:
      read_back(nt, ns, y, x, coef, ipos);
      break;
  }
  ncoef = advance(ncoef, npair);
}

}  // namespace tarnwick
