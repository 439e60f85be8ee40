#include "driver/meshcheck.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/alloc.hpp"

namespace tarnwick {
namespace {

// Keeps the `named_faults` smallest distinct values offered to it, ascending.
template <class T>
void keep_lowest(std::vector<T>& kept, const T& v) {
  if (kept.size() == named_faults && !(v < kept.back())) return;
  const auto at = std::lower_bound(kept.begin(), kept.end(), v);
  if (at != kept.end() && *at == v) return;
  kept.insert(at, v);
  if (kept.size() > named_faults) kept.pop_back();
}

// For every node, the lowest-numbered node at the same coordinates (itself
// when no other lies there), at index k - 1.  The nodes are sorted by their
// coordinates as copies side by side: sorting numbers that point into xyz
// would fetch each comparison's coordinates from far apart in memory.
std::vector<int> merged_nodes(Mat<const double> xyz, int nnode) {
  struct Point {
    double x, y, z;
    int k;
    bool operator<(const Point& o) const {
      if (x != o.x) return x < o.x;
      if (y != o.y) return y < o.y;
      if (z != o.z) return z < o.z;
      return k < o.k;
    }
    bool same_place(const Point& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  std::vector<Point> points;
  allocate(points, nnode, "the node order of the mesh check");
  for (int k = 1; k <= nnode; ++k) points[k - 1] = Point{xyz(1, k), xyz(2, k), xyz(3, k), k};
  std::sort(points.begin(), points.end());
  std::vector<int> first;
  allocate(first, nnode, "the merged nodes of the mesh check");
  // Within equal coordinates the lowest number comes first.
  for (int r = 0, lowest = 0; r < nnode; ++r) {
    if (r == 0 || !points[r].same_place(points[r - 1])) lowest = points[r].k;
    first[points[r].k - 1] = lowest;
  }
  return first;
}

}  // namespace

MeshEdges::MeshEdges(Mat<const double> xyz, Mat<const int> nodes, int nelem, int nnode)
    : merged_(merged_nodes(xyz, nnode)) {
  const auto corner = [&](int j, int i) { return merged_[nodes(j, i) - 1]; };
  // Counting sort of the 3 nelem sides by their lower node (3 nelem fits 32
  // bits, as the input checks ensure): group k starts at start_[k] and
  // filling moves that to its end, so that group k is then
  // sides_[start_[k - 1] .. start_[k]).
  allocate(start_, nnode + 2LL, "the edge groups of the mesh");
  allocate(sides_, 3LL * nelem, "the edges of the mesh");
  for (int i = 1; i <= nelem; ++i) {
    for (int j = 1; j <= 3; ++j) ++start_[std::min(corner(j, i), corner(j % 3 + 1, i)) + 1];
  }
  for (int k = 1; k <= nnode + 1; ++k) start_[k] += start_[k - 1];
  for (int i = 1; i <= nelem; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const int a = corner(j, i), b = corner(j % 3 + 1, i);
      sides_[start_[std::min(a, b)]++] = Side{std::max(a, b), a < b ? i : -i};
    }
  }
  for (int k = 1; k <= nnode; ++k) {
    std::sort(sides_.begin() + start_[k - 1], sides_.begin() + start_[k], [](const Side& x, const Side& y) {
      return x.hi != y.hi ? x.hi < y.hi : std::abs(x.elem) < std::abs(y.elem);
    });
  }
}

EdgeFaults check_edges(const MeshEdges& edges) {
  EdgeFaults f;
  edges.for_each_edge([&](int, std::span<const MeshEdges::Side> s) {
    if (s.size() == 1) {
      ++f.open_edges;
      keep_lowest(f.open_elements, std::abs(s[0].elem));
    } else if (s.size() == 2 && (s[0].elem > 0) == (s[1].elem > 0)) {
      ++f.flipped_edges;
      keep_lowest(f.flipped_pairs, std::pair{std::abs(s[0].elem), std::abs(s[1].elem)});
    }
  });
  return f;
}

}  // namespace tarnwick
