#include "support/product.hpp"

#include <cmath>

#include "driver/rotation.hpp"
#include "driver/stages.hpp"
#include "fmm/fmmatvec.hpp"
#include "fmm/product.hpp"
#include "solver/leafprec.hpp"
#include "tree/leaftable.hpp"

namespace tarnwick::testing {

Product::Product(const Mesh& mesh, std::vector<int> ibc, const ProductParams& q)
    : e_(element_arrays(mesh, std::move(ibc))), alpha_(q.alpha), beta_(q.beta) {
  TreeInput points;
  points.xcol = e_.xcol_;
  points.xyz = e_.xyz_;
  TreeLimits lim;
  lim.maxl = q.maxl;
  lim.maxlev = q.maxlev;
  lim.maxcell = 4 * e_.nelem + 16;
  lim.maxleaf = 4 * e_.nelem + 16;
  tree_ = quiet_build(std::move(points), lim);

  std::vector<cplx> rotmat(RotTable::size(q.p));
  build_rotation_tables(RotTable{rotmat.data(), q.p});

  // The run's inputs as "input.fmm" and the head of "input.dat" would give
  // them; the pool is packed by the main program's own stage.
  RunInput in;
  in.maxl = q.maxl;
  in.maxlev = q.maxlev;
  in.p = q.p;
  in.nout = q.nout;
  in.tol = 1e-8;
  in.maxia = 60;
  in.maxcell = lim.maxcell;
  in.maxleaf = lim.maxleaf;
  in.mkryl = 10;
  in.ireuse = q.ireuse;
  in.nelem = e_.nelem;
  in.nnode = e_.nnode;
  in.alpha = q.alpha;
  in.beta = q.beta;
  const std::vector<double> bcval(e_.nelem, 0.0), corner(tree_.corner, tree_.corner + 3);
  const ModelView model{.xcol = e_.xcol_, .xyz = e_.xyz_, .bcval = bcval, .corner = corner, .dnorm = e_.dnorm_,
                        .ibc = e_.ibc_, .nodes = e_.nodes_};
  const TreeView tree = tree_.view();
  {
    QuietConsole quiet;
    // The solver's work array is never used here: one word stands for it.
    run_ = fill_pool({.in = in, .lgwork = 1, .rootsize = root_size(tree), .model = model, .tree = tree,
                      .rotmat = rotmat});
  }
  if (q.nreuse >= 0) {
    // Shrink the store's capacity below what the pool holds: the tests move
    // the point where it runs out.
    int& nreuse = scalar<int>(work(), ia(), k_nreuse);
    nreuse = std::min(nreuse, q.nreuse);
  }
}

std::vector<double> Product::apply(const std::vector<double>& x, bool first) {
  std::vector<double> xin = x, y(e_.nelem, 0.0);
  if (first) LeafTable{piece<int>(work(), ia(), k_iwork, run_.liwork)}.eval_flag() = 1;
  // One plan for every product on this pool, as a solve keeps it.
  if (!plan_) plan_ = std::make_unique<ProductPlan>(pool_product_inputs(work(), ia()));
  FMMATVEC(Vec<double>{xin.data(), e_.nelem}, Vec<double>{y.data(), e_.nelem}, work(), ia(), *plan_);
  if (first) precondition(std::vector<double>(e_.nelem, 1.0));
  return y;
}

std::vector<double> Product::precondition(const std::vector<double>& r) {
  std::vector<double> z(e_.nelem, 0.0);
  const int lrwork = scalar<int>(work(), ia(), k_lrwork);
  LEAFPREC(Vec<const double>{r.data(), e_.nelem}, Vec<double>{z.data(), e_.nelem}, work(), ia(),
           piece<double>(work(), ia(), k_rwork, lrwork), piece<int>(work(), ia(), k_iwork, run_.liwork));
  return z;
}

std::vector<double> Product::to_elements(const std::vector<double>& tree_vec) const {
  std::vector<double> out(tree_vec.size());
  for (std::size_t j = 0; j < tree_vec.size(); ++j) out[tree_.ielem[j] - 1] = tree_vec[j];
  return out;
}

std::vector<double> Product::to_tree(const std::vector<double>& elem_vec) const {
  std::vector<double> out(elem_vec.size());
  for (std::size_t j = 0; j < elem_vec.size(); ++j) out[j] = elem_vec[tree_.ielem[j] - 1];
  return out;
}

double relative_error(const std::vector<double>& a, const std::vector<double>& b) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    num += (a[i] - b[i]) * (a[i] - b[i]);
    den += b[i] * b[i];
  }
  return std::sqrt(num / den);
}

}  // namespace tarnwick::testing
