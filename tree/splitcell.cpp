#include "tree/splitcell.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <utility>

#include "common/runio.hpp"

namespace tarnwick {
namespace {

// The cuts' fixed numbers.  A cell is cut into slabs or a grid only when one
// edge exceeds the next by more than cut_ratio; a slab row holds at most
// max_slabs cubes before it is made of wide_slabs wider ones; a grid of more
// than max_grid cells is coarsened to about max_grid.
constexpr double cut_ratio = 1.5;
constexpr double max_slabs = 500.0;
constexpr int wide_slabs = 400;
constexpr int max_grid = 100;

// The columns j .. of a 3-row centre table as a table of their own.
Mat<double> columns_from(Mat<double> c, int j) { return Mat<double>{c.p + 3 * (j - 1), 3, c.ncol - j + 1}; }

// A row of cubes along L: as many as the longest edge holds edges of the
// middle one, or wide_slabs wider ones when that would exceed max_slabs.
void cut_slabs(Mat<double> xcol, Vec<int> s, int n, Vec<double> pcent, OffMat<double> csize, int lev, AxisRank r,
               CutResult& cut) {
  const double ratio = csize(r.L, lev) / csize(r.M, lev);
  // Compared as a real so that a line-like cell (middle edge 0, ratio
  // infinite) takes the 400-slab branch instead of overflowing a ceiling.
  int ns;
  double a;
  if (ratio > max_slabs) {
    ns = wide_slabs;
    a = csize(r.L, lev) / wide_slabs;
  } else {
    ns = static_cast<int>(std::ceil(ratio));
    a = csize(r.M, lev);
  }
  const double w = a * ns;
  csize(r.L, lev) = w;
  csize(r.M, lev) = a;
  csize(r.S, lev) = a;
  const double lo = pcent(r.L) - w / 2;
  cut.resize(ns);
  Vec<double> bndl{cut.bndl.data(), ns};
  // The fraction i/ns first, then the scaling: (i/ns) w rounds differently
  // from i (w/ns) or i w / ns, and an element on a bound changes side with
  // the last bit.  Keep this order; the grid's bounds use it too.
  for (int i = 1; i <= ns - 1; ++i) bndl(i) = (double(i) / double(ns)) * w + lo;
  Mat<double> chcent = cut.centres();
  for (int i = 1; i <= ns; ++i) {
    chcent(r.L, i) = (i == 1 ? lo : bndl(i - 1)) + a / 2;
    chcent(r.M, i) = pcent(r.M);
    chcent(r.S, i) = pcent(r.S);
  }
  csize(r.L, lev + 1) = w / ns;
  csize(r.M, lev + 1) = a;
  csize(r.S, lev + 1) = a;
  cut_at_bounds(xcol, s, n, r.L, bndl, ns, cut.counts());
}

// The cube edge of a coarsened grid of nl x nm cubes over a cell whose two
// larger edges are el and em: the larger of el / nl and em / nm.  The
// coarsening rounds the two counts up each on its own, so el / nl alone can
// leave a strip of the cell along M outside every cube (a 2 x 1.99 plate:
// 11 x 10 cubes of edge 2.1 / 11 span 1.91 of the cell's 2.09); the
// partition piles the elements there into the last row of cubes, which do
// not contain them, and their expansions then converge slowly or not at all.
// Twice the half edge, not el / nl: the two are the same bits while the half
// edge is a normal number, but below that (edges near 1e-308) the run's
// flush-to-zero makes the half edge, and so the cubes, 0 where el / nl would
// not.  Such a model is cut as it always was only in this form; keep it.
double grid_edge(double el, int nl, double em, int nm) {
  return std::max(2.0 * (el / (2.0 * nl)), 2.0 * (em / (2.0 * nm)));
}

// The grid of a flat cell: a smallest edge of zero, or one so small against
// the others that the uncoarsened counts leave 32 bits, which only rounding
// separates from zero.  The counts are those the coarsening below tends to
// as the smallest edge vanishes, about max_grid cubes whose edge follows
// from the two other edges alone.  False when even these are no finite grid
// within the capacity of one cut (max_slabs children).
bool flat_grid(double el, double em, int& nl, int& nm, double& a) {
  const double root_grid = std::sqrt(double(max_grid));
  const double rl = std::ceil(root_grid * std::sqrt(el / em));
  const double rm = std::ceil(root_grid * std::sqrt(em / el));
  if (!(rl >= 1 && rm >= 1 && rl * rm <= max_slabs)) return false;
  nl = static_cast<int>(rl);
  nm = static_cast<int>(rm);
  a = grid_edge(el, nl, em, nm);
  return true;
}

// Strips along L, each cut into cubes along M; grids above max_grid cells are
// coarsened once to about max_grid.
void cut_grid(Mat<double> xcol, Vec<int> s, int n, Vec<double> pcent, OffMat<double> csize, int lev, AxisRank r,
              CutResult& cut) {
  const double rl = std::ceil(csize(r.L, lev) / csize(r.S, lev));
  const double rm = std::ceil(csize(r.M, lev) / csize(r.S, lev));
  int nl, nm;
  double a;
  if (!(rl <= INT_MAX && rm <= INT_MAX) || static_cast<long long>(rl) * static_cast<long long>(rm) > INT_MAX) {
    if (!flat_grid(csize(r.L, lev), csize(r.M, lev), nl, nm, a)) {
      stop("model too large for the cell tree: the root cannot be cut into a finite grid of cubes");
    }
  } else {
    nl = static_cast<int>(rl);
    nm = static_cast<int>(rm);
    if (nl * nm > max_grid) {
      const double sc = std::sqrt(double(nl * nm) / max_grid);
      nl = static_cast<int>(std::ceil(nl / sc));
      nm = static_cast<int>(std::ceil(nm / sc));
      a = grid_edge(csize(r.L, lev), nl, csize(r.M, lev), nm);
    } else {
      a = csize(r.S, lev);
    }
  }
  csize(r.L, lev) = nl * a;
  csize(r.M, lev) = a * nm;
  csize(r.S, lev) = a;
  const double wl = csize(r.L, lev);
  const double wm = csize(r.M, lev);
  const double lowl = pcent(r.L) - wl / 2;
  const double lowm = pcent(r.M) - wm / 2;
  cut.resize(nl * nm);
  cut.bndm.resize(nm);
  Vec<double> bndl{cut.bndl.data(), nl};
  Vec<double> bndm{cut.bndm.data(), nm};
  for (int i = 1; i <= nl - 1; ++i) bndl(i) = (double(i) / double(nl)) * wl + lowl;
  for (int j = 1; j <= nm - 1; ++j) bndm(j) = (double(j) / double(nm)) * wm + lowm;
  Mat<double> chcent = cut.centres();
  for (int i = 1; i <= nl; ++i) {
    const double cl = i < nl ? bndl(i) - a / 2 : bndl(nl - 1) + a / 2;
    for (int j = 1; j <= nm; ++j) {
      const int child = (i - 1) * nm + j;
      chcent(r.L, child) = cl;
      chcent(r.M, child) = (j == 1 ? lowm : bndm(j - 1)) + a / 2;
      chcent(r.S, child) = pcent(r.S);
    }
  }
  csize(r.L, lev + 1) = wl / nl;
  csize(r.M, lev + 1) = wm / nm;
  csize(r.S, lev + 1) = a;

  // Each strip is cut into its cells before the next bound is applied; the
  // strips already cut stay at the front, below every later bound.
  Vec<int> nchild = cut.counts();
  int done = 0;
  for (int i = 1; i <= nl; ++i) {
    const int q = i < nl ? partition(xcol, s.from(done + 1), n - done, r.L, bndl(i)) : n - done;
    SPLITCELL(xcol, s.from(done + 1), q, pcent, nm, 2, nchild.from((i - 1) * nm + 1), chcent, r.M, csize, lev);
    done += q;
  }
}

void cut_octants(Mat<double> xcol, Vec<int> s, int n, Vec<double> pcent, OffMat<double> csize, int lev, AxisRank r,
                 CutResult& cut) {
  if (lev == 0) {
    csize(r.M, 0) = csize(r.L, 0);
    csize(r.S, 0) = csize(r.L, 0);
  }
  for (int k = 1; k <= 3; ++k) csize(k, lev + 1) = csize(k, lev) * 0.5;
  cut.resize(8);
  for (int& c : cut.nchild) c = 0;
  for (double& c : cut.chcent) c = 0.0;
  Vec<int> nchild = cut.counts();
  Mat<double> chcent = cut.centres();
  const int q = partition(xcol, s, n, 3, pcent(3));
  SPLITCELL(xcol, s, q, pcent, 0, 3, nchild, chcent, 2, csize, lev);
  SPLITCELL(xcol, s.from(q + 1), n - q, pcent, 0, 3, nchild.from(5), columns_from(chcent, 5), 2, csize, lev);
  const double half = csize(3, lev + 1) / 2;
  for (int j = 1; j <= 4; ++j) chcent(3, j) = pcent(3) - half;
  for (int j = 5; j <= 8; ++j) chcent(3, j) = pcent(3) + half;
}

}  // namespace

void CutResult::resize(int n) {
  nsub = n;
  if (static_cast<int>(nchild.size()) < n) {
    nchild.resize(n);
    chcent.resize(3 * static_cast<std::size_t>(n));
    bndl.resize(n);
  }
}

AxisRank rank_edges(double x, double y, double z) {
  if (x > y) {
    if (z < y) return {1, 2, 3};
    return z < x ? AxisRank{1, 3, 2} : AxisRank{3, 1, 2};
  }
  if (x > z) return {2, 1, 3};
  return z < y ? AxisRank{2, 3, 1} : AxisRank{3, 2, 1};
}

CutKind choose_cut(const double e[3], AxisRank r) {
  if (e[r.L - 1] / e[r.M - 1] > cut_ratio) return CutKind::slabs;
  if (e[r.M - 1] / e[r.S - 1] > cut_ratio) return CutKind::grid;
  return CutKind::octants;
}

int partition(Mat<double> xcol, Vec<int> s, int n, int k, double b) {
  int pos = 1;
  for (int j = 1; j <= n; ++j) {
    if (xcol(k, s(j)) <= b) {
      if (j != pos) std::swap(s(pos), s(j));
      ++pos;
    }
  }
  return pos - 1;
}

void cut_at_bounds(Mat<double> xcol, Vec<int> s, int n, int k, Vec<double> b, int K, Vec<int> counts) {
  int done = 0;
  for (int i = 1; i <= K - 1; ++i) {
    assert(i == 1 || b(i - 1) <= b(i));
    const int q = partition(xcol, s.from(done + 1), n - done, k, b(i));
    counts(i) = q;
    done += q;
  }
  counts(K) = n - done;
}

void SPLITCELL(Mat<double> xcol, Vec<int> iseg, int nseg, Vec<double> pcent, int ncut, int mode, Vec<int> nchild,
               Mat<double> chcent, int icoord, OffMat<double> csize, int lev) {
  if (mode == 2) {
    const int m = icoord;
    const double wm = csize(m, lev);
    const double lowm = pcent(m) - wm / 2;
    std::vector<double> bounds(ncut > 1 ? ncut - 1 : 0);
    for (int j = 1; j <= ncut - 1; ++j) bounds[j - 1] = (double(j) / double(ncut)) * wm + lowm;
    cut_at_bounds(xcol, iseg, nseg, m, Vec<double>{bounds.data(), ncut - 1}, ncut, nchild);
    return;
  }
  assert(mode == 3);
  if (nseg <= 0) return;
  const int d = icoord;
  const int q = partition(xcol, iseg, nseg, d, pcent(d));
  const double half = csize(d, lev + 1) / 2;
  if (d == 1) {
    nchild(1) = q;
    nchild(2) = nseg - q;
    chcent(1, 1) = pcent(1) - half;
    chcent(1, 2) = pcent(1) + half;
    return;
  }
  SPLITCELL(xcol, iseg, q, pcent, 0, 3, nchild, chcent, 1, csize, lev);
  SPLITCELL(xcol, iseg.from(q + 1), nseg - q, pcent, 0, 3, nchild.from(3), columns_from(chcent, 3), 1, csize, lev);
  chcent(2, 1) = chcent(2, 2) = pcent(2) - half;
  chcent(2, 3) = chcent(2, 4) = pcent(2) + half;
}

void cut_cell(Mat<double> xcol, Vec<int> s, int n, Vec<double> pcent, OffMat<double> csize, int lev, CutResult& cut) {
  const double e[3] = {csize(1, lev), csize(2, lev), csize(3, lev)};
  const AxisRank r = rank_edges(e[0], e[1], e[2]);
  switch (choose_cut(e, r)) {
    case CutKind::slabs: cut_slabs(xcol, s, n, pcent, csize, lev, r, cut); break;
    case CutKind::grid: cut_grid(xcol, s, n, pcent, csize, lev, r, cut); break;
    case CutKind::octants: cut_octants(xcol, s, n, pcent, csize, lev, r, cut); break;
  }
}

}  // namespace tarnwick
