// Interaction lists of the cells of the tree, and their compact storage.
//
// Every cell of levels 1 .. nlevel has one record of integers:
//   c1 c2 c3 c4 | list 1 (c1) | six direction counts | list 2 (c2, grouped by
//   direction 1..6: +z -z +y -y +x -x) | list 3 (c3) | list 4 (c4)
// List 1: for a leaf, the leaves whose interaction with it is computed
// directly, itself included.  List 2: the well-separated cells of its own
// level and split cells one level coarser, under the side on which they lie.
// List 3: for a leaf, the cells below its near non-leaf neighbours that do
// not touch it.  List 4: the cells whose list 3 holds this cell, ascending.
// The evaluation reads the records by position, so content and order are an
// interface.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "common/arrays.hpp"
#include "common/constants.hpp"
#include "tree/cells.hpp"

namespace tarnwick {

// Geometric tolerance of the list tests of a tree near the origin: 1e-12 as
// a single-precision number.
inline constexpr double list_eps = 9.999999960041972e-13;
static_assert(list_eps == static_cast<double>(1e-12f));

// The tolerance of one tree's list tests: list_eps, or more where the cell
// centres (ccent, cells 1 .. ncell) or edges (csize, levels 0 .. nlevel) are
// so large that their rounding reaches list_eps.  Cells that touch meet in
// the tests as a difference of centres less an edge, exactly zero but for
// that rounding; a tolerance below it takes touching cells for separated
// ones, and one tree must not change its lists with where it lies.
double list_tolerance(Mat<const double> ccent, OffMat<const double> csize, int ncell, int nlevel);

// Read access to one record, wherever it lies (the build's store or the
// pool, which keeps lenlist words per record).  The one reader of the
// layout: every other code goes through it.
struct ListRecord {
  static constexpr int ncounts = 4;  // c1 .. c4
  static constexpr int ndirs = tarnwick::ndirs;  // list-2 directions: +z -z +y -y +x -x
  // The direction opposite to k: 1-2, 3-4, 5-6.
  static constexpr int opposite(int k) { return (k & 1) ? k + 1 : k - 1; }

  const int* w = nullptr;

  int c1() const { return w[0]; }
  int c2() const { return w[1]; }
  int c3() const { return w[2]; }
  int c4() const { return w[3]; }
  int length() const { return ncounts + ndirs + c1() + c2() + c3() + c4(); }
  std::span<const int> list1() const { return {w + ncounts, std::size_t(c1())}; }
  // Number of list-2 cells under direction k (1..6).
  int count(int k) const { return w[ncounts + c1() + k - 1]; }
  std::span<const int> list2() const { return {w + list2_start(), std::size_t(c2())}; }
  std::span<const int> list2(int k) const;
  std::span<const int> list3() const { return {w + list2_start() + c2(), std::size_t(c3())}; }
  std::span<const int> list4() const { return {w + list2_start() + c2() + c3(), std::size_t(c4())}; }

 private:
  int list2_start() const { return ncounts + c1() + ndirs; }
};

// Record of cell c in the pool's layout (lenlist words per record, the first
// record belonging to cell 2), from the list array as one vector or as the
// lenlist x ncell table.
inline ListRecord pool_record(Vec<const int> ilist, int lenlist, int cell) {
  return ListRecord{ilist.p + static_cast<std::ptrdiff_t>(lenlist) * (cell - 2)};
}
inline ListRecord pool_record(Mat<const int> ilist, int cell) {
  return ListRecord{ilist.p + static_cast<std::ptrdiff_t>(ilist.ld) * (cell - 2)};
}

// The records of cells 2 .. ncell back to back, each exactly as long as it
// needs to be; lists have no fixed capacity.
struct ListStore {
  std::vector<int> words;
  std::vector<std::size_t> start{0};  // record of cell c: words[start[c-2] .. start[c-1])

  int nrecord() const { return static_cast<int>(start.size()) - 1; }
  ListRecord record(int cell) const;
  void clear();
};

// Writes the records into the pool's layout: record j (cell j + 1) takes the
// lenlist words dest(lenlist (j-1) + 1 ..), the record first, then zeros.
// dest holds at least lenlist * nrecord words; lenlist is at least the
// longest record.
void copy_lists_to_pool(const ListStore& ilist, int lenlist, Vec<int> dest);

// The tree as the list build reads it, with each cell's children located once.
struct ListTree {
  OffVec<const int> levcel;
  Vec<const int> iparent;
  Vec<const int> nelcel;
  Mat<const double> ccent;
  OffMat<const double> csize;
  int maxl = 0;
  int nlevel = 0;
  int ncell = 0;
  double eps = list_eps;  // list_tolerance of this tree
  Children kids;

  ListTree(OffVec<const int> levcel, Vec<const int> iparent, Vec<const int> nelcel, Mat<const double> ccent,
           OffMat<const double> csize, int maxl, int nlevel, int ncell);
  // The leaf rule, with the cell's own level.
  bool leaf(int c, int lev) const { return is_leaf(nelcel(c), maxl, lev, nlevel); }
};

// The lists of one cell while it is built; the list stage empties them.
struct ListBuffers {
  std::vector<int> list1;
  std::array<std::vector<int>, ndirs> list2;  // by direction 1..6
  std::vector<int> list3;
  void clear();
};

// Lists 1, 2 and 3 of cell g on level lev (1 <= lev <= nlevel), appended to
// out in the order the candidates are met.
void MAKELISTS(int g, int lev, const ListTree& t, ListBuffers& out);

// Continues the descent of leaf g (centre cg, level lev) below cell q of
// level r: children that do not touch g go to list 3, touching leaves to
// list 1, touching non-leaves are descended into before the next child.
void NEARDESC(const double cg[3], int lev, int q, int r, const ListTree& t, ListBuffers& out);

// The list stage: the record of every cell of levels 1 .. nlevel, list 4
// included, into ilist (replacing what it held); lenlist = the longest record,
// 0 when there is none.
void make_lists(const ListTree& t, ListStore& ilist, int& lenlist);

}  // namespace tarnwick
