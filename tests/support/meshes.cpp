/*
 * Builds the test meshes (a sphere from a subdivided icosahedron, a box with lattice faces, a
 * unit-edge tetrahedron) and edits them in place by scaling, translating, flipping, unmerging or
 * inserting a sliver. It also gives each element's centroid, unit normal and area. Nodes and
 * elements are numbered from 1, and tri holds node numbers into xyz. Orientation rests on vertex
 * order: the normal is the right-hand normal of the three nodes. It also writes the program's two
 * input texts, reads and writes files, and makes seeded random vectors and scratch folders.
 */
#include "support/meshes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/geometry.hpp"

namespace tarnwick::testing {
namespace {

// Element i's right-hand normal, as long as twice its area.
std::array<double, 3> long_normal(const Mesh& m, int i) {
  const auto& t = m.tri[i - 1];
  return tarnwick::triangle_normal(m.xyz[t[0] - 1].data(), m.xyz[t[1] - 1].data(), m.xyz[t[2] - 1].data());
}

}  // namespace

Mesh icosphere(int level, double radius, std::array<double, 3> centre) {
  // t is the golden ratio. The twelve points are the cyclic permutations of (+-1, +-t, 0) and are
  // pushed onto the unit sphere below.
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> v = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  auto unit = [](std::array<double, 3> a) {
    const double r = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return std::array<double, 3>{a[0] / r, a[1] / r, a[2] / r};
  };
  for (auto& p : v) p = unit(p);
  // Each level splits every triangle into four, so level l gives 20*4^l faces and 10*4^l + 2
  // nodes.
  for (int l = 0; l < level; ++l) {
    std::map<std::pair<int, int>, int> mid;
    // Midpoints are cached per undirected edge, keyed by minmax, so the two triangles on an edge
    // share one new node; the cache starts empty each level.
    auto midpoint = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const auto& pa = v[a];
      const auto& pb = v[b];
      v.push_back(unit({(pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2}));
      const int idx = static_cast<int>(v.size()) - 1;
      mid.emplace(key, idx);
      return idx;
    };
    std::vector<std::array<int, 3>> g;
    g.reserve(f.size() * 4);
    for (const auto& tri : f) {
      const int a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]), c = midpoint(tri[2], tri[0]);
      // The three corner children and the centre child keep the parent's winding and so its
      // outward normal.
      g.push_back({tri[0], a, c});
      g.push_back({tri[1], b, a});
      g.push_back({tri[2], c, b});
      g.push_back({a, b, c});
    }
    f.swap(g);
  }
  Mesh m;
  for (const auto& p : v) m.xyz.push_back({centre[0] + radius * p[0], centre[1] + radius * p[1], centre[2] + radius * p[2]});
  // Shifts the 0-based face indices to the 1-based node numbers Mesh uses.
  for (const auto& tri : f) m.tri.push_back({tri[0] + 1, tri[1] + 1, tri[2] + 1});
  return m;
}

Mesh box(double lx, double ly, double lz, int per_unit) {
  Mesh m;
  // Rounding coordinates to a 1e-9 lattice merges the nodes that neighbouring faces share along
  // their edges, so the box comes out closed: 0.3 and 0.30000000000000004 both key 300000000.
  std::map<std::array<long long, 3>, int> index;  // node lookup on a fine lattice
  const double q = 1e9;
  auto node = [&](std::array<double, 3> p) {
    const std::array<long long, 3> key = {std::llround(p[0] * q), std::llround(p[1] * q), std::llround(p[2] * q)};
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    m.xyz.push_back(p);
    const int k = m.nnode();
    index.emplace(key, k);
    return k;
  };
  // Face with origin o, in-plane axes u (length lu) and v (length lv); its
  // normal u x v points outward.
  auto face = [&](std::array<double, 3> o, std::array<double, 3> u, double lu, std::array<double, 3> v, double lv) {
    // Cells per side are rounded from length times per_unit, at least one: lx = 2.3 with per_unit
    // = 2 gives round(4.6) = 5.
    const int nu = std::max(1, static_cast<int>(std::lround(lu * per_unit)));
    const int nv = std::max(1, static_cast<int>(std::lround(lv * per_unit)));
    auto at = [&](int i, int j) {
      const double a = lu * i / nu, b = lv * j / nv;
      return node({o[0] + a * u[0] + b * v[0], o[1] + a * u[1] + b * v[1], o[2] + a * u[2] + b * v[2]});
    };
    for (int i = 0; i < nu; ++i) {
      for (int j = 0; j < nv; ++j) {
        const int n00 = at(i, j), n10 = at(i + 1, j), n11 = at(i + 1, j + 1), n01 = at(i, j + 1);
        // Both triangles run u before v, so each normal lies along u x v.
        m.tri.push_back({n00, n10, n11});
        m.tri.push_back({n00, n11, n01});
      }
    }
  };
  // Axis order sets the outward normal here: u = +y, v = +x gives y x x = -z.
  face({0, 0, 0}, {0, 1, 0}, ly, {1, 0, 0}, lx);    // z = 0, normal -z
  face({0, 0, lz}, {1, 0, 0}, lx, {0, 1, 0}, ly);   // z = lz, normal +z
  face({0, 0, 0}, {1, 0, 0}, lx, {0, 0, 1}, lz);    // y = 0, normal -y
  face({0, ly, 0}, {0, 0, 1}, lz, {1, 0, 0}, lx);   // y = ly, normal +y
  face({0, 0, 0}, {0, 0, 1}, lz, {0, 1, 0}, ly);    // x = 0, normal -x
  face({lx, 0, 0}, {0, 1, 0}, ly, {0, 0, 1}, lz);   // x = lx, normal +x
  return m;
}

