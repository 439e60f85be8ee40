#include "driver/shells.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "common/alloc.hpp"
#include "common/geometry.hpp"
#include "common/runio.hpp"
#include "driver/meshcheck.hpp"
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

// The surfaces of the mesh (elements joined through shared nodes, nodes at
// one place counting as one), with every edge's sides compared to mark
// those with a rim or a reversed element.
std::vector<Surface> surfaces(Mat<const double> xyz, Mat<const int> nodes, Vec<const int> ibc) {
  const int nelem = nodes.ncol;
  const MeshEdges edges(xyz, nodes, nelem, xyz.ncol);
  const auto node = [&](int j, int e) { return edges.node(nodes(j, e)) - 1; };
  NodeSets sets(xyz.ncol);
  for (int e = 1; e <= nelem; ++e) {
    sets.unite(node(1, e), node(2, e));
    sets.unite(node(1, e), node(3, e));
  }
  std::vector<int> index;  // surface of a set's root, from 0; -1 before its first element
  allocate(index, xyz.ncol, "the surfaces of the nodes");
  std::fill(index.begin(), index.end(), -1);
  std::vector<Surface> out;
  for (int e = 1; e <= nelem; ++e) {
    const int root = sets.find(node(1, e));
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

  // A closed, consistently oriented surface runs through every edge as
  // often one way as the other.
  edges.for_each_edge([&](int lo, std::span<const MeshEdges::Side> sides) {
    long balance = 0;
    for (const MeshEdges::Side& s : sides) balance += s.elem > 0 ? 1 : -1;
    if (balance != 0) out[index[sets.find(lo - 1)]].closed = false;
  });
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
