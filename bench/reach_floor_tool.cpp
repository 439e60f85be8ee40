// How far elements reach out of their leaves, and the error floor of the
// fast product that this leaves whatever p and nout.
//
// Elements go to cells by their centroids, so an element can reach out of its
// leaf by up to two thirds of its own extent.  For each model and maxl this
// prints the furthest reach (as a fraction of the leaf's edge), how many
// elements reach further than 0.05, 0.1, 0.2 and 0.3, and the relative
// 2-norm distance of the fast product from the dense product of the same
// coefficients (the test suite's oracle) at four (p, nout).  The smaller of
// the last two is the floor.  The last column tells what the floor is made
// of: the distance of the dense product in which every pair of elements that
// the tree serves through expansions is integrated with the 12-point rule of
// the moments instead of in closed form.  Where it is far below the floor,
// the floor is the expansions' and not the rule's.
//
// What it showed: up to a reach of 0.48 the floor stayed at or below 7.5e-6;
// at 0.50 it reached 1.9e-5 (hypersingular equation), above the about 1e-5
// that 17 plane-wave nodes give, and beyond 0.6 it grew with p.  The program
// warns from 0.5 on (tree/reach.hpp).  A second floor, of about 1e-4, had
// another cause: a root cut into a grid (or slabs) makes every level-1 cell
// a sibling of every other, and far siblings (up to 9 cells apart sideways)
// met through plane waves whose quadrature is built for offsets of a few
// cells.  They now go through a translation along their line
// (fmm/farpairs.hpp): the plates of 2 x 2 x 0.1 whose elements reach less
// than half a leaf (n 14 to 20) came to 1.1e-7 to 1.2e-6 at p 28, nout 26
// and 5e-9 to 1.4e-7 at p 40 (both equations), as under an octant root.
//
// Usage: reach_floor_tool [quick | sweep | plates]
//   (none)  models as users mesh them at several maxl
//   quick   the same without the 5120-element sphere
//   sweep   uniform meshes with all leaves on one level (the threshold)
//   plates  the plates of the sweep alone
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "support/built_tree.hpp"
#include "support/dense_oracle.hpp"
#include "support/meshes.hpp"
#include "support/product.hpp"
#include "support/tree_check.hpp"

