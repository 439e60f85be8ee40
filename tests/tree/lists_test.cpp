#include "tree/lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/built_tree.hpp"
#include "support/meshes.hpp"
#include "support/tree_check.hpp"

namespace tarnwick::testing {
namespace {

using P3 = std::array<double, 3>;

P3 centre(const BuiltTree& t, int c) { return {t.ccent[3 * (c - 1)], t.ccent[3 * (c - 1) + 1], t.ccent[3 * (c - 1) + 2]}; }
P3 edges(const BuiltTree& t, int l) { return {t.csize[3 * l], t.csize[3 * l + 1], t.csize[3 * l + 2]}; }

// Boxes of two cells overlap or meet, with a margin far above rounding and
// far below any cell edge of the test models.
bool boxes_meet(const BuiltTree& t, int a, int b) {
  const P3 ca = centre(t, a), cb = centre(t, b), ea = edges(t, t.level(a)), eb = edges(t, t.level(b));
  for (int k = 0; k < 3; ++k) {
    if (std::abs(ca[k] - cb[k]) > (ea[k] + eb[k]) / 2 + 1e-9) return false;
  }
  return true;
}

// The properties the evaluation relies on, for every record of a tree.
void check_invariants(BuiltTree& t) {
  ASSERT_EQ(t.ilist.nrecord(), t.ncell - 1);
  int longest = 0;
  for (int g = 2; g <= t.ncell; ++g) {
    SCOPED_TRACE(::testing::Message() << "cell " << g);
    const ListRecord r = t.ilist.record(g);
    const int lev = t.level(g);
    longest = std::max(longest, r.length());
    int sum = 0;
    for (int k = 1; k <= ListRecord::ndirs; ++k) sum += r.count(k);
    EXPECT_EQ(sum, r.c2());

    // List 1: leaves, each once, the cell itself among them; only leaves
    // have lists 1 and 3.
    const auto l1 = r.list1();
    EXPECT_EQ(std::set<int>(l1.begin(), l1.end()).size(), l1.size());
    for (const int x : l1) EXPECT_TRUE(t.is_leaf(x)) << x;
    if (t.is_leaf(g)) {
      EXPECT_NE(std::find(l1.begin(), l1.end(), g), l1.end());
      for (const int x : l1) EXPECT_TRUE(boxes_meet(t, g, x) || t.iparent[x - 1] == t.iparent[g - 1]) << x;
    } else {
      EXPECT_EQ(r.c1(), 0);
      EXPECT_EQ(r.c3(), 0);
    }

    // List 2: own level or one coarser (then a split cell), on the side its
    // direction names, clear of the cell.
    for (int k = 1; k <= ListRecord::ndirs; ++k) {
      for (const int x : r.list2(k)) {
        const int lx = t.level(x);
        EXPECT_TRUE(lx == lev || (lx == lev - 1 && !t.is_leaf(x))) << x;
        EXPECT_FALSE(boxes_meet(t, g, x)) << x;
        const int axis = 2 - (k - 1) / 2;  // z, y, x
        const double off = centre(t, x)[axis] - centre(t, g)[axis];
        EXPECT_GT(k % 2 == 1 ? off : -off, 0.0) << "entry " << x << " direction " << k;
        // When both name each other, they name opposite sides.
        const ListRecord rx = t.ilist.record(x);
        for (int kx = 1; kx <= ListRecord::ndirs; ++kx) {
          const auto back = rx.list2(kx);
          if (std::find(back.begin(), back.end(), g) != back.end()) {
            EXPECT_EQ(kx, ListRecord::opposite(k)) << x;
          }
        }
      }
    }

    // List 3: finer cells below the near neighbours that do not touch the leaf.
    const auto l3 = r.list3();
    EXPECT_EQ(std::set<int>(l3.begin(), l3.end()).size(), l3.size());
    for (const int x : l3) {
      EXPECT_GT(t.level(x), lev) << x;
      EXPECT_FALSE(boxes_meet(t, g, x)) << x;
    }

    // List 4: exactly the cells whose list 3 names this one, ascending.
    std::vector<int> dual;
    for (int c = 2; c <= t.ncell; ++c) {
      const auto o3 = t.ilist.record(c).list3();
      dual.insert(dual.end(), std::count(o3.begin(), o3.end(), g), c);
    }
    const auto l4 = r.list4();
    EXPECT_EQ(std::vector<int>(l4.begin(), l4.end()), dual);
  }
  EXPECT_EQ(t.lenlist, longest);

  // The pool's layout: lenlist words per record, the record, then zeros.
  const std::vector<int> pool = t.pool_lists();
  for (int g = 2; g <= t.ncell; ++g) {
    const ListRecord r = t.ilist.record(g);
    const int* w = pool.data() + static_cast<std::ptrdiff_t>(t.lenlist) * (g - 2);
    EXPECT_TRUE(std::equal(r.w, r.w + r.length(), w)) << g;
    EXPECT_TRUE(std::all_of(w + r.length(), w + t.lenlist, [](int v) { return v == 0; })) << g;
  }
}

TreeInput cloud(int n, unsigned seed, P3 scale) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  TreeInput in;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) in.xcol.push_back(scale[k] * u(gen));
  }
  in.xyz = in.xcol;
  return in;
}

