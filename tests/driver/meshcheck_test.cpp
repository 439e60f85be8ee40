// The edge check of a mesh: edges of one element, neighbours that run
// through their common edge in the same direction, nodes paired by their
// coordinates, edges of more than two elements left alone.
#include "driver/meshcheck.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "support/meshes.hpp"

namespace tarnwick {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

EdgeFaults check(const testing::Mesh& m) {
  std::vector<double> xyz;
  std::vector<int> nodes;
  for (const auto& p : m.xyz) xyz.insert(xyz.end(), p.begin(), p.end());
  for (const auto& t : m.tri) nodes.insert(nodes.end(), t.begin(), t.end());
  return check_edges(MeshEdges(Mat<const double>{xyz.data(), 3, m.nnode()},
                               Mat<const int>{nodes.data(), 3, m.nelem()}, m.nelem(), m.nnode()));
}

testing::Mesh without_last(testing::Mesh m) {
  m.tri.pop_back();
  return m;
}

testing::Mesh flipped(testing::Mesh m, std::vector<int> elements) {
  for (const int i : elements) std::swap(m.tri[i - 1][1], m.tri[i - 1][2]);
  return m;
}

TEST(MeshCheck, FindsOpenEdgesAndDisagreeingNeighbours) {
  // Tetrahedron: elements {1,2,3}, {1,4,2}, {1,3,4}, {2,4,3}.
  const testing::Mesh tetra = testing::tetrahedron();
  struct Case {
    const char* what;
    testing::Mesh mesh;
    long long open;
    std::vector<int> open_elements;
    long long flipped;
    Pairs pairs;
  };
  const Case cases[] = {
      {"closed", tetra, 0, {}, 0, {}},
      {"closed, nodes never merged", testing::unmerged(tetra), 0, {}, 0, {}},
      {"a face missing", without_last(tetra), 3, {1, 2, 3}, 0, {}},
      {"a face missing, nodes never merged", without_last(testing::unmerged(tetra)), 3, {1, 2, 3}, 0, {}},
      {"a face flipped", flipped(tetra, {2}), 0, {}, 3, {{1, 2}, {2, 3}, {2, 4}}},
      {"a face flipped, nodes never merged", testing::unmerged(flipped(tetra, {2})), 0, {}, 3, {{1, 2}, {2, 3}, {2, 4}}},
      // Flipping all of a closed surface leaves its neighbours in agreement.
      {"all faces flipped", flipped(tetra, {1, 2, 3, 4}), 0, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EdgeFaults f = check(c.mesh);
    EXPECT_EQ(f.open_edges, c.open);
    EXPECT_EQ(f.open_elements, c.open_elements);
    EXPECT_EQ(f.flipped_edges, c.flipped);
    EXPECT_EQ(f.flipped_pairs, c.pairs);
  }
}

TEST(MeshCheck, NamesTheLowestFewOfMany) {
  // Four flipped faces of an 80-triangle sphere: 12 disagreeing edges, each
  // pair holding one of the flipped faces; the five lowest pairs are named.
  const std::vector<int> turned = {10, 20, 30, 41};
  const EdgeFaults f = check(flipped(testing::icosphere(1), turned));
  EXPECT_EQ(f.flipped_edges, 12);
  ASSERT_EQ(f.flipped_pairs.size(), static_cast<std::size_t>(named_faults));
  EXPECT_TRUE(std::is_sorted(f.flipped_pairs.begin(), f.flipped_pairs.end()));
  for (const auto& [a, b] : f.flipped_pairs) {
    EXPECT_LT(a, b);
    EXPECT_TRUE(std::count(turned.begin(), turned.end(), a) + std::count(turned.begin(), turned.end(), b) == 1);
  }
  EXPECT_EQ(f.open_edges, 0);
}

TEST(MeshCheck, EdgesOfMoreThanTwoElementsAreLeftAlone) {
  // Three fins on one edge (a T-junction of shells), two of them running
  // through it the same way: only the fins' outer edges count, as open.
  testing::Mesh fins;
  fins.xyz = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, -1}};
  fins.tri = {{1, 2, 3}, {1, 2, 4}, {2, 1, 5}};
  const EdgeFaults f = check(fins);
  EXPECT_EQ(f.open_edges, 6);
  EXPECT_EQ(f.open_elements, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(f.flipped_edges, 0);
}

}  // namespace
}  // namespace tarnwick
