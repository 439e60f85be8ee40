/*
 * Finds the product's pieces in the work pool through the offsets in ia and runs the fast
 * multipole product y = A x. pool_product_inputs reads the scalar pieces first, because the
 * extents of the array views depend on them, and then wraps each piece as a view. FMMATVEC views
 * the multipole and local stores and the work stores, then runs the upward pass before the
 * downward pass.
 */
#include "fmm/fmmatvec.hpp"

#include "fmm/downward.hpp"
#include "fmm/product.hpp"
#include "fmm/upward.hpp"

namespace tarnwick {
namespace {

// Elements of sub-array k that fit its slots: the extent of a view whose
// count the pool does not keep (the node count, for one).
int capacity(Vec<const int> ia, int k) {
  // The slot count ia(k+1) - ia(k) times the slot size gives the bytes, divided by the element
  // size of piece k (sub_arrays counts from k - 1); the product is formed in long long so that a
  // large piece cannot overflow int.
  return static_cast<int>((ia(k + 1) - ia(k)) * static_cast<long long>(sizeof(Slot)) / sub_arrays[k - 1].isize);
}

}  // namespace

ProductInputs pool_product_inputs(Slot* work, Vec<const int> ia) {
  const int nelem = scalar<int>(work, ia, k_nelem);
  const int nlevel = scalar<int>(work, ia, k_nlevel);
  const int p = scalar<int>(work, ia, k_p);
  const int lenlist = scalar<int>(work, ia, k_lenlist);
  const OffVec<int> levcel{sub<int>(work, ia, k_levcel), 0, nlevel + 1};
  // levcel runs from 0 to nlevel + 1 and its last entry is one past the last cell, so ncell is
  // that entry minus 1.
  const int ncell = levcel(nlevel + 1) - 1;
  // Three reals a node: the slot padding is less than one node.
  const int nnode = capacity(ia, k_xyz) / 3;
  return {
      .xyz = {sub<double>(work, ia, k_xyz), 3, nnode},
      .nodes = {sub<int>(work, ia, k_nodes), 3, nelem},
      .dnorm = {sub<double>(work, ia, k_dnorm), 3, nelem},
      .xcol = {sub<double>(work, ia, k_xcol), 3, nelem},
      .ibc = piece<int>(work, ia, k_ibc, nelem),
      .ielem = piece<int>(work, ia, k_ielem, nelem),
      .levcel = levcel,
      .ifirst = piece<int>(work, ia, k_ifirst, ncell),
      .nelcel = piece<int>(work, ia, k_nelcel, ncell),
      .iparent = piece<int>(work, ia, k_iparent, ncell),
      .ccent = {sub<double>(work, ia, k_ccent), 3, ncell},
      .ilist = {sub<int>(work, ia, k_ilist), lenlist, ncell},
      .rotmat = {sub<cplx>(work, ia, k_rotmat), p},
      .rootsize = scalar<double>(work, ia, k_rootsize),
      .alpha = scalar<double>(work, ia, k_alpha),
      .beta = scalar<double>(work, ia, k_beta),
      .p = p,
      .nout = scalar<int>(work, ia, k_nout),
      .nlevel = nlevel,
      .maxl = scalar<int>(work, ia, k_maxl),
  };
}

void FMMATVEC(Vec<const double> x, Vec<double> y, Slot* work, Vec<const int> ia, ProductPlan& plan) {
  const ProductInputs& in = plan.in();
  // With nlevel below 1 the expansion stores are viewed as a single cell.
  const int ncell = in.nlevel >= 1 ? in.ncell() : 1;
  const ExpansionSet mpole{sub<cplx>(work, ia, k_mpole), in.p, ncell};
  const ExpansionSet local{sub<cplx>(work, ia, k_local), in.p, ncell};
  const int nreuse = scalar<int>(work, ia, k_nreuse);
  const int liwork = scalar<int>(work, ia, k_liwork);
  // istore = 1 turns storing on, and rwork's extent comes from its slots because the pool keeps no
  // count for it.
  const ProductStores st{.rwork = piece<double>(work, ia, k_rwork, capacity(ia, k_rwork)),
                         .iwork = piece<int>(work, ia, k_iwork, liwork),
                         .coef = piece<double>(work, ia, k_coef, nreuse),
                         .nreuse = nreuse,
                         .liwork = liwork,
                         .istore = 1};
  // The upward pass must come first: it fills mpole, which the downward pass reads.
  upward_pass(plan, x, mpole, local);
  downward_pass(plan, x, mpole, local, y, st);
}

void FMMATVEC(Vec<const double> x, Vec<double> y, Slot* work, Vec<const int> ia) {
  ProductPlan plan(pool_product_inputs(work, ia));
  FMMATVEC(x, y, work, ia, plan);
}

}  // namespace tarnwick
