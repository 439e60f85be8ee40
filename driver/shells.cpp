#include "driver/shells.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/alloc.hpp"
#include "common/geometry.hpp"
#include "common/runio.hpp"
#include "driver/stages.hpp"

namespace tarnwick {
namespace {

// A volume below this part of area^(3/2) is no sign of an orientation: a
// sphere has 0.094, a 1000 x 1000 x 0.001 slab 3.5e-7, while the rounding of
// the sum stays near 1e-16 times the number of elements.
constexpr double flat_volume = 1e-8;

// Nodes joined through the elements, 0-based.
struct NodeSets {
  std::vector<int> parent;
  explicit NodeSets(int n) {
    allocate(parent, n, "the node sets of the surfaces");
    for (int k = 0; k < n; ++k) parent[k] = k;
  }
  int find(int k) {
    while (parent[k] != k) {
      parent[k] = parent[parent[k]];
      k = parent[k];
    }
    return k;
  }
  void unite(int a, int b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

struct Surface {
  int ref = 0;  // a node of the surface: the volume is summed about it
  bool closed = true;
  bool all_flux = true;
  double volume = 0;  // signed, positive for normals out of the enclosed volume
  double area = 0;
};

// The surfaces of the mesh, with the element count of each edge direction
// compared to mark those with a rim or a reversed element.
std::vector<Surface> surfaces(Mat<const double> xyz, Mat<const int> nodes, Vec<const int> ibc) {
  const int nelem = nodes.ncol;
  NodeSets sets(xyz.ncol);
  for (int e = 1; e <= nelem; ++e) {
    sets.unite(nodes(1, e) - 1, nodes(2, e) - 1);
    sets.unite(nodes(1, e) - 1, nodes(3, e) - 1);
  }
  std::vector<int> index;  // surface of a set's root, from 0; -1 before its first element
  allocate(index, xyz.ncol, "the surfaces of the nodes");
  std::fill(index.begin(), index.end(), -1);
  std::vector<Surface> out;
  auto surface_of = [&](int node) -> Surface& { return out[index[sets.find(node - 1)]]; };
  for (int e = 1; e <= nelem; ++e) {
    const int root = sets.find(nodes(1, e) - 1);
    if (index[root] < 0) {
      index[root] = static_cast<int>(out.size());
      out.push_back(Surface{.ref = nodes(1, e)});
    }
    Surface& s = out[index[root]];
    if (ibc(e) != 2) s.all_flux = false;
    // About a node of its own surface, so that a model far from the origin
    // loses nothing to cancellation: det(a - r, b - r, c - r) / 6.
    const double* a = &xyz(1, nodes(1, e));
    const auto n = triangle_normal(a, &xyz(1, nodes(2, e)), &xyz(1, nodes(3, e)));
    const double* r = &xyz(1, s.ref);
    s.volume += ((a[0] - r[0]) * n[0] + (a[1] - r[1]) * n[1] + (a[2] - r[2]) * n[2]) / 6;
    s.area += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
  }

  // Each directed edge as (lower node, higher node, direction): a closed,
  // consistently oriented surface runs through every edge as often one way
  // as the other.
  std::vector<std::uint64_t> edges;
  allocate(edges, 3LL * nelem, "the edge list of the surfaces");
  for (int e = 1; e <= nelem; ++e) {
    for (int j = 1; j <= 3; ++j) {
      const std::uint64_t from = static_cast<std::uint64_t>(nodes(j, e));
      const std::uint64_t to = static_cast<std::uint64_t>(nodes(j % 3 + 1, e));
      const std::uint64_t lo = std::min(from, to), hi = std::max(from, to);
      edges[3 * static_cast<std::size_t>(e - 1) + (j - 1)] = ((lo << 32 | hi) << 1) | (from < to ? 0 : 1);
    }
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    long balance = 0;
    for (; j < edges.size() && edges[j] >> 1 == edges[i] >> 1; ++j) balance += (edges[j] & 1) ? -1 : 1;
    if (balance != 0) surface_of(static_cast<int>(edges[i] >> 33)).closed = false;
    i = j;
  }
  return out;
}

}  // namespace

Uniqueness potential_uniqueness(double alpha, Mat<const double> xyz, Mat<const int> nodes, Vec<const int> ibc) {
  bool all_flux = true, any_flux = false;
  for (int e = 1; e <= ibc.n; ++e) {
    all_flux = all_flux && ibc(e) == 2;
    any_flux = any_flux || ibc(e) == 2;
  }
  // A potential given anywhere fixes the constant of the conventional
  // equation's domain, wherever its surfaces lie (enclosing surfaces and the
  // cavities inside them are not told apart).
  if (alpha != 0 ? !all_flux : !any_flux) return Uniqueness::unique;
  for (const Surface& s : surfaces(xyz, nodes, ibc)) {
    if (!s.closed) continue;
    if (alpha == 0 && s.all_flux) return Uniqueness::hypersingular_closed;
    if (alpha != 0 && s.volume > flat_volume * std::pow(s.area, 1.5)) return Uniqueness::interior_flux;
  }
  return Uniqueness::unique;
}

void warn_not_unique(const RunInput& in, const ModelArrays& m) {
  const Uniqueness u = potential_uniqueness(in.alpha, Mat<const double>{m.xyz.data(), 3, in.nnode},
                                            Mat<const int>{m.nodes.data(), 3, in.nelem},
                                            Vec<const int>{m.ibc.data(), in.nelem});
  switch (u) {
    case Uniqueness::unique:
      return;
    case Uniqueness::interior_flux:
      put_warning(
          "the normal derivative is given on every element of a problem inside a closed surface (its normals point "
          "out of the volume it encloses): that fixes the potential only up to a constant, and the results hold one "
          "such potential, shifted by an arbitrary constant; give the potential on at least one element of each such "
          "surface (for the problem outside a surface, its normals must point into the body)");
      return;
    case Uniqueness::hypersingular_closed:
      put_warning(
          "the normal derivative is given on every element of a closed surface and alpha is 0: the hypersingular "
          "equation alone fixes the potential on a closed surface only up to a constant, and the results hold one "
          "such potential, shifted by an arbitrary constant; give the potential on at least one element of each "
          "such surface, or, for the problem outside the body, a nonzero alpha");
      return;
  }
}

}  // namespace tarnwick