// Two dense clusters joined by a sparse bridge along x: the root is cut into
// slabs, the bridge slabs are leaves on level 1, the end slabs are split.
TreeInput dumbbell() {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  TreeInput in;
  for (int i = 0; i < 500; ++i) {
    const double x = i < 20 ? 4.0 * u(gen) : (i % 2 ? 4.5 : -4.5) + 0.5 * u(gen);
    in.xcol.insert(in.xcol.end(), {x, 0.5 * u(gen), 0.5 * u(gen)});
  }
  in.xyz = in.xcol;
  return in;
}

struct Model {
  const char* name;
  TreeInput input;
  TreeLimits limits;
};

std::vector<Model> models() {
  Mesh ell = icosphere(3);
  scale(ell, 1.0, 0.7, 0.55);
  Mesh rod = icosphere(3);
  scale(rod, 3.0, 1.0, 1.0);
  return {
      {"sphere", tree_input(icosphere(3)), {.maxl = 8, .maxlev = 10}},
      {"ellipsoid", tree_input(ell), {.maxl = 12, .maxlev = 10}},
      {"cube", tree_input(box(1, 1, 1, 6)), {.maxl = 5, .maxlev = 10}},
      {"rod in slabs", tree_input(rod), {.maxl = 10, .maxlev = 10}},
      {"long box in slabs", tree_input(box(4, 1, 1, 3)), {.maxl = 6, .maxlev = 10}},
      {"plate in a grid", tree_input(box(3, 2, 0.3, 4)), {.maxl = 8, .maxlev = 10}},
      {"dumbbell", dumbbell(), {.maxl = 10, .maxlev = 10}},
      {"cloud", cloud(600, 7, {1, 1, 1}), {.maxl = 5, .maxlev = 10}},
      {"shallow cloud", cloud(400, 11, {1, 0.9, 0.8}), {.maxl = 4, .maxlev = 3}},
  };
}

bool has_level1_leaf(const BuiltTree& t) {
  bool any = false;
  for (int c = t.levcel[1]; c < t.levcel[2]; ++c) any = any || t.is_leaf(c);
  return any && t.nlevel >= 2;
}

TEST(Lists, InvariantsOnGeneratedModels) {
  for (auto& m : models()) {
    SCOPED_TRACE(m.name);
    BuiltTree t = quiet_build(m.input, m.limits);
    EXPECT_GE(t.nlevel, 2);
    check_invariants(t);
  }
}

// Every pair of leaves is served exactly once by the routes of the
// evaluation, whichever way the cost rule picks for lists 3 and 4.
TEST(Lists, EveryPairIsServedOnce) {
  for (auto& m : models()) {
    SCOPED_TRACE(m.name);
    BuiltTree t = quiet_build(m.input, m.limits);
    const std::vector<int> pool = t.pool_lists();
    const Vec<const int> ilist{pool.data(), static_cast<int>(pool.size())};
    const Coverage cov = check_coverage(t.refs(), ilist, t.lenlist);
    EXPECT_TRUE(cov.leaves_partition);
    EXPECT_TRUE(cov.faults.empty()) << cov.report();
    const Coverage direct = check_coverage(t.refs(), ilist, t.lenlist, ServeRules{.p = 1000000});
    EXPECT_TRUE(direct.faults.empty()) << direct.report();
  }
}

// Why the routing changed: the earlier routes leave out the pairs of a leaf
// on level 1 in a deeper tree, which the check flags, on exactly the models
// that have such a leaf.
TEST(Lists, EarlierRoutingMissesLevelOneLeaves) {
  int flagged_models = 0;
  for (auto& m : models()) {
    SCOPED_TRACE(m.name);
    BuiltTree t = quiet_build(m.input, m.limits);
    const std::vector<int> pool = t.pool_lists();
    const Vec<const int> ilist{pool.data(), static_cast<int>(pool.size())};
    const Coverage cov = check_coverage(t.refs(), ilist, t.lenlist, ServeRules::before_exactly_once());
    EXPECT_TRUE(cov.leaves_partition);
    EXPECT_EQ(cov.unexplained(), 0) << cov.report();
    EXPECT_EQ(!cov.faults.empty(), has_level1_leaf(t)) << cov.report();
    flagged_models += !cov.faults.empty();
    // Both choices of the cost rule serve the same pairs.
    const Coverage direct = check_coverage(t.refs(), ilist, t.lenlist, ServeRules::before_exactly_once(1000000));
    EXPECT_EQ(direct.faults.size(), cov.faults.size());
    EXPECT_EQ(direct.unexplained(), 0);
  }
  EXPECT_GT(flagged_models, 0);
}

