// Facts about the cells of a tree that every pass relies on: which cells are
// leaves, and where a cell's children are.
#pragma once

#include <cassert>
#include <vector>

#include "common/arrays.hpp"

namespace tarnwick {

// A cell of level lev is a leaf when it holds at most maxl elements or lies
// on the last level (nlevel once the tree is built; maxlev while it grows,
// which is the same cut: a cell above maxlev with more than maxl elements is
// always split).  The root is never treated as a leaf by the callers.
constexpr bool is_leaf(int nelcel, int maxl, int lev, int lastlev) { return nelcel <= maxl || lev == lastlev; }

// The children of every cell, located once: a level's cells are numbered in
// parent order, so the children of a cell are one range
// first(c) .. first(c) + count(c) - 1.
class Children {
 public:
  Children() = default;
  // From the parents of cells 2 .. ncell.
  Children(Vec<const int> iparent, int ncell) : first_(ncell + 1, 0), count_(ncell + 1, 0) {
    for (int c = 2; c <= ncell; ++c) {
      const int p = iparent(c);
      if (count_[p] == 0) first_[p] = c;
      assert(first_[p] + count_[p] == c);  // siblings are numbered one after the other
      ++count_[p];
    }
  }
  int first(int c) const { return first_[c]; }
  int count(int c) const { return count_[c]; }
  int end(int c) const { return first_[c] + count_[c]; }  // one past the last child

 private:
  std::vector<int> first_, count_;
};

}  // namespace tarnwick
