#include "tree/lists.hpp"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>

namespace tarnwick {
namespace {

double distance(const double a[3], const double b[3]) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double diagonal(OffMat<const double> csize, int lev) {
  const double ex = csize(1, lev), ey = csize(2, lev), ez = csize(3, lev);
  return std::sqrt(ex * ex + ey * ey + ez * ez);
}

void centre(const ListTree& t, int c, double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = t.ccent(k + 1, c);
}

// Side (1..6) on which the other cell lies, d = centre of the list's owner
// minus centre of the other, e the edges the separation is measured with; z
// decides before y before x.  0 when no side is clear (rounding on a cell
// boundary): the cell then joins no list 2.
int direction(const double d[3], const double e[3], double eps) {
  if (d[2] + e[2] < -eps) return 1;
  if (d[2] - e[2] > eps) return 2;
  if (d[1] + e[1] < -eps) return 3;
  if (d[1] - e[1] > eps) return 4;
  if (d[0] + e[0] < -eps) return 5;
  if (d[0] - e[0] > eps) return 6;
  return 0;
}

void add_list2(const ListTree& t, ListBuffers& out, const double d[3], const double e[3], int cell) {
  const int k = direction(d, e, t.eps);
  if (k != 0) out.list2[k - 1].push_back(cell);
}

// Cell d of level ld touches g (centre cg, level lev) when their boxes
// overlap or meet on every axis.
bool touches(const ListTree& t, const double cg[3], int lev, int d, int ld) {
  for (int k = 1; k <= 3; ++k) {
    if (!(std::abs(cg[k - 1] - t.ccent(k, d)) - (t.csize(k, lev) + t.csize(k, ld)) / 2 < t.eps)) return false;
  }
  return true;
}

// Child s of level lev, seen from cell g: far ones go to list 2 under their
// side; near ones matter only to a leaf g, which takes leaves directly and
// descends into the others.
void near_child(const ListTree& t, const double cg[3], const double eg[3], double dg, bool leafg, int lev, int s,
                ListBuffers& out) {
  double cs[3];
  centre(t, s, cs);
  if (distance(cg, cs) - dg > t.eps) {
    const double d[3] = {cg[0] - cs[0], cg[1] - cs[1], cg[2] - cs[2]};
    add_list2(t, out, d, eg, s);
  } else if (leafg) {
    if (t.leaf(s, lev)) {
      out.list1.push_back(s);
    } else {
      NEARDESC(cg, lev, s, lev, t, out);
    }
  }
}

}  // namespace

std::span<const int> ListRecord::list2(int k) const {
  int before = 0;
  for (int j = 1; j < k; ++j) before += count(j);
  return {w + list2_start() + before, std::size_t(count(k))};
}

ListRecord ListStore::record(int cell) const {
  assert(2 <= cell && cell - 1 <= nrecord());
  return ListRecord{words.data() + start[cell - 2]};
}

void ListStore::clear() {
  words.clear();
  start.assign(1, 0);
}

void copy_lists_to_pool(const ListStore& ilist, int lenlist, Vec<int> dest) {
  const int nrec = ilist.nrecord();
  assert(static_cast<long long>(lenlist) * nrec <= dest.n);
  for (int j = 1; j <= nrec; ++j) {
    const std::size_t from = ilist.start[j - 1], to = ilist.start[j];
    assert(to - from <= static_cast<std::size_t>(lenlist));
    int* rec = dest.p + static_cast<std::ptrdiff_t>(lenlist) * (j - 1);
    std::copy(ilist.words.begin() + from, ilist.words.begin() + to, rec);
    std::fill(rec + (to - from), rec + lenlist, 0);
  }
}

// A centre is its parent's centre moved by a fraction of an edge: a few
// roundings per level, each up to u M with u = 2^-53 and M the largest
// coordinate or edge of the tree, so a centre of level l is off by up to
// about 3 l u M and the difference of two by twice that; the edges, halved
// or divided from the root's, are off by a few u M at most, and a distance
// adds the factor sqrt(3) of its three axes.  16 (nlevel + 1) u M holds all
// of it with room to spare (the largest value a test of touching cells has
// been seen to reach is about 5 u M, on trees of five and six levels moved
// by 4096 to 1e6) and is still about 1e-13 of M, far below the edge of any
// cell that splits a model.  Near the origin it stays below list_eps, which
// then holds as before.
double list_tolerance(Mat<const double> ccent, OffMat<const double> csize, int ncell, int nlevel) {
  double m = 0;
  for (int c = 1; c <= ncell; ++c) {
    for (int k = 1; k <= 3; ++k) m = std::max(m, std::abs(ccent(k, c)));
  }
  for (int l = 0; l <= nlevel; ++l) {
    for (int k = 1; k <= 3; ++k) m = std::max(m, std::abs(csize(k, l)));
  }
  return std::max(list_eps, 8.0 * (nlevel + 1) * DBL_EPSILON * m);
}

ListTree::ListTree(OffVec<const int> levcel_, Vec<const int> iparent_, Vec<const int> nelcel_,
                   Mat<const double> ccent_, OffMat<const double> csize_, int maxl_, int nlevel_, int ncell_)
    : levcel(levcel_), iparent(iparent_), nelcel(nelcel_), ccent(ccent_), csize(csize_), maxl(maxl_),
      nlevel(nlevel_), ncell(ncell_), eps(list_tolerance(ccent_, csize_, ncell_, nlevel_)), kids(iparent_, ncell_) {}

void ListBuffers::clear() {
  list1.clear();
  for (auto& d : list2) d.clear();
  list3.clear();
}

void MAKELISTS(int g, int lev, const ListTree& t, ListBuffers& out) {
  const int p = t.iparent(g);
  const bool leafg = t.leaf(g, lev);
  const double ep[3] = {t.csize(1, lev - 1), t.csize(2, lev - 1), t.csize(3, lev - 1)};
  const double eg[3] = {t.csize(1, lev), t.csize(2, lev), t.csize(3, lev)};
  const double dp = diagonal(t.csize, lev - 1);
  const double dg = diagonal(t.csize, lev);
  double cg[3], cp[3], cv[3];
  centre(t, g, cg);
  centre(t, p, cp);

  // Candidates: the cells of the parent's level near the parent.
  for (int v = t.levcel(lev - 1); v <= t.levcel(lev) - 1; ++v) {
    centre(t, v, cv);
    const double dpv = distance(cp, cv);
    if (!(dpv - dp <= t.eps)) continue;
    if (dpv < t.eps) {
      // The parent itself: g's siblings.  A leaf takes its leaf siblings
      // into list 1 however far they are.
      for (int s = t.kids.first(v); s < t.kids.end(v); ++s) {
        if (!leafg) {
          near_child(t, cg, eg, dg, false, lev, s, out);
        } else if (t.leaf(s, lev)) {
          out.list1.push_back(s);
        } else {
          NEARDESC(cg, lev, s, lev, t, out);
        }
      }
      continue;
    }
    const double d[3] = {cg[0] - cv[0], cg[1] - cv[1], cg[2] - cv[2]};
    bool far = false;
    for (int k = 0; k < 3; ++k) far = far || std::abs(d[k]) - ep[k] > t.eps;
    if (far) {
      // Measured with the parent level's edges v is already separated from
      // g: a split v is served as a whole, an unsplit one not at all here.
      if (t.nelcel(v) > t.maxl) add_list2(t, out, d, ep, v);
      continue;
    }
    for (int s = t.kids.first(v); s < t.kids.end(v); ++s) near_child(t, cg, eg, dg, leafg, lev, s, out);
  }

  if (!leafg) return;
  // Coarser leaves that touch g.
  for (int l = 1; l <= lev - 1; ++l) {
    for (int q = t.levcel(l); q <= t.levcel(l + 1) - 1; ++q) {
      if (touches(t, cg, lev, q, l) && t.leaf(q, l)) out.list1.push_back(q);
    }
  }
}

void NEARDESC(const double cg[3], int lev, int q, int r, const ListTree& t, ListBuffers& out) {
  for (int i = t.kids.first(q); i < t.kids.end(q); ++i) {
    if (!touches(t, cg, lev, i, r + 1)) {
      out.list3.push_back(i);
    } else if (t.leaf(i, r + 1)) {
      out.list1.push_back(i);
    } else {
      NEARDESC(cg, lev, i, r + 1, t, out);
    }
  }
}

void make_lists(const ListTree& t, ListStore& ilist, int& lenlist) {
  ilist.clear();
  lenlist = 0;
  ListBuffers buf;
  // List 4 of a cell is complete by the time its own record is written: the
  // cells that name it in list 3 lie on coarser levels and so come earlier.
  std::vector<std::vector<int>> list4(t.ncell + 1);
  for (int lev = 1; lev <= t.nlevel; ++lev) {
    for (int c = t.levcel(lev); c <= t.levcel(lev + 1) - 1; ++c) {
      buf.clear();
      MAKELISTS(c, lev, t, buf);
      int c2 = 0;
      for (const auto& d : buf.list2) c2 += static_cast<int>(d.size());
      std::vector<int>& l4 = list4[c];
      auto& w = ilist.words;
      w.push_back(static_cast<int>(buf.list1.size()));
      w.push_back(c2);
      w.push_back(static_cast<int>(buf.list3.size()));
      w.push_back(static_cast<int>(l4.size()));
      w.insert(w.end(), buf.list1.begin(), buf.list1.end());
      for (const auto& d : buf.list2) w.push_back(static_cast<int>(d.size()));
      for (const auto& d : buf.list2) w.insert(w.end(), d.begin(), d.end());
      w.insert(w.end(), buf.list3.begin(), buf.list3.end());
      w.insert(w.end(), l4.begin(), l4.end());
      std::vector<int>().swap(l4);
      for (const int e : buf.list3) {
        assert(e > c);
        list4[e].push_back(c);
      }
      const std::size_t len = w.size() - ilist.start.back();
      ilist.start.push_back(w.size());
      lenlist = std::max(lenlist, static_cast<int>(len));
    }
  }
}

}  // namespace tarnwick
