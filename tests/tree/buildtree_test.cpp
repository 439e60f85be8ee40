#include "tree/buildtree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "common/format.hpp"
#include "common/runio.hpp"
#include "support/built_tree.hpp"
#include "support/meshes.hpp"

namespace tarnwick::testing {
namespace {

using P3 = std::array<double, 3>;

TreeInput raw(const std::vector<P3>& centroids, const std::vector<P3>& nodes) {
  TreeInput in;
  for (const auto& p : centroids) in.xcol.insert(in.xcol.end(), p.begin(), p.end());
  for (const auto& p : nodes) in.xyz.insert(in.xyz.end(), p.begin(), p.end());
  return in;
}

// Root edges (after the factor 1.05) come from these two nodes.
std::vector<P3> box_nodes(double x, double y, double z) { return {{-x / 2, -y / 2, -z / 2}, {x / 2, y / 2, z / 2}}; }

TreeLimits one_level(int maxl = 0) { return TreeLimits{.maxl = maxl, .maxlev = 1}; }

std::set<int> as_set(const std::vector<int>& v) { return {v.begin(), v.end()}; }

// The root cube [-1, 1]^3 with one element in every octant, elements on the
// centre planes, and the corners that fix the root.  Element numbers are
// scrambled against the octant numbers.
TEST(BuildTree, CubeIsCutIntoOctantsWithTiesGoingLow) {
  const std::vector<P3> c = {
      {0.5, 0.5, 0.5},    // 1: octant 8
      {-0.5, -0.5, 0.5},  // 2: octant 5
      {0.5, -0.5, -0.5},  // 3: octant 2
      {0.0, 0.0, 0.0},    // 4: on all three planes: octant 1
      {-0.5, 0.5, -0.5},  // 5: octant 3
      {0.0, 0.5, 0.5},    // 6: on x = 0: octant 7
      {0.5, 0.5, -0.5},   // 7: octant 4
      {0.5, -0.5, 0.5},   // 8: octant 6
      {-0.5, 0.5, 0.5},   // 9: octant 7
      {-1, -1, -1},       // 10: octant 1
      {1, 1, 1},          // 11: octant 8
      {0.5, 0.0, 0.0},    // 12: on y = 0 and z = 0: octant 2
  };
  const BuiltTree t = quiet_build(raw(c, box_nodes(2, 2, 2)), one_level());
  ASSERT_EQ(t.ncell, 9);
  EXPECT_EQ(t.nlevel, 1);
  EXPECT_EQ(t.levcel, (std::vector<int>{1, 2, 10}));
  const std::vector<std::set<int>> want = {{4, 10}, {3, 12}, {5}, {7}, {2}, {8}, {6, 9}, {1, 11}};
  const double h = 0.525;  // half the child edge: the root edge 2.1 halved twice
  for (int j = 1; j <= 8; ++j) {
    SCOPED_TRACE(j);
    const int cell = j + 1;
    EXPECT_EQ(as_set(t.elements(cell)), want[j - 1]);
    EXPECT_EQ(t.iparent[cell - 1], 1);
    const P3 sign = {(j - 1) & 1 ? 1.0 : -1.0, (j - 1) & 2 ? 1.0 : -1.0, (j - 1) & 4 ? 1.0 : -1.0};
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(t.ccent[3 * (cell - 1) + k], sign[k] * h);
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(t.csize[k], 2.1);
    EXPECT_DOUBLE_EQ(t.csize[3 + k], 1.05);
  }
}

// An octant without elements gets no number; the cells behind it move up.
TEST(BuildTree, EmptyOctantIsSkipped) {
  const std::vector<P3> c = {{-1, -1, -1}, {1, 1, 1}, {0.5, 0.5, -0.5}, {-0.5, -0.5, 0.5}};
  const BuiltTree t = quiet_build(raw(c, box_nodes(2, 2, 2)), one_level());
  ASSERT_EQ(t.ncell, 5);
  EXPECT_EQ(t.elements(2), (std::vector<int>{1}));  // octant 1
  EXPECT_EQ(t.elements(3), (std::vector<int>{3}));  // octant 4
  EXPECT_EQ(t.elements(4), (std::vector<int>{4}));  // octant 5
  EXPECT_EQ(t.elements(5), (std::vector<int>{2}));  // octant 8
  EXPECT_DOUBLE_EQ(t.ccent[3 * 2 + 0], 0.525);      // octant 4 lies at +x, +y, -z
  EXPECT_DOUBLE_EQ(t.ccent[3 * 2 + 2], -0.525);
}

// The root's edge ratios decide the kind of cut; the kind shows in the
// rewritten root edges (slabs W, a, a; a grid nL a, nM a, a; octants the
// largest edge three times).
TEST(BuildTree, EdgeRatiosChooseTheCut) {
  struct Case {
    P3 extent;   // of the nodes; the root edges are 1.05 times these
    P3 root;     // the root edges after the cut, over 1.05
    P3 child;    // the edges of level 1, over 1.05
  };
  const Case cases[] = {
      {{1.5, 1, 1}, {1.5, 1.5, 1.5}, {0.75, 0.75, 0.75}},  // 1.5 is not above 1.5: octants
      {{1, 1, 1}, {1, 1, 1}, {0.5, 0.5, 0.5}},
      {{1.51, 1, 1}, {2, 1, 1}, {1, 1, 1}},                 // two slabs
      {{1.6, 1, 1}, {2, 1, 1}, {1, 1, 1}},
      {{1, 2.0, 1}, {1, 2, 1}, {1, 1, 1}},                  // exactly 2: still two slabs, along y
      {{2.01, 1, 1}, {3, 1, 1}, {1, 1, 1}},                 // three slabs
      {{1, 1, 0.6}, {2 * 0.6, 2 * 0.6, 0.6}, {0.6, 0.6, 0.6}},  // 1/0.6 = 1.67: a 2 x 2 grid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.extent[0] << " " << c.extent[1] << " " << c.extent[2]);
    const auto n = box_nodes(c.extent[0], c.extent[1], c.extent[2]);
    const BuiltTree t = quiet_build(raw(n, n), one_level());
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(t.csize[k], 1.05 * c.root[k], 1e-12);
      EXPECT_NEAR(t.csize[3 + k], 1.05 * c.child[k], 1e-12);
    }
  }
}

TEST(BuildTree, SlabCountIsCappedAt500) {
  struct Case {
    double ratio;
    int slabs;
    double edge;  // of the slabs, over 1.05
  };
  const Case cases[] = {{499.5, 500, 1.0}, {500.5, 400, 500.5 / 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    const auto n = box_nodes(c.ratio, 1, 1);
    const BuiltTree t = quiet_build(raw(n, n), one_level());
    EXPECT_NEAR(t.csize[0] / t.csize[1], c.slabs, 1e-9);
    EXPECT_NEAR(t.csize[3], 1.05 * c.edge, 1e-9);
    EXPECT_NEAR(t.csize[4], 1.05 * c.edge, 1e-9);
    EXPECT_EQ(t.ncell, 3);  // two slabs hold the two elements
  }
}

// A row of three slabs along x: each element lands in its slab, the slabs
// are numbered along the row, and an element on a bound goes to the lower one.
TEST(BuildTree, SlabsAreNumberedAlongTheRow) {
  // Centroid cube symmetric about 0, so the root centre is 0; the nodes make
  // the root 2.01 x 1 x 1 (over 1.05): three slabs of edge 1.05, W = 3.15.
  const double w = 1.05 * 3;
  const double b = (1.0 / 3.0) * w - w / 2;  // the first bound, formed as the cut forms it
  const std::vector<P3> c = {{1.2, 0, 0}, {-1.2, 0, 0}, {b, 0.1, 0}, {0, 0, 0}, {b + 1e-9, 0, 0}, {0.3, 0, 0}};
  const BuiltTree t = quiet_build(raw(c, box_nodes(2.01, 1, 1)), one_level());
  ASSERT_EQ(t.ncell, 4);
  EXPECT_EQ(as_set(t.elements(2)), (std::set<int>{2, 3}));
  EXPECT_EQ(as_set(t.elements(3)), (std::set<int>{4, 5, 6}));
  EXPECT_EQ(as_set(t.elements(4)), (std::set<int>{1}));
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(t.ccent[3 * (j + 1)], -1.05 + 1.05 * j, 1e-12);
}

// Edges (3, 2, 1): a 3 x 2 grid of unit cubes (times 1.05), strips along x,
// cells of a strip along y.
TEST(BuildTree, FlatRootIsCutIntoAGrid) {
  std::vector<P3> c;
  for (const double x : {1.05, 0.0, -1.05}) {
    for (const double y : {0.525, -0.525}) c.push_back({x, y, 0});
  }
  const BuiltTree t = quiet_build(raw(c, box_nodes(3, 2, 1)), one_level());
  ASSERT_EQ(t.ncell, 7);
  const std::vector<int> want = {6, 5, 4, 3, 2, 1};  // element in child 1, 2, ...
  for (int j = 1; j <= 6; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(t.elements(j + 1), (std::vector<int>{want[j - 1]}));
    EXPECT_NEAR(t.ccent[3 * j + 0], c[want[j - 1] - 1][0], 1e-12);
    EXPECT_NEAR(t.ccent[3 * j + 1], c[want[j - 1] - 1][1], 1e-12);
  }
  const double root[3] = {3.15, 2.1, 1.05};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(t.csize[k], root[k]);
    EXPECT_DOUBLE_EQ(t.csize[3 + k], 1.05);
  }
}

// Grids above 100 cells are coarsened once: 20 x 20 becomes 10 x 10 cubes of
// twice the edge, 11 x 10 stays.  Equal x and y edges rank y as the longest,
// so the strips run along y.
TEST(BuildTree, LargeGridIsReducedOnce) {
  {
    // One element in strip i = 3 (y), cell j = 7 (x), one in strip 1, cell 2.
    const double a = 2.1;
    const std::vector<P3> c = {{-10.5 + 6.5 * a, -10.5 + 2.5 * a, 0}, {-10.5 + 1.5 * a, -10.5 + 0.5 * a, 0},
                               {10.5, 10.5, 0}, {-10.5, -10.5, 0}};
    const BuiltTree t = quiet_build(raw(c, box_nodes(20, 20, 1)), one_level());
    EXPECT_DOUBLE_EQ(t.csize[0], 21.0);
    EXPECT_DOUBLE_EQ(t.csize[1], 21.0);
    EXPECT_DOUBLE_EQ(t.csize[2], a);
    EXPECT_DOUBLE_EQ(t.csize[3], a);
    ASSERT_EQ(t.ncell, 5);
    // Child numbers (i - 1) 10 + j: 1 (a corner), 2, 27, 100 (a corner).
    EXPECT_EQ(t.elements(2), (std::vector<int>{4}));
    EXPECT_EQ(t.elements(3), (std::vector<int>{2}));
    EXPECT_EQ(t.elements(4), (std::vector<int>{1}));
    EXPECT_EQ(t.elements(5), (std::vector<int>{3}));
    EXPECT_NEAR(t.ccent[3 * 3 + 0], c[0][0], 1e-12);
    EXPECT_NEAR(t.ccent[3 * 3 + 1], c[0][1], 1e-12);
  }
  {
    const auto n = box_nodes(11, 10, 1);
    const BuiltTree t = quiet_build(raw(n, n), one_level());
    EXPECT_DOUBLE_EQ(t.csize[0], 11 * 1.05);
    EXPECT_DOUBLE_EQ(t.csize[1], 1.05 * 10);
    EXPECT_DOUBLE_EQ(t.csize[2], 1.05);
  }
}

// A flat root whose grid counts would leave 32 bits (all nodes in one plane,
// or off it by rounding) is cut as the coarsening tends to as the smallest
// edge vanishes: about 100 cubes whose edge follows from the two others.  A
// thin root whose counts still fit gets the same grid the ordinary way.
// Only edges beyond the range of doubles admit no grid.  A line-like model
// is a row of 400 slabs.
TEST(BuildTree, DegenerateRoots) {
  struct Case {
    P3 extent;
    int nl, nm;  // strips along the longest edge, cubes per strip
  };
  const Case cases[] = {
      {{1, 1, 0}, 10, 10},     {{1, 1, 1e-12}, 10, 10}, {{1, 1, 1e-6}, 10, 10}, {{1, 1, 1e-4}, 10, 10},
      {{0, 1, 1}, 10, 10},     {{1, 0, 1}, 10, 10},     {{1.4, 1, 0}, 12, 9},   {{0, 1, 1.4}, 12, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.extent[0] << " " << c.extent[1] << " " << c.extent[2]);
    const auto n = box_nodes(c.extent[0], c.extent[1], c.extent[2]);
    const BuiltTree t = quiet_build(raw(n, n), one_level());
    const double a = 1.05 * std::max({c.extent[0], c.extent[1], c.extent[2]}) / c.nl;
    std::vector<double> cubes;  // the root's edges in cubes of level 1
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(t.csize[3 + k], a, 1e-12);
      cubes.push_back(t.csize[k] / a);
    }
    std::sort(cubes.begin(), cubes.end());
    EXPECT_NEAR(cubes[0], 1, 1e-12);
    EXPECT_NEAR(cubes[1], c.nm, 1e-12);
    EXPECT_NEAR(cubes[2], c.nl, 1e-12);
    EXPECT_EQ(t.ncell, 3);  // the two corner nodes' centroids in two cubes
  }
  const auto huge = box_nodes(1.75e308, 1.75e308, 0);
  EXPECT_EXIT(quiet_build(raw(huge, huge), one_level()), ::testing::ExitedWithCode(1),
              "model too large for the cell tree");
  const auto n = box_nodes(1, 0, 0);
  const BuiltTree t = quiet_build(raw(n, n), one_level());
  EXPECT_EQ(t.ncell, 3);
  EXPECT_NEAR(t.csize[3], 1.05 / 400, 1e-15);
}