namespace tarnwick::testing {
namespace {

// Largest reach of an element out of its leaf over the leaf's edge, for
// every element (0 inside).
std::vector<double> reaches(const BuiltTree& t, ElementArrays& e) {
  std::vector<double> r(t.nelem, 0.0);
  for (int c = 2; c <= t.ncell; ++c) {
    if (!t.is_leaf(c)) continue;
    const int l = t.level(c);
    for (const int el : t.elements(c)) {
      for (int j = 1; j <= 3; ++j) {
        const int node = e.nodes()(j, el);
        for (int k = 1; k <= 3; ++k) {
          const double h = t.csize[3 * l + k - 1];
          const double out = std::fabs(e.xyz()(k, node) - t.ccent[3 * (c - 1) + k - 1]) - h / 2;
          r[el - 1] = std::max(r[el - 1], out / h);
        }
      }
    }
  }
  return r;
}

// The 12-point rule of the moments (the same nodes and weights).
struct TriPoint {
  double xi1, xi2, w;
};
constexpr TriPoint tri12[12] = {
    {0.063089014491502, 0.063089014491502, 0.050844906370207}, {0.873821971016996, 0.063089014491502, 0.050844906370207},
    {0.063089014491502, 0.873821971016996, 0.050844906370207}, {0.24928674517091, 0.24928674517091, 0.116786275726379},
    {0.501426509658179, 0.24928674517091, 0.116786275726379},  {0.24928674517091, 0.501426509658179, 0.116786275726379},
    {0.310352451033785, 0.053145049844816, 0.082851075618374}, {0.053145049844816, 0.310352451033785, 0.082851075618374},
    {0.636502499121399, 0.310352451033785, 0.082851075618374}, {0.310352451033785, 0.636502499121399, 0.082851075618374},
    {0.053145049844816, 0.636502499121399, 0.082851075618374}, {0.636502499121399, 0.053145049844816, 0.082851075618374},
};

// The coefficient of source s at target t by the 12-point rule, with the
// conventions of the closed forms: -(alpha G + beta K') for type 1,
// +(alpha F + beta H) for type 2.
double rule_coef(ElementArrays& e, int t, int s, double alpha, double beta) {
  const double* p1 = &e.xyz()(1, e.nodes()(1, s));
  const double* p2 = &e.xyz()(1, e.nodes()(2, s));
  const double* p3 = &e.xyz()(1, e.nodes()(3, s));
  const std::array<double, 3> cr = triangle_normal(p1, p2, p3);
  const double area = 0.5 * std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
  const double* x = &e.xcol()(1, t);
  const double* nt = &e.dnorm()(1, t);
  const double* ns = &e.dnorm()(1, s);
  double g = 0, k = 0, f = 0, h = 0;
  for (const TriPoint& q : tri12) {
    const double xi3 = 1 - q.xi1 - q.xi2;
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = x[i] - (q.xi1 * p1[i] + q.xi2 * p2[i] + xi3 * p3[i]);
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], r = std::sqrt(r2);
    const double dn_t = d[0] * nt[0] + d[1] * nt[1] + d[2] * nt[2];
    const double dn_s = d[0] * ns[0] + d[1] * ns[1] + d[2] * ns[2];
    const double nn = nt[0] * ns[0] + nt[1] * ns[1] + nt[2] * ns[2];
    const double w = q.w * area / (4 * M_PI);
    g += w / r;
    k -= w * dn_t / (r2 * r);
    f += w * dn_s / (r2 * r);
    h += w * (nn / (r2 * r) - 3 * dn_s * dn_t / (r2 * r2 * r));
  }
  return e.ibc()(s) == 1 ? -(alpha * g + beta * k) : (alpha * f + beta * h);
}

struct Model {
  std::string name;
  Mesh mesh;
  int maxl;
  bool large;
  int maxlev = 20;
};

void run(const Model& m, double alpha, double beta) {
  std::vector<int> types(m.mesh.nelem());
  for (int i = 0; i < m.mesh.nelem(); ++i) types[i] = 1 + (i * 7 + 3) % 2;
  const std::vector<double> x = random_vector(m.mesh.nelem(), 11);
  struct Tier {
    int p, nout;
  };
  const Tier tiers[] = {{12, 17}, {18, 17}, {28, 26}, {40, 26}};
  std::vector<double> want, errs;
  double worst = 0, rule_err = 0;
  int over[4] = {0, 0, 0, 0};
  const double marks[4] = {0.05, 0.1, 0.2, 0.3};
  int nlevel = 0, nleaf = 0;
  for (const Tier& tier : tiers) {
    Product prod(m.mesh, types,
                 {.maxl = m.maxl, .maxlev = m.maxlev, .p = tier.p, .nout = tier.nout, .alpha = alpha, .beta = beta});
    if (want.empty()) {
      const DenseMatrix a = prod.dense();
      want = dense_apply(a, x);
      BuiltTree t = prod.tree();
      nlevel = t.nlevel;
      nleaf = t.nleaf;
      const std::vector<double> r = reaches(t, prod.elements());
      for (const double v : r) {
        worst = std::max(worst, v);
        for (int i = 0; i < 4; ++i) over[i] += v > marks[i];
      }
      // Which leaf pairs go through expansions.
      const std::vector<int> lists = t.pool_lists();
      const Vec<int> ilist{const_cast<int*>(lists.data()), static_cast<int>(lists.size())};
      const Coverage cov = check_coverage(t.refs(), ilist, t.lenlist, ServeRules{.p = tier.p});
      std::vector<int> leaf_of(t.nelem + 1, 0);
      for (const int c : cov.leaves) {
        for (const int el : t.elements(c)) leaf_of[el] = c;
      }
      // Replace the expansion-served pairs' closed forms by the rule.
      std::vector<double> rule = want;
      for (int tt = 1; tt <= t.nelem; ++tt) {
        for (int s = 1; s <= t.nelem; ++s) {
          const auto paths = cov.paths(leaf_of[tt], leaf_of[s]);
          if (paths.size() == 1 && !paths[0].local) continue;
          rule[tt - 1] += (rule_coef(prod.elements(), tt, s, alpha, beta) - a(tt, s)) * x[s - 1];
        }
      }
      rule_err = relative_error(rule, want);
    }
    const std::vector<double> y = prod.to_elements(prod.apply(prod.to_tree(x), true));
    errs.push_back(relative_error(y, want));
  }
  std::printf("%-34s %6d %5d %3d %5d | %.2f %5d %5d %5d %5d |", m.name.c_str(), m.mesh.nelem(), m.maxl, nlevel, nleaf, worst,
              over[0], over[1], over[2], over[3]);
  for (const double v : errs) std::printf(" %8.1e", v);
  std::printf(" | %8.1e\n", rule_err);
  std::fflush(stdout);
}

// Models as users mesh them, at several maxl.
std::vector<Model> models(bool quick) {
  Mesh plate = box(2, 2, 0.1, 10);  // 1760 triangles of legs 0.1
  std::vector<Model> all = {
      {"plate 2 x 2 x 0.1", plate, 5, false},        {"plate 2 x 2 x 0.1", plate, 10, false},
      {"plate 2 x 2 x 0.1", plate, 20, false},       {"plate 2 x 2 x 0.1", plate, 40, false},
      {"sphere r 0.5", icosphere(3, 0.5), 2, false},  {"sphere r 0.5", icosphere(3, 0.5), 4, false},
      {"sphere r 0.5", icosphere(3, 0.5), 8, false},  {"sphere r 0.5", icosphere(3, 0.5), 20, false},
      {"sphere r 0.5", icosphere(4, 0.5), 5, true},   {"sphere r 0.5", icosphere(4, 0.5), 10, true},
      {"sphere r 0.5", icosphere(4, 0.5), 20, true},  {"sphere r 0.5", icosphere(4, 0.5), 50, true},
      {"box 1 x 1 x 1", box(1, 1, 1, 8), 3, false},   {"box 1 x 1 x 1", box(1, 1, 1, 8), 6, false},
      {"box 1 x 1 x 1", box(1, 1, 1, 8), 12, false},  {"box 1 x 1 x 1", box(1, 1, 1, 8), 30, false},
  };
  std::vector<Model> out;
  for (auto& m : all) {
    if (!quick || !m.large) out.push_back(m);
  }
  return out;
}

// A small triangle far from the body: it makes the root a cube, cut into
// octants, whatever the body's shape, and moves the leaves' size with z0.
Mesh with_speck(Mesh m, double z0) {
  const double e = 0.02;
  m.xyz.push_back({0, 0, z0});
  m.xyz.push_back({e, 0, z0});
  m.xyz.push_back({0, e, z0});
  const int k = m.nnode();
  m.tri.push_back({k - 2, k - 1, k});
  return m;
}

// Uniform meshes whose leaves all lie on one level (maxl 1, the depth capped
// by maxlev), so that the elements of a model reach about equally far: the
// element size, or the leaf size, sweeps the reach through the range where
// the floor rises.  The plates at the end (alone: mode plates) tell the two
// causes of a floor apart: under a grid root the floor stayed whatever the
// reach while the plane waves served far siblings, and the same plate under
// an octant root had none.
std::vector<Model> plates() {
  std::vector<Model> out;
  for (const int n : {8, 10, 12, 14, 16, 20}) {
    out.push_back({"plate 2 x 2 x 0.1, n " + std::to_string(n) + ", level 2", box(2, 2, 0.1, n), 1, false, 2});
  }
  for (const int n : {10, 20}) {
    Mesh plate = box(2, 2, 0.1, n);
    translate(plate, -1, -1, -0.05);
    for (const int level : {4, 5}) {
      out.push_back({"plate n " + std::to_string(n) + " + speck, level " + std::to_string(level),
                     with_speck(plate, 1.95), 1, false, level});
    }
  }
  return out;
}

std::vector<Model> sweep() {
  std::vector<Model> out;
  for (const int n : {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 20}) {
    out.push_back({"box 1 x 1 x 1, n " + std::to_string(n) + ", level 3", box(1, 1, 1, n), 1, false, 3});
  }
  for (const int n : {16, 18, 19, 21, 22, 24, 26}) {
    out.push_back({"box 1 x 1 x 1, n " + std::to_string(n) + ", level 4", box(1, 1, 1, n), 1, false, 4});
  }
  for (const int level : {2, 3, 4}) {
    out.push_back({"sphere r 0.5, 1280, level " + std::to_string(level), icosphere(3, 0.5), 1, false, level});
  }
  for (const int level : {3, 4, 5}) {
    out.push_back({"sphere r 0.5, 5120, level " + std::to_string(level), icosphere(4, 0.5), 1, false, level});
  }
  for (const double z0 : {0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.9}) {
    char name[64];
    std::snprintf(name, sizeof name, "sphere 1280 + speck at %.2f, level 4", z0);
    out.push_back({name, with_speck(icosphere(3, 0.5), z0), 1, false, 4});
  }
  for (Model& m : plates()) out.push_back(std::move(m));
  return out;
}

int main_(const std::string& mode) {
  const std::vector<Model> list = mode == "sweep" ? sweep() : mode == "plates" ? plates() : models(mode == "quick");
  std::printf("%-34s %6s %5s %3s %5s | %4s %5s %5s %5s %5s | %8s %8s %8s %8s | %8s\n", "model", "nelem", "maxl",
              "lev", "leaf", "reach", ">.05", ">.1", ">.2", ">.3", "12,17", "18,17", "28,26", "40,26", "rule");
  for (const bool single : {true, false}) {
    std::printf(single ? "alpha 1, beta 0\n" : "alpha 0, beta 1\n");
    for (const Model& m : list) run(m, single ? 1 : 0, single ? 0 : 1);
  }
  return 0;
}

}  // namespace
}  // namespace tarnwick::testing

int main(int argc, char** argv) { return tarnwick::testing::main_(argc > 1 ? argv[1] : ""); }
