#include "fmm/upward.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/geometry.hpp"
#include "support/expansion_eval.hpp"
#include "support/gauss.hpp"

namespace tarnwick {
namespace {

using testing::Point;


// A hand-built tree with its elements: small random triangles inside the
// cells, in an element order that differs from the tree order.
struct Tree {
  int p = 0, nlevel = 0, maxl = 0;
  std::vector<double> xyz, dnorm, ccent, value;  // value: per element number
  std::vector<int> nodes, ibc, ielem, levcel, ifirst, nelcel, iparent;
  std::vector<cplx> mpole, local;

  int ncell() const { return levcel[nlevel + 1] - 1; }
  int nelem() const { return static_cast<int>(ibc.size()); }

  void run() {
    const int nc = ncell(), ne = nelem(), nn = static_cast<int>(xyz.size() / 3);
    std::vector<double> x(ne);  // tree order
    for (int pos = 1; pos <= ne; ++pos) x[pos - 1] = value[ielem[pos - 1] - 1];
    mpole.assign(std::size_t(nc) * Expansion::size(p), cplx(3, -4));  // stale values
    local.assign(mpole.size(), cplx(-5, 6));
    UPWARD(Vec<double>{x.data(), ne}, Mat<double>{xyz.data(), 3, nn}, Mat<int>{nodes.data(), 3, ne},
           Mat<double>{dnorm.data(), 3, ne}, Vec<int>{ibc.data(), ne},
           ExpansionSet{mpole.data(), p, nc}, ExpansionSet{local.data(), p, nc},
           Vec<int>{ielem.data(), ne}, OffVec<int>{levcel.data(), 0, nlevel + 1},
           Vec<int>{ifirst.data(), nc}, Vec<int>{nelcel.data(), nc}, Vec<int>{iparent.data(), nc},
           p, nlevel, maxl, Mat<double>{ccent.data(), 3, nc});
  }
  Expansion M(int c) { return ExpansionSet{mpole.data(), p, ncell()}(c); }
  Point centre(int c) const { return {ccent[3 * c - 3], ccent[3 * c - 2], ccent[3 * c - 1]}; }
  Point node(int e, int k) const {
    const int n = nodes[3 * (e - 1) + k - 1];
    return {xyz[3 * n - 3], xyz[3 * n - 2], xyz[3 * n - 1]};
  }
  Point normal(int e) const { return {dnorm[3 * e - 3], dnorm[3 * e - 2], dnorm[3 * e - 1]}; }
  double area(int e) const {
    const Point p1 = node(e, 1), p2 = node(e, 2), p3 = node(e, 3);
    const Point n = triangle_normal(p1.data(), p2.data(), p3.data());
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }

  // Appends an element with its three nodes; returns its number.
  int add_element(const Point& a, const Point& b, const Point& c, int type, double value) {
    const int base = static_cast<int>(xyz.size() / 3);
    for (const Point& q : {a, b, c}) xyz.insert(xyz.end(), q.begin(), q.end());
    nodes.insert(nodes.end(), {base + 1, base + 2, base + 3});
    const Point n = triangle_normal(a.data(), b.data(), c.data());
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    dnorm.insert(dnorm.end(), {n[0] / len, n[1] / len, n[2] / len});
    ibc.push_back(type);
    this->value.push_back(value);
    return nelem();
  }
};

// Root (cell 1, edge 2 about the origin); level 1: cell 2 (split, 8
// elements) and cell 3 (a leaf of 2 elements); level 2: cells 4 (3 elements)
// and 5 (5 elements: more than maxl, a leaf because it lies on the deepest
// level), the children of cell 2.  Types alternate; values are random.
// Tree positions: cell 4 at 1..3, cell 5 at 4..8, cell 3 at 9..10; element
// numbers run the other way.
Tree sample_tree(int p, std::mt19937& g) {
  Tree t;
  t.p = p, t.nlevel = 2, t.maxl = 4;
  t.levcel = {1, 2, 4, 6};
  t.ccent = {0, 0, 0, -0.5, -0.5, -0.5, 0.5, 0.5, 0.5, -0.75, -0.75, -0.75, -0.25, -0.75, -0.25};
  t.ifirst = {1, 1, 9, 1, 4};
  t.nelcel = {10, 8, 2, 3, 5};
  t.iparent = {1, 1, 1, 2, 2};
  const int counts[] = {3, 5, 2};  // cells 4, 5, 3 in tree order
  const int cells[] = {4, 5, 3};
  std::uniform_real_distribution<double> val(-1, 1), off(-0.06, 0.06);
  std::vector<int> order;  // element numbers in tree order
  for (int i = 0; i < 3; ++i) {
    const Point c = t.centre(cells[i]);
    const double half = cells[i] == 3 ? 0.4 : 0.18;  // triangles stay inside the cell
    for (int k = 0; k < counts[i]; ++k) {
      const Point a = testing::points_in_cube(1, c, 2 * half, g)[0];
      const Point b{a[0] + off(g), a[1] + off(g), a[2] + off(g)};
      const Point d{a[0] + off(g), a[1] + off(g), a[2] + off(g)};
      order.push_back(t.add_element(a, b, d, 1 + static_cast<int>(order.size() % 2), val(g)));
    }
  }
  // Renumber so that element numbers run against the tree order.
  Tree r = t;
  r.xyz.clear(), r.nodes.clear(), r.dnorm.clear(), r.ibc.clear(), r.value.clear();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int e = *it;
    r.add_element(t.node(e, 1), t.node(e, 2), t.node(e, 3), t.ibc[e - 1], t.value[e - 1]);
  }
  const int ne = t.nelem();
  for (int pos = 1; pos <= ne; ++pos) r.ielem.push_back(ne + 1 - pos);
  return r;
}

// Potential at xp of the layers the moments stand for: single layer of
// density -x on type-1 elements, double layer of density x on type-2
// elements, kernel 1/(4 pi r).  A collapsed-square Gauss rule of high order,
// exact to rounding for targets this far, independent of the triangle rule.
// Also returns the sum of the absolute contributions, the error scale.
double layer_potential(const Tree& t, int first, int count, const Point& xp, double& scale) {
  const testing::GaussRule g = testing::gauss_legendre01(10);
  const std::vector<double>& gx = g.x;
  const std::vector<double>& gw = g.w;
  double phi = 0;
  scale = 0;
  for (int pos = first; pos < first + count; ++pos) {
    const int e = t.ielem[pos - 1];
    const int type = t.ibc[e - 1];
    if (type != 1 && type != 2) continue;
    const Point a = t.node(e, 1), b = t.node(e, 2), c = t.node(e, 3), n = t.normal(e);
    double s = 0;
    for (int i = 0; i < 10; ++i) {
      for (int j = 0; j < 10; ++j) {
        const double u = gx[i], v = (1 - gx[i]) * gx[j];
        Point y;
        for (int k = 0; k < 3; ++k) y[k] = u * a[k] + v * b[k] + (1 - u - v) * c[k];
        const Point d = testing::minus(xp, y);
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double f =
            type == 1 ? -1 / r : (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / (r * r * r);
        s += gw[i] * gw[j] * (1 - gx[i]) * f;
      }
    }
    const double contribution = t.value[e - 1] * 2 * t.area(e) * s / fourpi;
    phi += contribution;
    scale += std::abs(contribution);
  }
  return phi;
}

// Far points: on a sphere of the given radius about c.
std::vector<Point> sphere_points(const Point& c, double radius, std::mt19937& g) {
  std::normal_distribution<double> nd;
  std::vector<Point> pts;
  for (int i = 0; i < 8; ++i) {
    Point v{nd(g), nd(g), nd(g)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    pts.push_back(
        {c[0] + radius * v[0] / len, c[1] + radius * v[1] / len, c[2] + radius * v[2] / len});
  }
  return pts;
}

TEST(Upward, MomentsReproduceTheLayersFarAway) {
  // Each leaf, and the split cell 2 through the translation of its children,
  // must give the potential of its elements' layers at points 3 cell radii
  // away.  The truncation error of a multipole expansion of sources within a
  // of the centre, seen from r, is below rho^(p+1)/(1-rho) (rho = a/r) times
  // the sum of the absolute single-layer contributions; a dipole's series
  // is the derivative of that one, which costs at most a factor p+2.
  std::mt19937 g(29);
  for (int p : {5, 12}) {
    SCOPED_TRACE(p);
    Tree t = sample_tree(p, g);
    t.run();
    for (int cell : {2, 3, 4, 5}) {
      SCOPED_TRACE(cell);
      const Point c = t.centre(cell);
      const int first = t.ifirst[cell - 1], count = t.nelcel[cell - 1];
      double a = 0;
      for (int pos = first; pos < first + count; ++pos)
        for (int k = 1; k <= 3; ++k) {
          const Point v = testing::minus(t.node(t.ielem[pos - 1], k), c);
          a = std::max(a, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        }
      const double r = 3 * (cell <= 3 ? 0.866 : 0.433), rho = a / r;
      const double bound =
          (p + 2) * std::pow(rho, p + 1) / (1 - rho) + 1e-10;  // 1e-10: the triangle rule
      for (const Point& xp : sphere_points(c, r, g)) {
        double scale;
        const double want = layer_potential(t, first, count, xp, scale);
        const double got = testing::multipole_potential(t.M(cell), c, xp);
        EXPECT_NEAR(got, want, bound * scale);
      }
    }
    for (int i = 0; i < Expansion::size(p); ++i) EXPECT_EQ(t.mpole[i], cplx(0));  // the root
    for (const cplx& v : t.local) EXPECT_EQ(v, cplx(0));
  }
}

TEST(Upward, TranslationEqualsMomentsTakenAboutTheParent) {
  // The same elements with cell 2 as a leaf of a one-level tree: its moments,
  // taken directly about its centre, must equal those translated up from
  // its children, coefficient by coefficient.
  std::mt19937 g(31);
  const int p = 10;
  Tree deep = sample_tree(p, g);
  Tree flat = deep;
  flat.nlevel = 1;
  flat.levcel = {1, 2, 4};
  flat.ifirst.resize(3), flat.nelcel.resize(3), flat.iparent.resize(3), flat.ccent.resize(9);
  deep.run();
  flat.run();
  double big = 0;
  for (int i = 0; i < Expansion::size(p); ++i) big = std::max(big, std::abs(flat.M(2).c[i]));
  for (int i = 0; i < Expansion::size(p); ++i) {
    EXPECT_NEAR(std::abs(deep.M(2).c[i] - flat.M(2).c[i]), 0, 1e-13 * big);
    EXPECT_EQ(flat.M(3).c[i], deep.M(3).c[i]);
    EXPECT_EQ(flat.M(1).c[i], cplx(0));  // level 1 is never translated
  }
  // And so the far potential of the parent is that of its children.
  for (const Point& xp : sphere_points(deep.centre(2), 4, g)) {
    const double kids = testing::multipole_potential(deep.M(4), deep.centre(4), xp) +
                        testing::multipole_potential(deep.M(5), deep.centre(5), xp);
    EXPECT_NEAR(testing::multipole_potential(deep.M(2), deep.centre(2), xp), kids,
                1e-7 * std::abs(kids));
  }
}

// A one-level tree of one leaf (cell 2) holding the given element.
Tree one_element(int type, double value) {
  Tree t;
  t.p = 3, t.nlevel = 1, t.maxl = 5;
  t.levcel = {1, 2, 3};
  t.ccent = {0, 0, 0, 0.1, 0.2, 0.3};
  t.ifirst = {1, 1}, t.nelcel = {1, 1}, t.iparent = {1, 1};
  t.ielem = {1};
  t.add_element({0.1, 0.2, 0.4}, {0.3, 0.1, 0.2}, {0.0, 0.35, 0.25}, type, value);
  return t;
}

TEST(Upward, OneElementMoments) {
  // A single layer: the monopole is -x A / 4 pi (the weights sum to 1).
  Tree s = one_element(1, 1.0);
  s.run();
  const double a = s.area(1);
  EXPECT_NEAR(s.M(2)(0, 0).real(), -a / fourpi, 1e-15 * a);
  EXPECT_EQ(s.M(2)(0, 0).imag(), 0);
  // A double layer has no monopole; its dipole is x A / 4 pi along the normal.
  const double x = -2.5;
  Tree d = one_element(2, x);
  d.run();
  const Point n = d.normal(1);
  const double f = x * a / fourpi;
  EXPECT_EQ(d.M(2)(0, 0), cplx(0));
  EXPECT_NEAR(std::abs(d.M(2)(1, 0) - f * n[2]), 0, 1e-15);
  EXPECT_NEAR(std::abs(d.M(2)(1, 1) - f * cplx(n[0], n[1]) / 2.0), 0, 1e-15);
  // x = 0 leaves every moment zero.
  Tree z = one_element(2, 0.0);
  z.run();
  for (const cplx& v : z.mpole) EXPECT_EQ(v, cplx(0));
}

TEST(Upward, WrongTypeIsReportedOncePerProductAndSkipped) {
  std::mt19937 g(37);
  Tree t = sample_tree(6, g);
  Tree ref = t;
  // Elements 3 (tree position 8, cell 5) and 10 (position 1, cell 4).
  t.ibc[2] = 0, t.ibc[9] = 3;
  ref.value[2] = 0, ref.value[9] = 0;
  ref.run();
  const std::string line10 = " Element      10         has wrong boundary condition type!\n";
  const std::string line3 = " Element       3         has wrong boundary condition type!\n";
  for (int product = 1; product <= 2; ++product) {
    SCOPED_TRACE(product);
    ::testing::internal::CaptureStdout();
    t.run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), line10 + line3);
    // The other elements still contribute, and only they.
    for (std::size_t i = 0; i < t.mpole.size(); ++i)
      EXPECT_NEAR(std::abs(t.mpole[i] - ref.mpole[i]), 0, 1e-15);
  }
  // An unsplit root has no leaves: zeroing only, and no line.
  t.nlevel = 0;
  t.levcel = {1, 2};
  ::testing::internal::CaptureStdout();
  t.run();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  for (const cplx& v : t.mpole) EXPECT_EQ(v, cplx(0));
}

}  // namespace
}  // namespace tarnwick