// A model that fits one leaf gets one: a level-1 cube of the root's largest
// edge about the root's centre, holding every element, whose list 1 is
// itself.  Only maxlev < 1 (which the main program refuses) leaves the root
// alone, without leaves.
TEST(BuildTree, ModelThatFitsOneLeaf) {
  Mesh m = tetrahedron();
  scale(m, 1.0, 0.5, 0.25);  // the largest edge (x) sets the cube
  for (const int maxlev : {3, 1}) {
    SCOPED_TRACE(maxlev);
    for (const int maxl : {4, 100}) {
      SCOPED_TRACE(maxl);
      BuiltTree t = quiet_build(tree_input(m), TreeLimits{.maxl = maxl, .maxlev = maxlev});
      EXPECT_EQ(t.nlevel, 1);
      ASSERT_EQ(t.ncell, 2);
      EXPECT_EQ(t.nleaf, 1);
      EXPECT_EQ(t.lrwork, 20);
      EXPECT_EQ(std::vector<int>(t.iwork.begin(), t.iwork.begin() + 4), (std::vector<int>{1, 2, 1, 1}));
      // The levels the loop passed read ncell + 1.
      EXPECT_EQ(t.levcel, maxlev == 1 ? (std::vector<int>{1, 2, 3}) : (std::vector<int>{1, 2, 3, 3, 3}));
      EXPECT_EQ(t.iparent[1], 1);
      EXPECT_EQ(t.elements(2), (std::vector<int>{1, 2, 3, 4}));
      for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(t.ccent[3 + k], t.corner[k] + t.side / 2);
        EXPECT_DOUBLE_EQ(t.ccent[k], t.ccent[3 + k]);
        EXPECT_DOUBLE_EQ(t.csize[k], 1.05 / std::sqrt(2.0));
        EXPECT_DOUBLE_EQ(t.csize[3 + k], t.csize[k]);
      }
      ASSERT_EQ(t.ilist.nrecord(), 1);
      const std::vector<int> pool = t.pool_lists();
      ASSERT_EQ(t.lenlist, 11);
      EXPECT_EQ(pool, (std::vector<int>{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
    }
  }
  for (const int maxlev : {0, -1}) {
    SCOPED_TRACE(maxlev);
    // With maxlev < 1 the root is not split however many elements it holds.
    const BuiltTree t = quiet_build(tree_input(m), TreeLimits{.maxl = 1, .maxlev = maxlev});
    EXPECT_EQ(t.nlevel, 1);
    EXPECT_EQ(t.ncell, 1);
    EXPECT_EQ(t.nleaf, 0);
    EXPECT_EQ(t.lrwork, 0);
    EXPECT_EQ(t.iwork[0], 0);
    EXPECT_EQ(std::vector<int>(t.levcel.begin(), t.levcel.begin() + 3), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(t.lenlist, 0);
    EXPECT_EQ(t.ilist.nrecord(), 0);
    EXPECT_EQ(t.ielem, (std::vector<int>{1, 2, 3, 4}));
  }
}

// maxlev = 1: one split, every child a leaf whatever it holds.
TEST(BuildTree, SingleLevelMakesEveryChildALeaf) {
  const Mesh m = icosphere(2);  // 320 elements
  const BuiltTree t = quiet_build(tree_input(m), TreeLimits{.maxl = 10, .maxlev = 1});
  EXPECT_EQ(t.nlevel, 1);
  ASSERT_EQ(t.ncell, 9);
  EXPECT_EQ(t.nleaf, 8);
  long long lr = 0;
  for (int k = 1; k <= 8; ++k) {
    const int n = t.nelcel[k];
    EXPECT_GT(n, 10);
    EXPECT_EQ(t.iwork[3 * k - 2], k + 1);
    EXPECT_EQ(t.iwork[3 * k - 1], lr + 1);
    EXPECT_EQ(t.iwork[3 * k], 1);
    lr += static_cast<long long>(n) * (n + 1);
  }
  EXPECT_EQ(t.lrwork, lr);
}

TEST(BuildTree, StatisticsLines) {
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  run_files().log = log;
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  const BuiltTree t = build_tree(tree_input(icosphere(3)), TreeLimits{.maxl = 20, .maxlev = 10});
  std::fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();
  run_files().log = nullptr;
  std::rewind(log);
  std::string logged(4096, '\0');
  logged.resize(std::fread(logged.data(), 1, logged.size(), log));
  std::fclose(log);
  const std::string want = "  number of tree levels              =" + fmt_i(12, t.nlevel) + "\n"
                           "  number of leaves                   =" + fmt_i(12, t.nleaf) + "\n"
                           "  number of cells                    =" + fmt_i(12, t.ncell) + "\n"
                           "\n";
  EXPECT_EQ(console, want);
  EXPECT_EQ(logged, want);
}

// The elements of m that lie in the plane z = 0, with their nodes alone: an
// open plate.
Mesh in_plane_z0(const Mesh& m) {
  Mesh plate;
  std::vector<int> number(m.nnode() + 1, 0);
  for (int k = 1; k <= m.nnode(); ++k) {
    if (m.xyz[k - 1][2] != 0) continue;
    plate.xyz.push_back(m.xyz[k - 1]);
    number[k] = plate.nnode();
  }
  for (const auto& t : m.tri) {
    if (number[t[0]] && number[t[1]] && number[t[2]]) plate.tri.push_back({number[t[0]], number[t[1]], number[t[2]]});
  }
  return plate;
}

// The invariants every tree keeps: stretches, parents, levels, leaf table,
// the containment of every element in its cell's box.  The plates are a
// little longer than wide, so that the coarsened grid of their root has one
// cube fewer across than along; the cubes must still span the width.
TEST(BuildTree, TreeInvariants) {
  Mesh ell = icosphere(3);
  scale(ell, 1.0, 0.8, 0.6);
  struct Case {
    const char* name;
    Mesh mesh;
    int maxl, maxlev;
  };
  const Case cases[] = {{"sphere", icosphere(3), 12, 10},
                        {"ellipsoid", ell, 7, 4},
                        {"box", box(1, 1, 1, 6), 9, 10},
                        {"closed plate 2 x 1.99 x 0.01 (grid of 11 x 10)", box(2, 1.99, 0.01, 15), 40, 10},
                        {"open plate 2 x 1.99 (planar grid of 11 x 10)", in_plane_z0(box(2, 1.99, 0.01, 20)), 10, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltTree t = quiet_build(tree_input(c.mesh), TreeLimits{.maxl = c.maxl, .maxlev = c.maxlev});
    EXPECT_EQ(t.levcel[t.nlevel + 1], t.ncell + 1);
    std::vector<int> seen(t.ielem);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < t.nelem; ++i) ASSERT_EQ(seen[i], i + 1);
    int leaf = 0;
    long long lr = 0;
    for (int cell = 2; cell <= t.ncell; ++cell) {
      const int p = t.iparent[cell - 1];
      const int l = t.level(cell);
      EXPECT_EQ(t.level(p), l - 1);
      EXPECT_GE(t.nelcel[cell - 1], 1);
      // A level's cells are grouped by parent, ascending; the first child
      // starts with its parent, each further one right behind its predecessor.
      if (cell > t.levcel[l]) {
        EXPECT_GE(p, t.iparent[cell - 2]);
      }
      if (cell == t.levcel[l] || t.iparent[cell - 2] != p) {
        EXPECT_EQ(t.ifirst[cell - 1], t.ifirst[p - 1]);
      } else {
        EXPECT_EQ(t.ifirst[cell - 1], t.ifirst[cell - 2] + t.nelcel[cell - 2]);
      }
      for (const int e : t.elements(cell)) {
        for (int k = 0; k < 3; ++k) {
          const double off = std::abs(t.xcol[3 * (e - 1) + k] - t.ccent[3 * (cell - 1) + k]);
          EXPECT_LE(off, t.csize[3 * l + k] / 2 + 1e-12);
        }
      }
      if (t.is_leaf(cell)) {
        ++leaf;
        EXPECT_EQ(t.iwork[3 * leaf - 2], cell);
        EXPECT_EQ(t.iwork[3 * leaf - 1], lr + 1);
        const int n = t.nelcel[cell - 1];
        lr += static_cast<long long>(n) * (n + 1);
      } else {
        // A split cell's children hold all its elements.
        int sum = 0;
        for (int k = 2; k <= t.ncell; ++k) sum += t.iparent[k - 1] == cell ? t.nelcel[k - 1] : 0;
        EXPECT_EQ(sum, t.nelcel[cell - 1]);
      }
    }
    EXPECT_EQ(leaf, t.nleaf);
    EXPECT_EQ(t.iwork[0], t.nleaf);
    EXPECT_EQ(t.lrwork, lr);
  }
}

// Each limit holds when the tree needs exactly that much, and stops the run
// when it is one short.
TEST(BuildTree, LimitsStopOneBelowTheNeed) {
  const Mesh m = icosphere(3);
  const TreeLimits base{.maxl = 10, .maxlev = 10};
  const BuiltTree need = quiet_build(tree_input(m), base);
  TreeLimits exact = base;
  exact.maxcell = need.ncell;
  exact.maxleaf = need.nleaf;
  exact.maxrwork = need.lrwork;
  const BuiltTree ok = quiet_build(tree_input(m), exact);
  EXPECT_EQ(ok.ncell, need.ncell);
  struct Case {
    int TreeLimits::*limit;
    int value;
    const char* message;
  };
  const Case cases[] = {{&TreeLimits::maxcell, need.ncell - 1, "exceed maximum cell number"},
                        {&TreeLimits::maxleaf, need.nleaf - 1, "exceed maximum leaf number"},
                        {&TreeLimits::maxrwork, need.lrwork - 1, "exceed rwork's maximum size"},
                        {&TreeLimits::maxcell, 0, "exceed maximum cell number"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TreeLimits lim = exact;
    lim.*c.limit = c.value;
    EXPECT_EXIT(quiet_build(tree_input(m), lim), ::testing::ExitedWithCode(1), c.message);
  }
}

// The self-block store may reach 100000000 reals exactly; leaves of 9999,
// 99, 9, 2, 1 and 1 elements need exactly that.  A leaf too large for
// n(n+1) in 32 bits stops instead of wrapping around.
TEST(BuildTree, SelfBlockLimit) {
  auto clusters = [](const std::vector<int>& sizes) {
    std::vector<P3> c = {{-1, -1, -1}, {1, 1, 1}};
    for (std::size_t o = 0; o < sizes.size(); ++o) {
      const P3 at = {o & 1 ? 0.5 : -0.5, o & 2 ? 0.5 : -0.5, o & 4 ? 0.5 : -0.5};
      for (int i = 0; i < sizes[o] - (o == 0 || o == 7 ? 1 : 0); ++i) c.push_back(at);
    }
    return raw(c, box_nodes(2, 2, 2));
  };
  const TreeLimits lim{.maxl = 1, .maxlev = 1};
  const BuiltTree t = quiet_build(clusters({9999, 99, 9, 2, 1, 0, 0, 1}), lim);
  EXPECT_EQ(t.lrwork, 100000000);
  EXPECT_EXIT(quiet_build(clusters({9999, 99, 9, 3, 1, 0, 0, 1}), lim), ::testing::ExitedWithCode(1),
              "exceed rwork's maximum size");
  EXPECT_EXIT(quiet_build(clusters({46341, 0, 0, 0, 0, 0, 0, 1}), lim), ::testing::ExitedWithCode(1),
              "exceed rwork's maximum size");
}

}  // namespace
}  // namespace tarnwick::testing
