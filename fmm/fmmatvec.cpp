#include "fmm/fmmatvec.hpp"

#include "fmm/downward.hpp"
#include "fmm/upward.hpp"

namespace tarnwick {
namespace {

// Elements of sub-array k that fit its slots: the extent of a view whose
// count the pool does not keep (the node count, for one).
int capacity(Vec<int> ia, int k, int isize) { return (ia(k + 1) - ia(k)) * 16 / isize; }

}  // namespace

void FMMATVEC(Vec<double> x, Vec<double> y, Slot* work, Vec<int> ia) {
  const int nelem = scalar<int>(work, ia, k_nelem);
  const int nlevel = scalar<int>(work, ia, k_nlevel);
  const int maxl = scalar<int>(work, ia, k_maxl);
  const int p = scalar<int>(work, ia, k_p);
  const int nout = scalar<int>(work, ia, k_nout);
  const double rootsize = scalar<double>(work, ia, k_rootsize);
  const double alpha = scalar<double>(work, ia, k_alpha);
  const double beta = scalar<double>(work, ia, k_beta);
  const int nreuse = scalar<int>(work, ia, k_nreuse);
  const int liwork = scalar<int>(work, ia, k_liwork);
  const int lenlist = scalar<int>(work, ia, k_lenlist);

  const OffVec<int> levcel{sub<int>(work, ia, k_levcel), 0, nlevel + 1};
  const int ncell = levcel(nlevel + 1) - 1;
  const int nnode = capacity(ia, k_xyz, 24);
  const Mat<double> xcol{sub<double>(work, ia, k_xcol), 3, nelem};
  const Mat<double> xyz{sub<double>(work, ia, k_xyz), 3, nnode};
  const Mat<int> nodes{sub<int>(work, ia, k_nodes), 3, nelem};
  const Mat<double> dnorm{sub<double>(work, ia, k_dnorm), 3, nelem};
  const Vec<int> ibc = piece<int>(work, ia, k_ibc, nelem);
  const ExpansionSet mpole{sub<cplx>(work, ia, k_mpole), p, ncell};
  const ExpansionSet local{sub<cplx>(work, ia, k_local), p, ncell};
  const Vec<int> ielem = piece<int>(work, ia, k_ielem, nelem);
  const Vec<int> ifirst = piece<int>(work, ia, k_ifirst, ncell);
  const Vec<int> nelcel = piece<int>(work, ia, k_nelcel, ncell);
  const Vec<int> iparent = piece<int>(work, ia, k_iparent, ncell);
  const Mat<int> ilist{sub<int>(work, ia, k_ilist), lenlist, ncell};
  const Vec<double> rwork = piece<double>(work, ia, k_rwork, capacity(ia, k_rwork, 8));
  const Vec<int> iwork = piece<int>(work, ia, k_iwork, liwork);
  const Vec<double> coef = piece<double>(work, ia, k_coef, nreuse);
  const RotTable rotmat{sub<cplx>(work, ia, k_rotmat), p};
  const Mat<double> ccent{sub<double>(work, ia, k_ccent), 3, ncell};

  UPWARD(x, xyz, nodes, dnorm, ibc, mpole, local, ielem, levcel, ifirst, nelcel, iparent, p, nlevel, maxl, ccent);
  DOWNWARD(x, xyz, nodes, dnorm, ibc, mpole, local, rootsize, ielem, levcel, ifirst, nelcel, iparent, p, nout,
           nlevel, maxl, xcol, alpha, beta, y, rwork, iwork, coef, nreuse, liwork, ilist, lenlist, 1, rotmat, ccent);
}

}  // namespace tarnwick