Mesh tetrahedron() {
  Mesh m;
  // Four alternate cube corners are 2 sqrt 2 apart; scaling by 0.5/sqrt 2 makes every edge 1.
  m.xyz = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  for (auto& p : m.xyz)
    for (auto& c : p) c *= 0.5 / std::sqrt(2.0);
  m.tri = {{1, 2, 3}, {1, 4, 2}, {1, 3, 4}, {2, 4, 3}};
  return m;
}

void scale(Mesh& m, double ax, double ay, double az) {
  for (auto& p : m.xyz) p = {p[0] * ax, p[1] * ay, p[2] * az};
}

void translate(Mesh& m, double dx, double dy, double dz) {
  for (auto& p : m.xyz) p = {p[0] + dx, p[1] + dy, p[2] + dz};
}

void flip(Mesh& m) {
  // Swapping two nodes reverses the winding and so every normal.
  for (auto& t : m.tri) std::swap(t[1], t[2]);
}

Mesh unmerged(const Mesh& m) {
  Mesh u;
  // Gives each element three nodes of its own, stored in reverse element order. With two elements,
  // n = 6: element 1 gets nodes 4, 5, 6 and element 2 gets 1, 2, 3. Element order and winding stay
  // as they were.
  for (auto t = m.tri.rbegin(); t != m.tri.rend(); ++t) {
    for (const int k : *t) u.xyz.push_back(m.xyz[k - 1]);
  }
  const int n = u.nnode();
  for (int i = 0; i < m.nelem(); ++i) u.tri.push_back({n - 3 * i - 2, n - 3 * i - 1, n - 3 * i});
  return u;
}

void insert_sliver(Mesh& m, int i, double h) {
  const auto [a, b, c] = m.tri[i - 1];
  const auto &pa = m.xyz[a - 1], &pb = m.xyz[b - 1], &pc = m.xyz[c - 1];
  std::array<double, 3> ab, up;
  double lab2 = 0, along = 0;
  for (int k = 0; k < 3; ++k) {
    ab[k] = pb[k] - pa[k];
    lab2 += ab[k] * ab[k];
    // along is the coefficient of c's offset from the midpoint of ab projected on ab; up below is
    // the perpendicular rest, so c must not lie on line ab.
    along += (pc[k] - 0.5 * (pa[k] + pb[k])) * ab[k];
  }
  along /= lab2;
  double lup2 = 0;
  for (int k = 0; k < 3; ++k) {
    up[k] = pc[k] - 0.5 * (pa[k] + pb[k]) - along * ab[k];
    lup2 += up[k] * up[k];
  }
  // pm sits at distance shift*|up| = h*|ab| from edge ab, so the sliver (a, b, mid) has height h
  // times its long edge.
  const double shift = h * std::sqrt(lab2 / lup2);
  std::array<double, 3> pm;
  for (int k = 0; k < 3; ++k) pm[k] = 0.5 * (pa[k] + pb[k]) + shift * up[k];
  m.xyz.push_back(pm);
  const int mid = m.nnode();
  // Element i becomes (a, mid, c) and the two new elements are appended; all three keep the
  // original winding.
  m.tri[i - 1] = {a, mid, c};
  m.tri.push_back({mid, b, c});
  m.tri.push_back({a, b, mid});
}

std::array<double, 3> centroid(const Mesh& m, int i) {
  const auto& t = m.tri[i - 1];
  std::array<double, 3> c{};
  for (int k = 0; k < 3; ++k) c[k] = (m.xyz[t[0] - 1][k] + m.xyz[t[1] - 1][k] + m.xyz[t[2] - 1][k]) / 3.0;
  return c;
}

std::array<double, 3> normal(const Mesh& m, int i) {
  const auto n = long_normal(m, i);
  const double r = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return {n[0] / r, n[1] / r, n[2] / r};
}

// The long normal's length is twice the area.
double area(const Mesh& m, int i) {
  const auto n = long_normal(m, i);
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

std::string input_dat_text(const Model& model) {
  std::ostringstream o;
  // Seventeen significant digits let every double read back unchanged.
  o.precision(17);
  o << model.title << "\n";
  o << model.mesh.nelem() << " " << model.mesh.nnode() << " " << model.nfield << "\n";
  o << model.alpha << " " << model.beta << "\n";
  o << "Nodes\n";
  for (int k = 1; k <= model.mesh.nnode(); ++k) {
    const auto& p = model.mesh.xyz[k - 1];
    o << k << " " << p[0] << " " << p[1] << " " << p[2] << "\n";
  }
  o << "Elements\n";
  for (int i = 1; i <= model.mesh.nelem(); ++i) {
    const auto& t = model.mesh.tri[i - 1];
    // ibc and bcval are indexed per element and must hold nelem entries.
    o << i << " " << t[0] << " " << t[1] << " " << t[2] << " " << model.ibc[i - 1] << " " << model.bcval[i - 1]
      << "\n";
  }
  return o.str();
}

std::string input_fmm_text(const Params& q) {
  std::ostringstream o;
  o.precision(17);
  o << q.maxl << " " << q.maxlev << " " << q.p << " " << q.nout << " " << q.tol << "\n";
  o << q.maxia << " " << q.maxcell << " " << q.maxleaf << " " << q.mkryl << " " << q.ireuse << "\n";
  return o.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  // Checks the stream after writing, so a failed open or write both throw.
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Unlike write_file it does not throw, so a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

// The same seed gives the same vector within one standard library; entries lie in [-1, 1).
std::vector<double> random_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> x(n);
  for (double& v : x) v = u(gen);
  return x;
}

std::string scratch_dir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("tarnwick-" + tag + "-XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder; removing it is left to
  // the caller.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a scratch folder");
  return tmpl;
}

}  // namespace tarnwick::testing