// The check itself: a list 1 that names one leaf twice and leaves another
// out gives two pairs that no open point explains.
TEST(Lists, CoverageCatchesAWrongEntry) {
  BuiltTree t = quiet_build(tree_input(icosphere(3)), {.maxl = 8, .maxlev = 10});
  std::vector<int> pool = t.pool_lists();
  const int g = t.levcel[t.nlevel];  // a leaf on the deepest level
  int* l1 = pool.data() + static_cast<std::ptrdiff_t>(t.lenlist) * (g - 2) + 4;
  ASSERT_GE(pool[static_cast<std::ptrdiff_t>(t.lenlist) * (g - 2)], 2);
  const int lost = l1[0] == g ? l1[1] : l1[0];
  (l1[0] == g ? l1[1] : l1[0]) = g;
  const Coverage cov =
      check_coverage(t.refs(), Vec<const int>{pool.data(), static_cast<int>(pool.size())}, t.lenlist);
  ASSERT_EQ(cov.unexplained(), 2) << cov.report();
  EXPECT_EQ(cov.faults[0].target, g);
  EXPECT_EQ(cov.paths(g, g).size(), 2u);
  EXPECT_EQ(cov.paths(g, lost).size(), 0u);
}

// With the level-1 routes switched on (lists 3 and 4 on level 1, local
// expansions evaluated on level 1) but plane waves still reaching leaf
// siblings, the far non-leaf siblings of a level-1 leaf serve its pairs
// twice: the check names them.  (This is why the program sends no wave to a
// leaf sibling.)
TEST(Lists, FarSiblingsAreFlaggedWhenLevelOneIsServed) {
  BuiltTree t = quiet_build(dumbbell(), {.maxl = 10, .maxlev = 10});
  ASSERT_TRUE(has_level1_leaf(t));
  std::vector<int> pool = t.pool_lists();
  const ServeRules all{.first_list3_level = 1, .first_list4_level = 1, .lowest_list4_entry = 1, .first_eval_level = 1,
                       .leaf_sibling_waves = true};
  const Coverage cov =
      check_coverage(t.refs(), Vec<const int>{pool.data(), static_cast<int>(pool.size())}, t.lenlist, all);
  ASSERT_FALSE(cov.faults.empty());
  for (const auto& f : cov.faults) {
    EXPECT_TRUE(f.far_sibling) << cov.report();
    EXPECT_EQ(f.paths.size(), 2u);
  }
}

// One level: every cell a leaf, every list 1 the whole level, nothing else.
TEST(Lists, SingleLevel) {
  BuiltTree t = quiet_build(tree_input(icosphere(2)), {.maxl = 10, .maxlev = 1});
  ASSERT_EQ(t.ncell, 9);
  const std::vector<int> all = {2, 3, 4, 5, 6, 7, 8, 9};
  for (int g = 2; g <= 9; ++g) {
    const ListRecord r = t.ilist.record(g);
    EXPECT_EQ(std::vector<int>(r.list1().begin(), r.list1().end()), all);
    EXPECT_EQ(r.c2() + r.c3() + r.c4(), 0);
  }
  EXPECT_EQ(t.lenlist, 18);
}

// A cube's eight octants are all near one another: split ones have nothing
// in lists 1 to 3 on level 1.
TEST(Lists, SplitOctantsOfACubeHaveEmptyLists) {
  BuiltTree t = quiet_build(tree_input(box(1, 1, 1, 4)), {.maxl = 10, .maxlev = 10});
  for (int g = t.levcel[1]; g < t.levcel[2]; ++g) {
    ASSERT_FALSE(t.is_leaf(g));
    const ListRecord r = t.ilist.record(g);
    EXPECT_EQ(r.c1() + r.c2() + r.c3(), 0) << g;
  }
}

std::vector<int> words(const ListRecord& r) { return {r.w, r.w + r.length()}; }

