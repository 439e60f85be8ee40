// The fast product against the dense matrix of the same coefficients: the
// far field must carry the accuracy that p and nout promise, on trees cut
// into octants, slabs and grids, for every coupling of the two equations and
// for mixed boundary-condition types.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "fmm/fmmatvec.hpp"
#include "fmm/nearpass.hpp"
#include "fmm/product.hpp"
#include "support/product.hpp"
#include "support/sanitizers.hpp"
#include "tree/leaftable.hpp"
#include "support/tree_check.hpp"

namespace tarnwick::testing {
namespace {

// Under the sanitizers the suite looks for memory faults, which the lowest
// orders reach on every path as well as the highest; the accuracy table is
// the release build's.
using testing::sanitized;

std::vector<int> mixed_types(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<int> t(n);
  for (int& v : t) v = 1 + static_cast<int>(gen() % 2);
  return t;
}

// Splits every triangle whose centroid satisfies the predicate into four.
template <class Pred>
Mesh refine_where(const Mesh& m, Pred pred) {
  Mesh out;
  out.xyz = m.xyz;
  for (int i = 1; i <= m.nelem(); ++i) {
    const auto& t = m.tri[i - 1];
    if (!pred(centroid(m, i))) {
      out.tri.push_back(t);
      continue;
    }
    int mid[3];
    for (int k = 0; k < 3; ++k) {
      const auto& a = m.xyz[t[k] - 1];
      const auto& b = m.xyz[t[(k + 1) % 3] - 1];
      out.xyz.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
      mid[k] = out.nnode();
    }
    out.tri.push_back({t[0], mid[0], mid[2]});
    out.tri.push_back({t[1], mid[1], mid[0]});
    out.tri.push_back({t[2], mid[2], mid[1]});
    out.tri.push_back({mid[0], mid[1], mid[2]});
  }
  return out;
}

// An elongated body meshed finely at one end and coarsely at the other: the
// root is cut into slabs, the coarse slabs are leaves on level 1 while the
// fine ones split, and the far slabs are siblings of those leaves.
Mesh lopsided_body() {
  Mesh m = icosphere(2, 0.5);
  scale(m, 4, 1, 1);
  auto fine = [](const std::array<double, 3>& c) { return c[0] > 0.2; };
  m = refine_where(m, fine);
  return refine_where(m, fine);
}

// A thin square plate: its root is cut into a grid of 10 x 10 cubes, each
// split once, so that level-1 cells name siblings up to nine cells aside,
// beyond what the plane waves serve (with them, the product stalled near
// 1e-4 whatever p).  The mesh is fine enough that no element reaches out of
// its leaf by half the leaf's edge, where the expansions would keep an error
// of their own.
Mesh thin_plate() { return box(1, 1, 0.05, 20); }

// What the expansions reach on each kind of tree.  A cell one level finer
// than a split source hears it through plane waves formed at half the
// source's edge; the source then spans twice the expansion's scale, and the
// degree-p truncation of those waves, not the quadrature, bounds the error
// (order p + 12 gains another order of magnitude).  On the lopsided body the
// list-3/4 pairs of its big level-1 leaves go through M2L between cells
// whose spheres nearly overlap, which costs about two more digits at p 18.
struct Bounds {
  double tier[3];  // (10, 8), (18, 17), (28, 26)
};

struct Shape {
  const char* name;
  Mesh mesh;
  int maxl;
  Bounds bound;
};

// Test names of the shapes below, in the same order.
constexpr const char* shape_names[] = {"Sphere", "Ellipsoid", "FlatEllipsoid", "LopsidedBody", "ThinPlate"};

std::vector<Shape> shapes() {
  Mesh ellipsoid = icosphere(3, 0.5);
  scale(ellipsoid, 3, 1, 1);
  Mesh flat = icosphere(3, 0.5);
  scale(flat, 1, 1, 0.2);
  return {{"sphere (octants)", icosphere(3, 0.5), 20, {1e-2, 3e-5, 2e-6}},
          {"ellipsoid 3:1:1 (slabs)", ellipsoid, 20, {1e-2, 5e-5, 5e-6}},
          {"flat ellipsoid 1:1:0.2 (grid)", flat, 20, {1e-2, 7e-5, 1.5e-5}},
          {"lopsided body (level-1 leaves, far siblings)", lopsided_body(), 80, {2e-2, 1e-2, 1.5e-4}},
          {"thin plate (grid, far split siblings)", thin_plate(), 10, {1e-2, 7e-5, 1.2e-5}}};
}

struct Tier {
  int p, nout;
};
constexpr Tier tiers[] = {{10, 8}, {18, 17}, {28, 26}};

struct Coupling {
  double alpha, beta;
};
constexpr Coupling couplings[] = {{1, 0}, {0, 1}, {1, 1}};  // the order of coupling_matrices

// The dense matrices of the three couplings.  Every coefficient is
// alpha times the first kernel plus beta times the second, each formed
// whether or not the other is, so the (1, 1) matrix is the sum of the
// (1, 0) and (0, 1) ones and costs no third pass over the closed forms.
std::vector<DenseMatrix> coupling_matrices(const Mesh& mesh, const std::vector<int>& types) {
  ElementArrays e = element_arrays(mesh, types);
  DenseMatrix d10 = dense_oracle(e, 1, 0);
  DenseMatrix d01 = dense_oracle(e, 0, 1);
  DenseMatrix d11 = d10;
  for (std::size_t i = 0; i < d11.a.size(); ++i) d11.a[i] += d01.a[i];
  return {std::move(d10), std::move(d01), std::move(d11)};
}

// One shape per test, so that the shapes run side by side.
class ProductShape : public ::testing::TestWithParam<int> {};

TEST_P(ProductShape, AgreesWithTheDenseMatrix) {
  const Shape s = shapes()[GetParam()];
  SCOPED_TRACE(s.name);
  const std::vector<int> types = mixed_types(s.mesh.nelem(), 7);
  const std::vector<double> x = random_vector(s.mesh.nelem(), 11);
  const std::vector<DenseMatrix> dense = coupling_matrices(s.mesh, types);
  static_assert(std::size(couplings) == 3);
  for (int ic = 0; ic < 3; ++ic) {
    const Coupling& c = couplings[ic];
    SCOPED_TRACE(::testing::Message() << "alpha " << c.alpha << " beta " << c.beta);
    const std::vector<double> want = dense_apply(dense[ic], x);
    for (int i = 0; i < (sanitized ? 1 : 3); ++i) {
      const Tier& t = tiers[i];
      SCOPED_TRACE(::testing::Message() << "p " << t.p << " nout " << t.nout);
      Product prod(s.mesh, types, {.maxl = s.maxl, .p = t.p, .nout = t.nout, .alpha = c.alpha, .beta = c.beta});
      const std::vector<double> y = prod.to_elements(prod.apply(prod.to_tree(x), true));
      EXPECT_LE(relative_error(y, want), s.bound.tier[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Product, ProductShape, ::testing::Range(0, static_cast<int>(std::size(shape_names))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(shape_names[info.param]); });

// With the quadrature fixed, a higher order leaves only the quadrature's
// error: on octants and on a grid whose far siblings the plane waves cannot
// serve alike.
TEST(Product, ErrorFallsWithTheOrder) {
  struct Model {
    const char* name;
    Mesh mesh;
    int maxl;
  };
  for (const Model& model : {Model{"sphere", icosphere(3, 0.5), 20}, Model{"thin plate", thin_plate(), 10}}) {
    SCOPED_TRACE(model.name);
    const Mesh& m = model.mesh;
    const std::vector<int> types = mixed_types(m.nelem(), 3);
    const std::vector<double> x = random_vector(m.nelem(), 5);
    std::vector<double> want;
    double last = 1;
    for (const int p : sanitized ? std::vector<int>{6, 10} : std::vector<int>{6, 10, 16, 24}) {
      SCOPED_TRACE(p);
      Product prod(m, types, {.maxl = model.maxl, .p = p, .nout = 26, .alpha = 1, .beta = 0});
      if (want.empty()) want = dense_apply(prod.dense(), x);
      const double err = relative_error(prod.to_elements(prod.apply(prod.to_tree(x), true)), want);
      EXPECT_LT(err, last / 3);
      last = err;
    }
  }
}

// Positions of the coefficient store that the list-1 pairs of two different
// cells take, and that the pairs of lists 3 and 4 evaluated directly take.
std::pair<long long, long long> store_demand(Product& prod) {
  ProductPlan plan(pool_product_inputs(prod.work(), prod.ia()));
  plan.prepare_downward();
  const ProductInputs& in = plan.in();
  long long list1 = 0, list34 = 0;
  for (int l = 1; l <= in.nlevel; ++l) {
    const NearLevel& nl = plan.near(l);
    for (std::size_t i = 0; i < nl.cell.size(); ++i) {
      for (int k = nl.cstart[i]; k < nl.cstart[i + 1]; ++k) {
        const long long n = static_cast<long long>(in.nelcel(nl.cell[i])) * in.nelcel(nl.call[k].src);
        if (!nl.call[k].list1) {
          list34 += n;
        } else if (nl.call[k].src != nl.cell[i]) {
          list1 += n;
        }
      }
    }
  }
  return {list1, list34};
}

// The first product computes every coefficient and fills the stores; later
// ones rebuild the self blocks from their factors and read stored pairs back.
// Wherever the store runs out (also half way through the list-3/4 pairs kept
// behind the list-1 pairs), the products agree to rounding.
TEST(Product, LaterProductsAgreeWithTheFirst) {
  const Mesh m = lopsided_body();
  const std::vector<int> types = mixed_types(m.nelem(), 9);
  const std::vector<double> x = random_vector(m.nelem(), 13);
  const auto [list1, list34] = [&] {
    Product prod(m, types, {.maxl = 80, .p = 12, .nout = 17, .alpha = 1, .beta = 1});
    return store_demand(prod);
  }();
  ASSERT_GT(list34, 0);
  const int half34 = static_cast<int>(list1 + list34 / 2);
  for (const int nreuse : {0, 1000, 60000, half34, 100000000}) {
    SCOPED_TRACE(nreuse);
    const int ireuse = nreuse > 0 ? 1 : 0;  // a unit of the budget is 1.44 GB of address space
    Product prod(m, types, {.maxl = 80, .p = 12, .nout = 17, .alpha = 1, .beta = 1, .ireuse = ireuse, .nreuse = nreuse});
    const std::vector<double> first = prod.apply(x, true);
    const std::vector<double> later = prod.apply(x, false);
    const std::vector<double> again = prod.apply(x, false);
    EXPECT_LE(relative_error(later, first), 1e-12);
    EXPECT_EQ(later, again);
  }
}

// When a level's plane waves do not fit the budget at once, the directions
// run in groups; the product is the same to the last bit.
TEST(Product, DirectionGroupsLeaveTheProductUnchanged) {
  const Mesh m = lopsided_body();
  const std::vector<int> types = mixed_types(m.nelem(), 5);
  Product prod(m, types, {.maxl = 80, .p = 12, .nout = 17, .alpha = 1, .beta = 1});
  std::vector<double> x = random_vector(m.nelem(), 21);
  auto product = [&](std::size_t budget) {
    ProductPlan plan(pool_product_inputs(prod.work(), prod.ia()), budget);
    std::vector<double> y(x.size());
    const int liwork = scalar<int>(prod.work(), prod.ia(), k_liwork);
    LeafTable{piece<int>(prod.work(), prod.ia(), k_iwork, liwork)}.eval_flag() = 1;
    FMMATVEC(Vec<const double>{x.data(), prod.nelem()}, Vec<double>{y.data(), prod.nelem()}, prod.work(), prod.ia(),
             plan);
    return y;
  };
  // One byte: every direction a group of its own.
  EXPECT_EQ(product(1), product(ProductPlan::default_wave_budget));
}

// The lopsided body holds both configurations the lists alone would serve
// wrongly, and the evaluation serves every pair of leaves exactly once.
TEST(Product, ServesEveryPairOnceOnTheLopsidedBody) {
  const Mesh m = lopsided_body();
  Product prod(m, {}, {.maxl = 80, .p = 12, .nout = 17});
  BuiltTree t = prod.tree();
  const std::vector<int> lists = t.pool_lists();
  const Vec<const int> ilist{lists.data(), static_cast<int>(lists.size())};

  const Coverage before = check_coverage(t.refs(), ilist, t.lenlist, ServeRules::before_exactly_once(12));
  bool level1 = false, sibling = false;
  for (const PairFault& f : before.faults) level1 = level1 || f.level1_leaf, sibling = sibling || f.far_sibling;
  EXPECT_TRUE(level1) << before.report();
  EXPECT_TRUE(sibling) << before.report();

  const Coverage after = check_coverage(t.refs(), ilist, t.lenlist, ServeRules{.p = 12});
  EXPECT_TRUE(after.faults.empty()) << after.report();
}

}  // namespace
}  // namespace tarnwick::testing
