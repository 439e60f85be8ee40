#include "support/product.hpp"

#include "fmm/product.hpp"

#include <cmath>

#include "driver/rotation.hpp"
#include "fmm/fmmatvec.hpp"
#include "solver/leafprec.hpp"

namespace tarnwick::testing {

Product::Product(const Mesh& mesh, std::vector<int> ibc, const ProductParams& q)
    : e_(element_arrays(mesh, std::move(ibc))), alpha_(q.alpha), beta_(q.beta) {
  TreeInput in;
  in.xcol = e_.xcol_;
  in.xyz = e_.xyz_;
  TreeLimits lim;
  lim.maxl = q.maxl;
  lim.maxlev = q.maxlev;
  lim.maxcell = 4 * e_.nelem + 16;
  lim.maxleaf = 4 * e_.nelem + 16;
  tree_ = quiet_build(std::move(in), lim);

  std::vector<cplx> rotmat(RotTable::size(q.p));
  build_rotation_tables(RotTable{rotmat.data(), q.p});

  std::vector<double> bcval(e_.nelem, 0.0), corner(tree_.corner, tree_.corner + 3);
  PoolSource src{};
  src.nelem = e_.nelem;
  src.nnode = e_.nnode;
  src.nfield = 0;
  src.p = q.p;
  src.ncell = tree_.ncell;
  src.nlevel = tree_.nlevel;
  src.nleaf = tree_.nleaf;
  src.lrwork = tree_.lrwork;
  src.lenlist = tree_.lenlist;
  src.maxl = q.maxl;
  src.nout = q.nout;
  src.mkryl = 10;
  src.ireuse = q.ireuse;
  src.maxia = 60;
  src.lgwork = 1;
  src.tol = 1e-8;
  src.alpha = q.alpha;
  src.beta = q.beta;
  src.rootsize = 2 * tree_.csize[3];
  src.xcol = e_.xcol_;
  src.xyz = e_.xyz_;
  src.nodes = e_.nodes_;
  src.dnorm = e_.dnorm_;
  src.bcval = bcval;
  src.ibc = e_.ibc_;
  src.corner = corner;
  src.ielem = tree_.ielem;
  src.levcel = tree_.levcel;
  src.ifirst = tree_.ifirst;
  src.nelcel = tree_.nelcel;
  src.iparent = tree_.iparent;
  src.iwork = tree_.iwork;
  src.ccent = tree_.ccent;
  src.csize = tree_.csize;
  src.rotmat = rotmat;
  src.write_lists = [this](Vec<int> dest) { copy_lists_to_pool(tree_.ilist, tree_.lenlist, dest); };
  {
    QuietConsole quiet;
    run_ = fill_pool(src);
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
  Vec<int> iwork = piece<int>(work(), ia(), k_iwork, run_.liwork);
  if (first) iwork(run_.liwork) = 1;
  // One plan for every product on this pool, as a solve keeps it.
  if (!plan_) plan_ = std::make_unique<ProductPlan>(pool_product_inputs(work(), ia()));
  FMMATVEC(Vec<double>{xin.data(), e_.nelem}, Vec<double>{y.data(), e_.nelem}, work(), ia(), *plan_);
  if (first) precondition(std::vector<double>(e_.nelem, 1.0));
  return y;
}

std::vector<double> Product::precondition(const std::vector<double>& r) {
  std::vector<double> rin = r, z(e_.nelem, 0.0);
  const int lrwork = scalar<int>(work(), ia(), k_lrwork);
  LEAFPREC(Vec<double>{rin.data(), e_.nelem}, Vec<double>{z.data(), e_.nelem}, work(), ia(),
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
