// DOWNWARD as a routine of its own: after UPWARD it must give the product
// the solver's callback gives, bit for bit, in the first product (which
// fills the stores) and in a later one (which reads them back).  A fault in
// how either routine passes its long argument list on (a swapped coupling
// constant, the collocation points for the centres, a store of the wrong
// length) shows here and nowhere else.
#include "fmm/downward.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fmm/fmmatvec.hpp"
#include "fmm/product.hpp"
#include "fmm/upward.hpp"
#include "support/product.hpp"
#include "tree/leaftable.hpp"

namespace tarnwick::testing {
namespace {

TEST(Downward, AfterUpwardGivesTheCallbacksProduct) {
  const Mesh m = icosphere(2, 0.5);
  std::vector<int> types(m.nelem());
  for (int i = 0; i < m.nelem(); ++i) types[i] = 1 + (i * 7 % 3 == 0);
  // alpha and beta apart, and a store that runs out part way through the
  // pairs of two cells, so that all three branches of the near field run.
  Product prod(m, types, {.maxl = 10, .p = 8, .nout = 8, .alpha = 0.75, .beta = 1.5, .ireuse = 1, .nreuse = 5000});
  Slot* work = prod.work();
  const Vec<int> ia = prod.ia();
  const ProductInputs in = pool_product_inputs(work, ia);
  ASSERT_GE(in.nlevel, 2);  // plane waves between levels, and translations
  const int nelem = prod.nelem(), ncell = in.ncell();
  const ExpansionSet mpole{sub<cplx>(work, ia, k_mpole), in.p, ncell};
  const ExpansionSet local{sub<cplx>(work, ia, k_local), in.p, ncell};
  const int nreuse = scalar<int>(work, ia, k_nreuse), liwork = scalar<int>(work, ia, k_liwork);
  const Vec<double> rwork = piece<double>(work, ia, k_rwork, scalar<int>(work, ia, k_lrwork));
  const Vec<int> iwork = piece<int>(work, ia, k_iwork, liwork);
  const Vec<double> coef = piece<double>(work, ia, k_coef, nreuse);
  const std::vector<double> x = random_vector(nelem, 17);
  const Vec<const double> xv{x.data(), nelem};

  auto callback = [&] {
    std::vector<double> y(nelem);
    FMMATVEC(xv, Vec<double>{y.data(), nelem}, work, ia);
    return y;
  };
  auto two_routines = [&] {
    std::vector<double> y(nelem);
    UPWARD(xv, in.xyz, in.nodes, in.dnorm, in.ibc, mpole, local, in.ielem, in.levcel, in.ifirst, in.nelcel,
           in.iparent, in.p, in.nlevel, in.maxl, in.ccent);
    DOWNWARD(xv, in.xyz, in.nodes, in.dnorm, in.ibc, mpole, local, in.rootsize, in.ielem, in.levcel, in.ifirst,
             in.nelcel, in.iparent, in.p, in.nout, in.nlevel, in.maxl, in.xcol, in.alpha, in.beta,
             Vec<double>{y.data(), nelem}, rwork, iwork, coef, nreuse, liwork, in.ilist, in.ilist.ld, 1, in.rotmat,
             in.ccent);
    return y;
  };

  int& flag = LeafTable{iwork}.eval_flag();
  flag = 1;
  const std::vector<double> first = callback();
  ASSERT_EQ(flag, 2);  // what makes the next products later ones
  flag = 1;
  EXPECT_EQ(two_routines(), first);
  EXPECT_EQ(flag, 2);

  // A later product rebuilds the self blocks from the preconditioner's factors.
  prod.precondition(std::vector<double>(nelem, 1.0));
  const std::vector<double> later = callback();
  EXPECT_EQ(two_routines(), later);
}

}  // namespace
}  // namespace tarnwick::testing
