#include "tree/buildtree.hpp"

#include <algorithm>
#include <cassert>

#include "common/constants.hpp"
#include "common/format.hpp"
#include "common/runio.hpp"
#include "tree/cells.hpp"
#include "tree/deepleaf.hpp"
#include "tree/leaftable.hpp"
#include "tree/splitcell.hpp"

namespace tarnwick {
namespace {

// Everything the registration of children writes or checks.
struct TreeOut {
  LeafTable leaves;
  Vec<int> ifirst, nelcel, iparent;
  OffVec<int> levcel;
  Mat<double> ccent;
  int maxcell, maxleaf, maxrwork, maxlev, maxl;
  int& nlevel;
  int& lrwork;
  int& nleaf;
  int& ncell;
  // For the message of a self-block store that overflows because of leaves
  // that the depth limit left larger than maxl: the centroids, the tree
  // order, the root's largest edge, and those leaves' reals and the largest.
  Mat<const double> xcol;
  Vec<const int> ielem;
  double root_edge = 0;
  long long deep_reals = 0;
  int deep_first = 0, deep_n = 0;
};

// Numbers the children of cell c (level l) that received elements, in child
// order, and enters the leaves among them into the leaf table.  Each limit is
// tested right after its count is raised, before anything is written for it.
void register_children(TreeOut& t, int c, int l, CutResult& cut) {
  int first = t.ifirst(c);
  Mat<double> chcent = cut.centres();
  for (int j = 1; j <= cut.nsub; ++j) {
    const int n = cut.nchild[j - 1];
    if (n == 0) continue;
    const int cell = t.levcel(l + 2);
    t.ncell = cell;
    if (cell > t.maxcell) stop("exceed maximum cell number");
    t.ifirst(cell) = first;
    t.nelcel(cell) = n;
    t.iparent(cell) = c;
    for (int k = 1; k <= 3; ++k) t.ccent(k, cell) = chcent(k, j);
    first += n;
    t.nlevel = std::max(t.nlevel, l + 1);
    t.levcel(l + 2) = cell + 1;
    if (is_leaf(n, t.maxl, l + 1, t.maxlev)) {
      t.nleaf += 1;
      if (t.nleaf > t.maxleaf) stop("exceed maximum leaf number");
      const int k = t.nleaf;
      t.leaves.cell(k) = cell;
      t.leaves.block(k) = t.lrwork + 1;
      t.leaves.job(k) = 1;
      // n(n+1) in 64 bits: a leaf too large for 32-bit arithmetic must still
      // trip the limit instead of wrapping around.
      const long long reals = static_cast<long long>(n) * (n + 1);
      const long long total = static_cast<long long>(t.lrwork) + reals;
      if (n > t.maxl) {
        t.deep_reals += reals;
        if (n > t.deep_n) t.deep_first = first - n, t.deep_n = n;
      }
      if (total > t.maxrwork) {
        // The usual remedy, a lower maxl, cannot shrink the leaves that the
        // depth limit made: where they take most of the store, say so.
        if (2 * t.deep_reals > total) {
          stop("exceed rwork's maximum size: " + deep_leaf_text(t.xcol, t.ielem.n, t.ielem, t.deep_first, t.deep_n,
                                                                t.root_edge, t.maxlev, t.maxl));
        }
        stop("exceed rwork's maximum size");
      }
      t.lrwork = static_cast<int>(total);
    }
  }
}

// A model that fits one leaf still needs a leaf: the root is never one, and
// a tree without leaves has no near field, so its product would be zero.
// The root, made a cube of its largest edge as for octants, gets one child
// of the same cube holding every element.  Its list 1 is itself, so each
// product is its self block, the whole matrix, and the leaf-block
// preconditioner solves the equations exactly.
void enclose_in_one_leaf(TreeOut& t, Vec<const double> corner, double side, OffMat<double> csize, CutResult& cut) {
  const double edge = std::max({csize(1, 0), csize(2, 0), csize(3, 0)});
  cut.resize(1);
  cut.nchild[0] = t.nelcel(1);
  for (int k = 1; k <= 3; ++k) {
    t.ccent(k, 1) = corner(k) + side / 2;
    cut.chcent[k - 1] = t.ccent(k, 1);
    csize(k, 0) = edge;
    csize(k, 1) = edge;
  }
  register_children(t, 1, 0, cut);
}

void print_statistics(int nlevel, int nleaf, int ncell) {
  put_both(Order::console_first, free_record({" number of tree levels              =", nlevel}));
  put_both(Order::console_first, free_record({" number of leaves                   =", nleaf}));
  put_both(Order::log_first, free_record({" number of cells                    =", ncell}));
  put_both(Order::console_first, free_record({}));
}

}  // namespace

void BUILDTREE(int nelem, int nnode, Vec<int> iwork, int maxleaf, int maxrwork, Mat<double> xcol,
               Mat<const double> xyz, Vec<int> ielem, OffVec<int> levcel, Vec<int> ifirst, Vec<int> nelcel,
               Vec<int> iparent, int maxcell, Vec<const double> corner, double side, int maxlev, int maxl, int& nlevel, int& lrwork, int& nleaf,
               int& ncell, ListStore& ilist, int& lenlist, OffMat<double> csize, Mat<double> ccent) {
  assert(levcel.lo == 0 && levcel.hi >= std::max(maxlev, 1) + 1);
  assert(csize.jlo == 0 && csize.jhi >= std::max(maxlev, 0));
  // The root is a cell too: without room for it there is no tree.
  if (maxcell < 1) stop("exceed maximum cell number");

  nleaf = 0;
  lrwork = 0;
  nlevel = 1;
  ncell = 1;
  for (int i = 1; i <= nelem; ++i) ielem(i) = i;
  ifirst(1) = 1;
  nelcel(1) = nelem;
  iparent(1) = 1;
  levcel(0) = 1;
  levcel(1) = 2;
  // Without a level loop, level 1 is recorded as empty so that the level
  // table reads the same as for any other tree of the root alone.
  if (maxlev < 1) levcel(2) = 2;

  // The root's edges come from the nodes, its centre from the cube around
  // the collocation points.
  for (int k = 1; k <= 3; ++k) {
    double lo = 0.0, hi = 0.0;
    if (nnode >= 1) lo = hi = xyz(k, 1);
    for (int i = 2; i <= nnode; ++i) {
      lo = std::min(lo, xyz(k, i));
      hi = std::max(hi, xyz(k, i));
    }
    csize(k, 0) = box_margin * (hi - lo);
  }

  const LeafTable leaves{iwork};
  TreeOut out{leaves, ifirst, nelcel, iparent, levcel, ccent, maxcell, maxleaf, maxrwork, maxlev, maxl,
              nlevel, lrwork, nleaf, ncell, Mat<const double>{xcol.p, 3, nelem}, Vec<const int>{ielem.p, nelem},
              std::max({csize(1, 0), csize(2, 0), csize(3, 0)})};
  CutResult cut;
  double pcent_store[3];
  Vec<double> pcent{pcent_store, 3};
  for (int l = 0; l < maxlev; ++l) {
    levcel(l + 2) = levcel(l + 1);
    if (levcel(l + 1) == levcel(l)) break;
    for (int c = levcel(l); c <= levcel(l + 1) - 1; ++c) {
      if (nelcel(c) <= maxl) {
        if (c == 1) enclose_in_one_leaf(out, corner, side, csize, cut);
        continue;
      }
      for (int k = 1; k <= 3; ++k) {
        if (l == 0) {
          pcent(k) = corner(k) + side / 2;
          ccent(k, 1) = pcent(k);
        } else {
          pcent(k) = ccent(k, c);
        }
      }
      cut_cell(xcol, ielem.from(ifirst(c)), nelcel(c), pcent, csize, l, cut);
      register_children(out, c, l, cut);
    }
  }
  leaves.count() = nleaf;

  const ListTree tree(levcel, iparent, nelcel, ccent, csize, maxl, nlevel, ncell);
  make_lists(tree, ilist, lenlist);

  print_statistics(nlevel, nleaf, ncell);
}

}  // namespace tarnwick
