/*
 * Checks a built tree's interaction lists without calling the downward pass. served_interactions
 * restates, level by level, the route each list entry takes (direct, M2L or plane wave) and which
 * cell's record holds it. check_coverage then expands every route to all leaf pairs below its two
 * cells and finds the pairs served other than exactly once. Leaves are indexed in cell order, and
 * pair ti*n+si indexes a compressed table (first, by_pair) that paths reads back. Each fault
 * carries flags for level-1 leaves and for non-leaf siblings whose list 2 names the target, which
 * report prints.
 */
#include "support/tree_check.hpp"

#include <algorithm>
#include <sstream>

#include "tree/cells.hpp"
#include "tree/lists.hpp"

namespace tarnwick::testing {
namespace {

// Cells of level l are numbered levcel(l) through levcel(l+1)-1; cells outside every level keep
// level 0.
struct Levels {
  std::vector<int> of;  // level of each cell, by cell number
  explicit Levels(const TreeRefs& t) : of(t.ncell + 1, 0) {
    for (int l = 0; l <= t.nlevel; ++l) {
      for (int c = t.levcel(l); c <= t.levcel(l + 1) - 1; ++c) of[c] = l;
    }
  }
};

// The root, cell 1, is never a leaf.
bool leaf(const TreeRefs& t, const Levels& lv, int c) { return c > 1 && is_leaf(t.nelcel(c), t.maxl, lv.of[c], t.nlevel); }

bool names(std::span<const int> list, int c) { return std::find(list.begin(), list.end(), c) != list.end(); }

// The cost rule of the downward pass, in single precision as it is made
// there.  Restated here on purpose: the check is an independent account of
// the routing, not a call into the code it checks.
bool big_pair(const TreeRefs& t, int a, int b, int p) {
  // With p = 10 and maxl = 30 the limit is 75: a pair of 8 and 10 elements (80) takes M2L, one of
  // 8 and 9 (72) is computed directly.
  const float limit = static_cast<float>(p) * 0.25f * static_cast<float>(t.maxl);
  return static_cast<float>(t.nelcel(a) * t.nelcel(b)) > limit;
}

}  // namespace

const char* route_name(Route r) {
  switch (r) {
    case Route::list1: return "list 1";
    case Route::list3_direct: return "list 3 direct";
    case Route::list3_m2l: return "list 3 M2L";
    case Route::list4_direct: return "list 4 direct";
    case Route::list4_m2l: return "list 4 M2L";
    case Route::wave_same: return "plane wave, same level";
    case Route::wave_child: return "plane wave, child of coarser list cell";
    case Route::wave_finer: return "plane wave, finer target";
  }
  // A value outside the listed routes falls through the switch to "?".
  return "?";
}

std::vector<Interaction> served_interactions(const TreeRefs& t, Vec<const int> ilist, int lenlist,
                                             const ServeRules& rules) {
  const Levels lv(t);
  const Children kids(t.iparent, t.ncell);
  std::vector<Interaction> out;
  for (int l = 1; l <= t.nlevel; ++l) {
    for (int z = t.levcel(l); z <= t.levcel(l + 1) - 1; ++z) {
      const ListRecord r = pool_record(ilist, lenlist, z);
      for (const int j : r.list1()) out.push_back({Route::list1, z, j, z, j, false});
      if (l >= rules.first_list3_level) {
        for (const int w : r.list3()) {
          // A list-3 cell one level finer takes M2L only when big_pair holds; any other list-3
          // entry is direct, with the two cells' roles swapped between the routes.
          if (lv.of[w] == l + 1 && big_pair(t, z, w, rules.p)) {
            out.push_back({Route::list3_m2l, z, w, w, z, true});
          } else {
            out.push_back({Route::list3_direct, z, w, z, w, false});
          }
        }
      }
      if (l >= rules.first_list4_level) {
        for (const int d : r.list4()) {
          // List-4 entries coarser than lowest_list4_entry are dropped without any route.
          if (lv.of[d] < rules.lowest_list4_entry) continue;
          if (lv.of[d] == l - 1 && big_pair(t, z, d, rules.p)) {
            out.push_back({Route::list4_m2l, z, d, d, z, true});
          } else {
            out.push_back({Route::list4_direct, z, d, z, d, false});
          }
        }
      }
    }
    // Plane waves sent by the sources of level l.
    for (int s = t.levcel(l); s <= t.levcel(l + 1) - 1; ++s) {
      const ListRecord rs = pool_record(ilist, lenlist, s);
      for (int k = 1; k <= ListRecord::ndirs; ++k) {
        for (const int tc : rs.list2(k)) {
          // An entry at this level or finer is a same-level wave unless the target's
          // opposite-direction list names the source's parent. A coarser entry is split over those
          // of its children whose opposite list names the source.
          if (tc >= t.levcel(l)) {
            const bool leaf_sibling = t.iparent(tc) == t.iparent(s) && leaf(t, lv, tc);
            // Leaf siblings of the source get no wave unless the rules allow it.
            if (leaf_sibling && !rules.leaf_sibling_waves) continue;
            if (!names(pool_record(ilist, lenlist, tc).list2(ListRecord::opposite(k)), t.iparent(s))) {
              out.push_back({Route::wave_same, s, tc, tc, s, true});
            }
          } else {
            for (int q = kids.first(tc); q < kids.end(tc); ++q) {
              if (names(pool_record(ilist, lenlist, q).list2(ListRecord::opposite(k)), s)) {
                out.push_back({Route::wave_child, s, tc, q, s, true});
              }
            }
          }
        }
      }
    }
    // Finer cells that name a source of level l.
    if (l + 1 <= t.nlevel) {
      // levcel is read up to nlevel+1 here and above, so the level table must reach that far.
      for (int f = t.levcel(l + 1); f <= t.levcel(l + 2) - 1; ++f) {
        for (const int s : pool_record(ilist, lenlist, f).list2()) {
          // Only sources of level l are recorded, so each finer-target wave is listed once, under
          // its source's level.
          if (s >= t.levcel(l) && s < t.levcel(l + 1)) out.push_back({Route::wave_finer, s, f, f, s, true});
        }
      }
    }
  }
  return out;
}

int Coverage::unexplained() const {
  return static_cast<int>(std::count_if(faults.begin(), faults.end(), [](const PairFault& f) { return !f.explained(); }));
}

std::vector<Interaction> Coverage::paths(int target, int source) const {
  const int n = static_cast<int>(leaves.size());
  const int ti = leaf_index.at(target), si = leaf_index.at(source);
  // A cell that is not a leaf has index -1 and yields no paths; at() throws for a cell number
  // beyond ncell.
  if (ti < 0 || si < 0) return {};
  const int pair = ti * n + si;
  return {by_pair.begin() + first[pair], by_pair.begin() + first[pair + 1]};
}

std::string Coverage::report(int max_faults) const {
  std::ostringstream os;
  if (!leaves_partition) os << "the leaves do not cover every tree position exactly once\n";
  os << faults.size() << " leaf pairs not served exactly once, " << unexplained() << " unexplained\n";
  int shown = 0;
  for (const auto& f : faults) {
    // Only the first max_faults faults are listed; the count line above covers all of them.
    if (shown++ == max_faults) break;
    os << "  target " << f.target << " source " << f.source << ": " << f.paths.size() << " paths"
       << (f.level1_leaf ? " [level-1 leaf]" : "") << (f.far_sibling ? " [far non-leaf sibling]" : "") << "\n";
    for (const auto& p : f.paths) {
      os << "    " << route_name(p.route) << " (record of " << p.owner << " names " << p.entry << ")\n";
    }
  }
  return os.str();
}

Coverage check_coverage(const TreeRefs& t, Vec<const int> ilist, int lenlist, const std::vector<Interaction>& served,
                        const ServeRules& rules) {
  const Levels lv(t);
  Coverage cov;
  cov.leaf_index.assign(t.ncell + 1, -1);
  for (int c = 2; c <= t.ncell; ++c) {
    if (leaf(t, lv, c)) {
      cov.leaf_index[c] = static_cast<int>(cov.leaves.size());
      cov.leaves.push_back(c);
    }
  }
  const int n = static_cast<int>(cov.leaves.size());

  std::vector<int> hits(t.nelem + 1, 0);
  for (const int c : cov.leaves) {
    for (int i = t.ifirst(c); i < t.ifirst(c) + t.nelcel(c); ++i) {
      // Positions outside 1..nelem are not counted; any position with other than one hit makes
      // leaves_partition false.
      if (i >= 1 && i <= t.nelem) ++hits[i];
    }
  }
  for (int i = 1; i <= t.nelem; ++i) cov.leaves_partition = cov.leaves_partition && hits[i] == 1;

  // Leaves below each cell (the cell itself when it is a leaf).
  std::vector<std::vector<int>> below(t.ncell + 1);
  for (int i = 0; i < n; ++i) {
    // Each leaf index goes into its own list and every ancestor's up to cell 1, so below[c] holds
    // the leaves under c.
    for (int c = cov.leaves[i];; c = t.iparent(c)) {
      below[c].push_back(i);
      if (c == 1) break;
    }
  }

  // Two passes over the same expansion: count per pair, then place.
  auto each_pair = [&](auto&& visit) {
    for (std::size_t k = 0; k < served.size(); ++k) {
      const Interaction& x = served[k];
      for (const int ti : below[x.target]) {
        // Local routes skip target leaves coarser than first_eval_level.
        if (x.local && lv.of[cov.leaves[ti]] < rules.first_eval_level) continue;
        for (const int si : below[x.source]) visit(ti * n + si, k);
      }
    }
  };
  // first holds n*n+1 offsets: the first pass counts into first[pair+1], the prefix sum turns
  // counts into starts, and the second pass places routes in served order. Counts 0, 2, 1 become
  // offsets 0, 0, 2, 3.
  cov.first.assign(static_cast<std::size_t>(n) * n + 1, 0);
  each_pair([&](int pair, std::size_t) { ++cov.first[pair + 1]; });
  for (std::size_t p = 1; p < cov.first.size(); ++p) cov.first[p] += cov.first[p - 1];
  cov.by_pair.resize(cov.first.back());
  // fill starts at each pair's offset and advances as that pair's routes are placed.
  std::vector<int> fill(cov.first.begin(), cov.first.end() - 1);
  each_pair([&](int pair, std::size_t k) { cov.by_pair[fill[pair]++] = served[k]; });

  for (int ti = 0; ti < n; ++ti) {
    for (int si = 0; si < n; ++si) {
      const int pair = ti * n + si;
      // A pair with exactly one route passes; none or several make a fault.
      if (cov.first[pair + 1] - cov.first[pair] == 1) continue;
      PairFault f;
      f.target = cov.leaves[ti];
      f.source = cov.leaves[si];
      f.paths.assign(cov.by_pair.begin() + cov.first[pair], cov.by_pair.begin() + cov.first[pair + 1]);
      // Set only when the tree has two levels or more and either leaf sits at level 1.
      f.level1_leaf = t.nlevel >= 2 && (lv.of[f.target] == 1 || lv.of[f.source] == 1);
      const int parent = t.iparent(f.target);
      // The scan stops at the first non-leaf sibling of the target that holds the source leaf
      // below it and names the target in its list 2.
      for (int sib = 2; sib <= t.ncell && !f.far_sibling; ++sib) {
        if (sib == f.target || t.iparent(sib) != parent || leaf(t, lv, sib)) continue;
        const bool holds_source = std::find(below[sib].begin(), below[sib].end(), si) != below[sib].end();
        f.far_sibling = holds_source && names(pool_record(ilist, lenlist, sib).list2(), f.target);
      }
      cov.faults.push_back(std::move(f));
    }
  }
  return cov;
}

Coverage check_coverage(const TreeRefs& t, Vec<const int> ilist, int lenlist, const ServeRules& rules) {
  // Computes the routes from the same lists and rules, then checks them.
  return check_coverage(t, ilist, lenlist, served_interactions(t, ilist, lenlist, rules), rules);
}

}  // namespace tarnwick::testing
