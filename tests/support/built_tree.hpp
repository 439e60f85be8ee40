// A tree built in a test or a benchmark: owns every array BUILDTREE writes,
// sized as the main program sizes them, and builds from a mesh or from raw
// collocation points and nodes (no input file needed).  Header-only so that
// the benchmarks can use it without linking the test support.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/arrays.hpp"
#include "common/constants.hpp"
#include "driver/stages.hpp"
#include "support/meshes.hpp"
#include "support/tree_check.hpp"
#include "tree/buildtree.hpp"
#include "tree/cells.hpp"
#include "tree/leaftable.hpp"
#include "tree/lists.hpp"

namespace tarnwick::testing {

struct TreeLimits {
  int maxl = 20;
  int maxlev = 10;
  int maxcell = 100000;
  int maxleaf = 100000;
  int maxrwork = 100000000;
};

// Collocation points (3 x nelem) and nodes (3 x nnode), column-major.
struct TreeInput {
  std::vector<double> xcol;
  std::vector<double> xyz;
  int nelem() const { return static_cast<int>(xcol.size() / 3); }
  int nnode() const { return static_cast<int>(xyz.size() / 3); }
};

inline TreeInput tree_input(const Mesh& m) {
  TreeInput in;
  for (int i = 1; i <= m.nelem(); ++i) {
    const auto c = centroid(m, i);
    in.xcol.insert(in.xcol.end(), c.begin(), c.end());
  }
  for (const auto& p : m.xyz) in.xyz.insert(in.xyz.end(), p.begin(), p.end());
  return in;
}

struct BuiltTree {
  int nelem = 0, nnode = 0, maxl = 0, maxlev = 0;
  std::vector<double> xcol, xyz, ccent, csize;
  double corner[3] = {0, 0, 0};
  double side = 0;
  std::vector<int> ielem, iwork, levcel, ifirst, nelcel, iparent;
  int nlevel = 0, lrwork = 0, nleaf = 0, ncell = 0, lenlist = 0;
  ListStore ilist;

