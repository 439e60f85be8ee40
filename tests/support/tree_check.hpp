// Accounting of a tree's interaction lists: which ways of the fast multipole
// evaluation make the elements of one leaf act on the collocation points of
// another.  Every interaction the evaluation performs is cell to cell (the
// whole element stretch of a source cell acts on the whole stretch of a
// target cell, directly or through the target's local expansion), so a pair
// of elements is served exactly as often as the pair of their leaves.
//
// The routes follow the downward pass:
//   - list 1 of a leaf: direct, on every level;
//   - list 3 of a cell (from first_list3_level on): for a cell W one level
//     finer and a large pair, the cell's moments go into W's local expansion;
//     otherwise W's elements act directly on the cell;
//   - list 4 of a cell (from first_list4_level on), entries found from level
//     lowest_list4_entry on: the same two choices the other way round;
//   - list 2 by plane waves: a same-level target (skipped when it names the
//     source's parent under the opposite side, and, unless
//     leaf_sibling_waves, when it is a leaf sibling of the source), the
//     children of a coarser listed cell that name the source, and finer
//     cells that name the source;
//   - a local expansion reaches every leaf below its cell and is evaluated at
//     leaves from first_eval_level on.
// The default rules are the routing the program uses, under which every pair
// of leaves is served exactly once.  The rules are parameters so that a
// change of the evaluation can be checked against its own counterpart, and
// so that the earlier routing (ServeRules::before_exactly_once) can show the
// faults that made it change.
#pragma once

#include <string>
#include <vector>

#include "common/arrays.hpp"

namespace tarnwick::testing {

struct TreeRefs {
  int nelem = 0, ncell = 0, nlevel = 0, maxl = 0;
  OffVec<const int> levcel;
  Vec<const int> ifirst, nelcel, iparent, ielem;
};

enum class Route { list1, list3_direct, list3_m2l, list4_direct, list4_m2l, wave_same, wave_child, wave_finer };
const char* route_name(Route r);

struct ServeRules {
  int p = 10;  // expansion order of the cost rule that picks M2L for lists 3 and 4
  int first_list3_level = 1;
  int first_list4_level = 2;
  int lowest_list4_entry = 1;
  int first_eval_level = 1;
  // Whether a split cell's plane waves reach a leaf sibling named in its
  // list 2 (which also takes the sibling's children through its list 3).
  bool leaf_sibling_waves = false;

  // The routing before every pair was served exactly once: lists 3 and 4
  // and the evaluation left level 1 out, and plane waves reached leaf
  // siblings too.  It misses the pairs of a leaf on level 1 of a deeper tree
  // and serves some pairs of a far non-leaf sibling twice.
  static ServeRules before_exactly_once(int p = 10) {
    return {.p = p, .first_list3_level = 2, .first_list4_level = 3, .lowest_list4_entry = 2, .first_eval_level = 2,
            .leaf_sibling_waves = true};
  }
};

// One interaction: the elements below `source` act on the points below
// `target`, directly or through target's local expansion.  `owner` is the
// cell whose record names `entry` and so causes it.
struct Interaction {
  Route route;
  int owner, entry;
  int target, source;
  bool local;
};

// Every interaction the evaluation performs for these lists, read from the
// pool's layout (lenlist words per record, record j for cell j + 1).
std::vector<Interaction> served_interactions(const TreeRefs& t, Vec<const int> ilist, int lenlist,
                                             const ServeRules& rules);

struct PairFault {
  int target, source;                // leaf cells
  std::vector<Interaction> paths;    // all that serve the pair (none, or two or more)
  bool level1_leaf = false;          // one of the two is a leaf on level 1 of a tree of two or more levels
  bool far_sibling = false;          // target is named in list 2 of a non-leaf sibling that holds the source
  bool explained() const { return level1_leaf || far_sibling; }
};

struct Coverage {
  std::vector<int> leaves;      // leaf cells, ascending
  bool leaves_partition = true; // the leaves' stretches cover every tree position once
  std::vector<PairFault> faults;

  int unexplained() const;
  // The interactions that serve (target leaf, source leaf).
  std::vector<Interaction> paths(int target, int source) const;
  std::string report(int max_faults = 20) const;

  // Interactions serving each pair, grouped by pair index t * nleaf + s
  // (t, s indices into `leaves`).
  std::vector<int> first;
  std::vector<Interaction> by_pair;
  std::vector<int> leaf_index;  // cell -> index into leaves, or -1
};

Coverage check_coverage(const TreeRefs& t, Vec<const int> ilist, int lenlist, const std::vector<Interaction>& served,
                        const ServeRules& rules = {});
Coverage check_coverage(const TreeRefs& t, Vec<const int> ilist, int lenlist, const ServeRules& rules = {});

}  // namespace tarnwick::testing
