#include "tree/reach.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/built_tree.hpp"
#include "support/meshes.hpp"

namespace tarnwick::testing {
namespace {

int far_reaching(BuiltTree& t, const Mesh& m) {
  std::vector<int> nodes;
  for (const auto& tri : m.tri) nodes.insert(nodes.end(), tri.begin(), tri.end());
  return count_far_reaching(Mat<double>{t.xyz.data(), 3, t.nnode}, Mat<int>{nodes.data(), 3, t.nelem}, t.ielem_v(),
                            t.levcel_v(), t.ifirst_v(), t.nelcel_v(), t.ccent_v(), t.csize_v(),
                            ConstLeafTable{Vec<const int>{t.iwork.data(), static_cast<int>(t.iwork.size())}}, t.nlevel);
}

// The limit on one axis at a time, strictly: a leaf of level 2 with edges
// 1, 2 and 4 about the origin, three elements in it, each with one node
// off the box along one axis.
TEST(Reach, LimitIsHalfTheLeafEdgeOnEachAxis) {
  struct Case {
    int axis;
    double beyond;  // how far the node lies out of the box, in leaf edges on that axis
    int counted;
  };
  const Case cases[] = {{1, 0.49, 0}, {1, 0.51, 1}, {2, -0.51, 1}, {3, 0.5, 0}, {3, 0.5001, 1}, {2, 0, 0}};
  const double edge[3] = {1, 2, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "axis " << c.axis << " beyond " << c.beyond);
    // Nodes 1..3 inside the box; node 4 out of it on the case's axis.
    std::vector<double> xyz = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0, 0};
    const double h = edge[c.axis - 1];
    xyz[9 + c.axis - 1] = (c.beyond < 0 ? -1 : 1) * (h / 2 + std::abs(c.beyond) * h);
    std::vector<int> nodes = {1, 2, 3, 1, 2, 4};
    std::vector<int> ielem = {1, 2}, levcel = {1, 2, 3, 4}, ifirst = {1, 1, 1}, nelcel = {2, 2, 2};
    std::vector<double> ccent(9, 0.0), csize = {4, 4, 4, 2, 2, 2, edge[0], edge[1], edge[2]};
    std::vector<int> iwork = {1, 3, 1, 1, 0, 0, 0};
    for (const int nlevel : {2, 1}) {
      const int want = nlevel == 2 ? c.counted : 0;  // one level: no expansions at all
      EXPECT_EQ(count_far_reaching(Mat<double>{xyz.data(), 3, 4}, Mat<int>{nodes.data(), 3, 2},
                                   Vec<int>{ielem.data(), 2}, OffVec<int>{levcel.data(), 0, 3},
                                   Vec<int>{ifirst.data(), 3}, Vec<int>{nelcel.data(), 3},
                                   Mat<double>{ccent.data(), 3, 3}, OffMat<double>{csize.data(), 3, 0, 2},
                                   ConstLeafTable{Vec<const int>{iwork.data(), 7}}, nlevel),
                want);
    }
  }
}

// The plate whose products kept an error no p removed is flagged; the bodies
// the tests and the example solve, at the maxl they use, are not.
TEST(Reach, ModelsThatReachAndModelsThatDoNot) {
  struct Case {
    const char* what;
    Mesh mesh;
    int maxl;
    bool reaches;
  };
  const Case cases[] = {
      {"plate 2 x 2 x 0.1, edges 0.1, maxl 10", box(2, 2, 0.1, 10), 10, true},
      {"sphere of 1280, maxl 2", icosphere(3, 0.5), 2, true},
      {"sphere of 5120, maxl 50 (the example)", icosphere(4, 0.5), 50, false},
      {"sphere of 1280, maxl 20", icosphere(3, 0.5), 20, false},
      {"sphere of 320, maxl 30", icosphere(2, 0.5), 30, false},
      {"box 1 x 0.8 x 0.6, maxl 30", box(1, 0.8, 0.6, 12), 30, false},
      {"plate 2 x 2 x 0.1, maxl 40 (one level)", box(2, 2, 0.1, 10), 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuiltTree t = quiet_build(tree_input(c.mesh), TreeLimits{.maxl = c.maxl, .maxlev = 10});
    const int n = far_reaching(t, c.mesh);
    if (c.reaches) {
      EXPECT_GT(n, c.mesh.nelem() / 10);
    } else {
      EXPECT_EQ(n, 0);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