  int top() const { return std::max(maxlev, 1); }  // last csize column
  Mat<double> xcol_v() { return {xcol.data(), 3, nelem}; }
  OffVec<int> levcel_v() { return {levcel.data(), 0, top() + 1}; }
  OffMat<double> csize_v() { return {csize.data(), 3, 0, top()}; }
  Mat<double> ccent_v() { return {ccent.data(), 3, static_cast<int>(ccent.size() / 3)}; }
  Vec<int> ifirst_v() { return {ifirst.data(), static_cast<int>(ifirst.size())}; }
  Vec<int> nelcel_v() { return {nelcel.data(), static_cast<int>(nelcel.size())}; }
  Vec<int> iparent_v() { return {iparent.data(), static_cast<int>(iparent.size())}; }
  Vec<int> ielem_v() { return {ielem.data(), nelem}; }
  // Level of cell c (0 for the root).
  int level(int c) const {
    int l = 0;
    while (l + 1 <= nlevel && levcel[l + 1] <= c) ++l;
    return l;
  }
  bool is_leaf(int c) const { return c > 1 && tarnwick::is_leaf(nelcel[c - 1], maxl, level(c), nlevel); }
  // The elements of cell c in tree order.
  std::vector<int> elements(int c) const {
    return {ielem.begin() + (ifirst[c - 1] - 1), ielem.begin() + (ifirst[c - 1] - 1 + nelcel[c - 1])};
  }
  TreeRefs refs() {
    return TreeRefs{nelem, ncell, nlevel, maxl, levcel_v(), ifirst_v(), nelcel_v(), iparent_v(), ielem_v()};
  }
  // The arrays as the pool stage reads them.
  TreeView view() const {
    return TreeView{.ielem = ielem, .iwork = iwork, .levcel = levcel, .nelcel = nelcel, .ifirst = ifirst,
                    .iparent = iparent, .ccent = ccent, .csize = csize, .ilist = &ilist, .nlevel = nlevel,
                    .lrwork = lrwork, .nleaf = nleaf, .ncell = ncell, .lenlist = lenlist};
  }
  std::vector<int> pool_lists() const {
    std::vector<int> pool(static_cast<std::size_t>(lenlist) * std::max(ncell - 1, 0));
    copy_lists_to_pool(ilist, lenlist, Vec<int>{pool.data(), static_cast<int>(pool.size())});
    return pool;
  }
};

// The cube around the collocation points, as the model reader forms it.
inline void centroid_cube(const std::vector<double>& xcol, double corner[3], double& side) {
  double lo[3], hi[3], ext = 0;
  for (int k = 0; k < 3; ++k) {
    lo[k] = hi[k] = xcol.empty() ? 0.0 : xcol[k];
    for (std::size_t i = k; i < xcol.size(); i += 3) {
      lo[k] = std::min(lo[k], xcol[i]);
      hi[k] = std::max(hi[k], xcol[i]);
    }
    ext = std::max(ext, hi[k] - lo[k]);
  }
  side = box_margin * ext;
  for (int k = 0; k < 3; ++k) corner[k] = (lo[k] + hi[k] - side) / 2;
}

// Allocates every array at the extents the main program gives them.
inline BuiltTree allocate_tree(TreeInput in, const TreeLimits& lim) {
  BuiltTree t;
  t.nelem = in.nelem();
  t.nnode = in.nnode();
  t.maxl = lim.maxl;
  t.maxlev = lim.maxlev;
  t.xcol = std::move(in.xcol);
  t.xyz = std::move(in.xyz);
  centroid_cube(t.xcol, t.corner, t.side);
  const int maxcell = std::max(lim.maxcell, 0);
  t.ielem.assign(t.nelem, 0);
  // The leaf table of maxleaf leaves less its flag word, as the main program sizes it.
  t.iwork.assign(LeafTable::length(std::max(lim.maxleaf, 0), t.nelem) - 1, 0);
  t.levcel.assign(t.top() + 2, 0);
  t.ifirst.assign(maxcell, 0);
  t.nelcel.assign(maxcell, 0);
  t.iparent.assign(maxcell, 0);
  t.ccent.assign(3 * static_cast<std::size_t>(maxcell), 0.0);
  t.csize.assign(3 * static_cast<std::size_t>(t.top() + 1), 0.0);
  return t;
}

// Runs BUILDTREE on allocated arrays (again, if need be: it starts afresh).
inline void run_buildtree(BuiltTree& t, const TreeLimits& lim) {
  BUILDTREE(t.nelem, t.nnode, Vec<int>{t.iwork.data(), static_cast<int>(t.iwork.size())}, lim.maxleaf, lim.maxrwork,
            t.xcol_v(), Mat<double>{t.xyz.data(), 3, t.nnode}, t.ielem_v(), t.levcel_v(), t.ifirst_v(), t.nelcel_v(),
            t.iparent_v(), lim.maxcell, Vec<double>{t.corner, 3}, t.side, lim.maxlev, lim.maxl, t.nlevel, t.lrwork,
            t.nleaf, t.ncell, t.ilist, t.lenlist, t.csize_v(), t.ccent_v());
}

inline BuiltTree build_tree(TreeInput in, const TreeLimits& lim) {
  BuiltTree t = allocate_tree(std::move(in), lim);
  run_buildtree(t, lim);
  return t;
}

inline BuiltTree build_tree(const Mesh& m, const TreeLimits& lim) { return build_tree(tree_input(m), lim); }

// Sends the console to /dev/null while it lives: the tree statistics are
// printed by every build, and a test or benchmark that builds many trees
// would drown its own output in them.
class QuietConsole {
 public:
  QuietConsole() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietConsole() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  int saved_;
};

inline BuiltTree quiet_build(TreeInput in, const TreeLimits& lim) {
  QuietConsole quiet;
  return build_tree(std::move(in), lim);
}

}  // namespace tarnwick::testing
