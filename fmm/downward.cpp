#include "fmm/downward.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/format.hpp"
#include "common/runio.hpp"
#include "fmm/harmonics.hpp"
#include "fmm/m2l.hpp"
#include "fmm/newdirect.hpp"
#include "fmm/planewave.hpp"
#include "fmm/sweep.hpp"

namespace tarnwick {
namespace {

// M2L is preferred to the direct evaluation of a list-3/4 pair only for cells
// of neighbouring levels whose element counts multiply to more than a quarter
// of p * maxl.  The rule is evaluated in single precision, as it always was,
// so that the choice of every pair stays where it has been.
bool prefer_m2l(int p, int maxl, int na, int nb) {
  const float threshold = static_cast<float>(p) * 0.25f * static_cast<float>(maxl);
  const float product = static_cast<float>(static_cast<long long>(na) * nb);
  return product > threshold;
}

// Local-to-local: L_K(n,m) += sum over n' >= n, |m' - m| <= n' - n of
// R(n'-n, m'-m)(d) L_P(n', m'), d = centre(K) - centre(P).
void translate_local(Expansion lk, Expansion lp, Expansion r, int p) {
  for (int n = 0; n <= p; ++n) {
    for (int m = 0; m <= n; ++m) {
      cplx sum = 0;
      for (int np = n; np <= p; ++np) {
        const int dn = np - n;
        for (int mp = -np; mp <= np; ++mp) {
          const int dm = mp - m;
          if (dm > dn || dm < -dn) continue;
          sum += r.get(dn, dm) * lp.get(np, mp);
        }
      }
      lk(n, m) += sum;
    }
  }
}

// sum over n, m of L(n,m) R(n,m) over all orders -n..n, which the storage
// gives as the order-0 terms plus twice the real parts of the others.
double full_sum(Expansion l, Expansion r, int p) {
  double s = 0;
  for (int n = 0; n <= p; ++n) s += (l(n, 0) * r(n, 0)).real();
  double t = 0;
  for (int m = 1; m <= p; ++m) {
    for (int n = m; n <= p; ++n) t += (l(n, m) * r(n, m)).real();
  }
  return s + 2 * t;
}

}  // namespace

void DOWNWARD(Vec<double> x, Mat<double> xyz, Mat<int> nodes, Mat<double> dnorm, Vec<int> ibc, ExpansionSet mpole,
              ExpansionSet local, double rootsize, Vec<int> ielem, OffVec<int> levcel, Vec<int> ifirst,
              Vec<int> nelcel, Vec<int> iparent, int p, int nout, int nlevel, int maxl, Mat<double> xcol,
              double alpha, double beta, Vec<double> y, Vec<double> rwork, Vec<int> iwork, Vec<double> coef,
              int nreuse, int liwork, Mat<int> ilist, int lenlist, int istore, RotTable rotmat, Mat<double> ccent) {
  (void)lenlist;  // the records' length is ilist's leading dimension
  for (int i = 1; i <= nelcel(1); ++i) y(i) = 0;

  std::vector<double> rlamv(std::max(nout, 0)), wlamv(std::max(nout, 0));
  std::vector<int> nangv(std::max(nout, 0));
  const Vec<double> rlam{rlamv.data(), nout}, wlam{wlamv.data(), nout};
  const Vec<int> nang{nangv.data(), nout};
  VWTS(rlam, wlam, nang, nout);
  int nthmax = 0;
  for (int k = 1; k <= nout; ++k) nthmax = std::max(nthmax, nang(k));

  const int ieval = iwork(liwork);
  int ipos = 1, ncoef = 1, leaf = 0;
  const int nleaf = iwork(1);
  // The self block and interchange entries of the most recently met leaf;
  // only self pairs read them.
  int blk = 1, piv = 1;
  CShare cs;

  const ListIndex lists(ilist, levcel, iparent, nlevel);
  auto segment = [&](int c) { return ielem.from(ifirst(c)); };
  auto near = [&](int icell, int jcell, int nr, int store) {
    NEWDIRECT(segment(icell), segment(jcell), nodes, xcol, xyz, nelcel(icell), nelcel(jcell), dnorm,
              y.from(ifirst(icell)), x.from(ifirst(jcell)), ibc, rwork.from(blk), coef, icell, jcell, ipos, nr,
              ieval, ncoef, store, iwork.from(piv), alpha, beta);
  };
  // A list-3/4 pair of cells a (the cell being processed) and b: a's moments
  // into b's local expansion, or b's elements directly at a's points.
  auto pair34 = [&](int a, int b, bool adjacent) {
    if (adjacent && prefer_m2l(p, maxl, nelcel(a), nelcel(b))) {
      for (int i = 0; i < 3; ++i) cs.ctgt[i] = ccent(i + 1, b);
      M2L(p, local(b), cs.ctgt, mpole(a), cs.csrc);
    } else {
      near(a, b, 1, 0);
    }
  };

  SweepData sd;
  sd.rlam = rlam;
  sd.wlam = wlam;
  sd.nang = nang;
  sd.nout = nout;
  sd.nthmax = nthmax;
  sd.p = p;
  sd.nlevel = nlevel;
  sd.maxl = maxl;
  sd.mpole = mpole;
  sd.local = local;
  sd.rotmat = rotmat;
  sd.ccent = ccent;
  sd.levcel = levcel;
  sd.iparent = iparent;
  sd.nelcel = nelcel;
  sd.lists = &lists;

  for (int l = 1; l <= nlevel; ++l) {
    const double sizel = std::ldexp(rootsize, -l);
    for (int z = levcel(l); z < levcel(l + 1); ++z) {
      for (int i = 0; i < 3; ++i) cs.csrc[i] = ccent(i + 1, z);
      const int* l1 = lists.list1(z);
      for (int i1 = 1; i1 <= lists.c1(z); ++i1) {
        const int jcell = l1[i1 - 1];
        if (jcell == z) {
          ++leaf;
          const int leaf3 = 3 * leaf - 1;
          const int word = leaf <= nleaf ? iwork(leaf3) : 0;
          if (word != z) {
            put_console(free_record({"error happens on "}));
            put_console(free_record({"icell", "\\t", "iwork(leaf3)", "\\t", "leaf", "\\t", "i1", "\\t", "lev"}));
            put_console(free_record({z, word, leaf, i1, l}));
            stop("stop!");
          }
          blk = iwork(leaf3 + 1);
          piv = 3 * nleaf + 1 + ifirst(z);
        }
        near(z, jcell, nreuse, istore);
      }
      // Lists 3 and 4 reach level 1 too: a leaf on level 1 in a deeper tree
      // meets the cells below its split neighbours only through them.
      const int* l3 = lists.list3(z);
      for (int i = 0; i < lists.c3(z); ++i) {
        const int w = l3[i];
        pair34(z, w, lists.level(w) == l + 1);
      }
      if (l >= 2) {
        const int* l4 = lists.list4(z);
        for (int i = 0; i < lists.c4(z); ++i) {
          const int dcell = l4[i];
          pair34(z, dcell, lists.level(dcell) == l - 1);
        }
      }
    }
    sweep_level(l, sizel, sd, cs);
  }

  // Evaluation of a leaf's local expansion at its collocation points.
  std::vector<cplx> rv(Expansion::size(p)), drv(Expansion::size(p));
  const Expansion r{rv.data(), p}, dr{drv.data(), p};
  auto evaluate = [&](int k) {
    const Expansion lk = local(k);
    for (int t = ifirst(k); t < ifirst(k) + nelcel(k); ++t) {
      const int e = ielem(t);
      regular_harmonics(r, xcol(1, e) - ccent(1, k), xcol(2, e) - ccent(2, k), xcol(3, e) - ccent(3, k), 1.0);
      const double s1 = alpha != 0 ? full_sum(lk, r, p) : 0.0;
      double s2 = 0;
      if (beta != 0) {
        const double v[3] = {dnorm(1, e), dnorm(2, e), dnorm(3, e)};
        DNHARM(dr, r, p, v);
        s2 = full_sum(lk, dr, p);
      }
      y(t) = (alpha * s1 + y(t)) + beta * s2;
    }
  };
  // Leaves on level 1 of a deeper tree hold local terms from lists 3 and 4.
  if (nlevel >= 2) {
    for (int k = levcel(1); k < levcel(2); ++k) {
      if (nelcel(k) <= maxl && nelcel(k) > 0) evaluate(k);
    }
  }
  std::vector<cplx> tv(Expansion::size(p));
  const Expansion rt{tv.data(), p};
  for (int l = 2; l <= nlevel; ++l) {
    for (int k = levcel(l); k < levcel(l + 1); ++k) {
      const int par = iparent(k);
      regular_harmonics(rt, ccent(1, k) - ccent(1, par), ccent(2, k) - ccent(2, par), ccent(3, k) - ccent(3, par),
                        1.0);
      translate_local(local(k), local(par), rt, p);
      const bool is_leaf = nelcel(k) <= maxl || l == nlevel;
      if (is_leaf && nelcel(k) >= 1) evaluate(k);
    }
  }

  iwork(liwork) = (istore >= 0 && istore <= 31) ? static_cast<int>(1u << istore) : 0;
}

}  // namespace tarnwick