// Octants of [-1, 1]^3: a crowded one at -x, -y, -z (cell 2, split into
// cells 10 to 17, all leaves), one point in each other octant (cells 3 to 9,
// leaves).  A leaf takes its leaf siblings into list 1 however far they are
// and descends into the split one: the children that touch it join list 1,
// the others list 3, and those name it in list 4.  Seen from a child in the
// far corner, the unsplit octants lie apart by the parent level's edges and
// enter none of its lists.
TEST(Lists, LeafNextToASplitCell) {
  std::vector<P3> c = {{-1, -1, -1}, {1, 1, 1}};
  for (int o = 1; o < 8; ++o) c.push_back({o & 1 ? 0.5 : -0.5, o & 2 ? 0.5 : -0.5, o & 4 ? 0.5 : -0.5});
  for (int o = 0; o < 8; ++o) {
    for (const double f : {0.3, 0.7}) {
      c.push_back({-0.5 + (o & 1 ? f : -f) / 2, -0.5 + (o & 2 ? f : -f) / 2, -0.5 + (o & 4 ? f : -f) / 2});
    }
  }
  TreeInput in;
  for (const auto& p : c) in.xcol.insert(in.xcol.end(), p.begin(), p.end());
  in.xyz = {-1, -1, -1, 1, 1, 1};
  BuiltTree t = quiet_build(in, {.maxl = 3, .maxlev = 10});
  ASSERT_EQ(t.ncell, 17);
  ASSERT_EQ(t.nlevel, 2);
  // Octant 2 (+x): the children of cell 2 in its upper x half touch it.
  EXPECT_EQ(words(t.ilist.record(3)),
            (std::vector<int>{11, 0, 4, 0, 11, 13, 15, 17, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 10, 12, 14, 16}));
  // Octant 8 (+x, +y, +z) touches only the child in the same corner.
  EXPECT_EQ(words(t.ilist.record(9)), (std::vector<int>{8, 0, 7, 0, 17, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 10,
                                                        11, 12, 13, 14, 15, 16}));
  // The child in the far corner: its siblings, and the seven leaves whose
  // list 3 names it.
  EXPECT_EQ(words(t.ilist.record(10)), (std::vector<int>{8, 0, 0, 7, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 0, 0,
                                                         0, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(t.lenlist, 25);
}

// A split cell near the parent but far from the cell on one axis (by the
// parent level's edges) is one list-2 entry under the side found with those
// edges; its children are not listed.
TEST(Lists, FarSplitNeighbourIsOneEntry) {
  BuiltTree t = quiet_build(tree_input(box(1, 1, 1, 6)), {.maxl = 8, .maxlev = 10});
  ASSERT_GE(t.nlevel, 2);
  int seen = 0;
  for (int g = t.levcel[2]; g < t.levcel[3]; ++g) {
    const ListRecord r = t.ilist.record(g);
    for (int k = 1; k <= ListRecord::ndirs; ++k) {
      for (const int v : r.list2(k)) {
        if (t.level(v) != 1) continue;
        ++seen;
        EXPECT_FALSE(t.is_leaf(v));
        for (const int x : r.list2()) EXPECT_NE(t.iparent[x - 1], v) << "child of " << v << " listed too";
        // The side with the parent level's edges: the offset exceeds the
        // level-1 edge on the axis of direction k.
        const int axis = 2 - (k - 1) / 2;
        EXPECT_GT(std::abs(centre(t, v)[axis] - centre(t, g)[axis]), edges(t, 1)[axis] - 1e-9);
      }
    }
  }
  EXPECT_GT(seen, 0);
}

// The same model moved far from the origin: its tree keeps every invariant
// and serves every pair of leaves once, and where the tree itself is the same
// its lists are too.  Only the symmetric rod and plate have centroids on
// their cuts, which the rounding of a shift may move across; every other
// model keeps its tree.  (With the tolerance 1e-12 that serves trees near
// the origin, every shift here breaks the lists of most models.)
TEST(Lists, MovedModelKeepsItsLists) {
  const std::set<std::string> on_cuts = {"rod in slabs", "plate in a grid"};
  for (auto& m : models()) {
    SCOPED_TRACE(m.name);
    BuiltTree here = quiet_build(m.input, m.limits);
    for (const P3 s : {P3{4096, 4096, 4096}, P3{1e4, -1e4, 1e4}, P3{1e6, 1e6, 1e6}, P3{-3e5, 2e6, 7e3}}) {
      SCOPED_TRACE(::testing::Message() << s[0] << " " << s[1] << " " << s[2]);
      TreeInput moved = m.input;
      for (std::size_t i = 0; i < moved.xcol.size(); ++i) moved.xcol[i] += s[i % 3];
      for (std::size_t i = 0; i < moved.xyz.size(); ++i) moved.xyz[i] += s[i % 3];
      BuiltTree there = quiet_build(moved, m.limits);
      check_invariants(there);
      const std::vector<int> pool = there.pool_lists();
      const Coverage cov =
          check_coverage(there.refs(), Vec<const int>{pool.data(), static_cast<int>(pool.size())}, there.lenlist);
      EXPECT_TRUE(cov.faults.empty()) << cov.report();
      if (on_cuts.contains(m.name)) continue;
      ASSERT_EQ(there.nelcel, here.nelcel);
      ASSERT_EQ(there.iparent, here.iparent);
      EXPECT_EQ(pool, here.pool_lists());
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
