#include "fmm/downward.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fmm/farpairs.hpp"
#include "fmm/harmonics.hpp"
#include "fmm/m2l.hpp"
#include "fmm/nearpass.hpp"
#include "fmm/planewave.hpp"
#include "fmm/product.hpp"
#include "fmm/sweep.hpp"

namespace tarnwick {
namespace {

// Scratch of the translation and evaluation step: the harmonics of a
// shift, of a point and their normal derivatives, and the unfolded
// expansions of a translation.
struct EvalScratch {
  std::vector<cplx> r, dr, rt;
  std::vector<double> rre, rim, lre, lim, sr, si;
  explicit EvalScratch(int p)
      : r(Expansion::size(p)),
        dr(r.size()),
        rt(r.size()),
        rre(std::size_t(p + 1) * (p + 1)),
        rim(rre.size()),
        lre(rre.size()),
        lim(rre.size()),
        sr(p + 1),
        si(p + 1) {}
};

// X(n, m) for every order m = -n..n as Expansion::get gives it, row n from
// n*n: re[n*n + n + m].  (Unlike unfold_orders, order 0 is X(n, 0) itself.)
void unfold_as_get(ConstExpansion x, int p, double* re, double* im) {
  for (int n = 0; n <= p; ++n) {
    double* rr = re + n * n + n;
    double* ri = im + n * n + n;
    for (int m = -n; m <= n; ++m) {
      const cplx v = x.get(n, m);
      rr[m] = v.real(), ri[m] = v.imag();
    }
  }
}

// Local-to-local: L_K(n,m) += sum over n' >= n, |m' - m| <= n' - n of
// R(n'-n, m'-m)(d) L_P(n', m'), d = centre(K) - centre(P), each sum from zero
// in ascending n', m'.  Both expansions are unfolded into every order
// first; then for one n' and one m' - m the terms of all the orders m of a
// degree lie side by side.
void translate_local(Expansion lk, ConstExpansion lp, ConstExpansion r, int p, EvalScratch& sc) {
  double* rre = sc.rre.data();
  double* rim = sc.rim.data();
  double* lre = sc.lre.data();
  double* lim = sc.lim.data();
  unfold_as_get(r, p, rre, rim);
  unfold_as_get(lp, p, lre, lim);
  double* __restrict sr = sc.sr.data();
  double* __restrict si = sc.si.data();
  for (int n = 0; n <= p; ++n) {
    for (int m = 0; m <= n; ++m) sr[m] = 0.0, si[m] = 0.0;
    for (int np = n; np <= p; ++np) {
      const int dn = np - n;
      const double* lr = lre + np * np + np;  // order m' at lr[m']
      const double* li = lim + np * np + np;
      for (int dm = -dn; dm <= dn; ++dm) {
        const double ar = rre[dn * dn + dn + dm], ai = rim[dn * dn + dn + dm];
        const double* __restrict br = lr + dm;
        const double* __restrict bi = li + dm;
        for (int m = 0; m <= n; ++m) {
          sr[m] += ar * br[m] - ai * bi[m];
          si[m] += ar * bi[m] + ai * br[m];
        }
      }
    }
    for (int m = 0; m <= n; ++m) lk(n, m) += cplx(sr[m], si[m]);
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


// Cell k: its parent's final local expansion translated into its own (from
// level 2 on), then, for a leaf, its local expansion evaluated at its
// collocation points and added into y.
void translate_and_evaluate(const ProductInputs& in, int l, int k, ExpansionSet local, Vec<double> y,
                            EvalScratch& sc) {
  const int p = in.p;
  const Expansion r{sc.r.data(), p}, dr{sc.dr.data(), p}, rt{sc.rt.data(), p};
  if (l >= 2) {
    const int par = in.iparent(k);
    regular_harmonics(rt, in.ccent(1, k) - in.ccent(1, par), in.ccent(2, k) - in.ccent(2, par),
                      in.ccent(3, k) - in.ccent(3, par), 1.0);
    translate_local(local(k), local(par), rt, p, sc);
  }
  if (!in.leaf(k, l) || in.nelcel(k) < 1) return;
  const Expansion lk = local(k);
  for (int t = in.ifirst(k); t < in.ifirst(k) + in.nelcel(k); ++t) {
    const int e = in.ielem(t);
    regular_harmonics(r, in.xcol(1, e) - in.ccent(1, k), in.xcol(2, e) - in.ccent(2, k),
                      in.xcol(3, e) - in.ccent(3, k), 1.0);
    const double s1 = in.alpha != 0 ? full_sum(lk, r, p) : 0.0;
    double s2 = 0;
    if (in.beta != 0) {
      const double v[3] = {in.dnorm(1, e), in.dnorm(2, e), in.dnorm(3, e)};
      DNHARM(dr, r, p, v);
      s2 = full_sum(lk, dr, p);
    }
    y(t) = (in.alpha * s1 + y(t)) + in.beta * s2;
  }
}

}  // namespace

// Per level, two phases of tasks: first every cell's near field, the M2L
// translations into their receivers, the conversions of the level's sources
// and the far pairs' source moments turned into their frame (these write y,
// other levels' local expansions, the wave store and the far store: nothing
// another task of the phase reads); then every reached cell takes its plane
// waves of the six directions in turn.  (On large levels the directions run
// in groups, two such phases per group.)  A third phase, on levels that have
// pairs too far apart for the plane waves, adds their rotated translations
// into the targets' local expansions.  The translation to the children and
// the evaluation follow level by level.  Each cell's calls
// start at the store positions a serial pass over the counters gives it, so
// the stores are laid out as a single pass would lay them out.
void downward_pass(ProductPlan& plan, Vec<const double> x, ConstExpansionSet mpole, ExpansionSet local,
                   Vec<double> y, const ProductStores& st) {
  const ProductInputs& in = plan.in();
  plan.prepare_downward();
  const int nlevel = in.nlevel;
  // The level-1 tasks zero y over their stretches, which together make the
  // root's; a tree without cells on level 1 has no such task.
  if (nlevel < 1 || in.levcel(2) == in.levcel(1)) {
    for (int i = 1; i <= in.nelcel(1); ++i) y(i) = 0;
  }
  const NearStarts starts = near_starts(plan, st);
  const PlaneWaves& q = plan.waves();
  cplx* waves = plan.wave_store();

  const ExpansionSet far_store = plan.far_store();

#pragma omp parallel
  {
    SweepScratch sc(q, in.p);
    EvalScratch ev(in.p);
    M2LScratch m2l(in.p);
    LineScratch line(in.p);
    for (int l = 1; l <= nlevel; ++l) {
      const NearLevel& nl = plan.near(l);
      const SweepLevel& sl = plan.sweep(l);
      const FarLevel& fl = plan.far(l);
      const int nsrc = static_cast<int>(sl.src.size()), ntgt = static_cast<int>(sl.tgt.size());
      for (int g = 0; g < sl.ngroup(); ++g) {
        // The near field, the M2L translations and the far pairs' moments go
        // with the first group.
        const int nnear = g == 0 ? static_cast<int>(nl.cell.size()) : 0;
        const int nm2l = g == 0 ? static_cast<int>(nl.receiver.size()) : 0;
        const int nfar = g == 0 && fl.frame != 1 ? static_cast<int>(fl.src.size()) : 0;
#pragma omp for schedule(dynamic, 1)
        for (int t = 0; t < nnear + nm2l + nfar + nsrc; ++t) {
          if (t < nnear) {
            near_task(plan, l, nl.near_order[t], starts, x, y, st);
          } else if (t < nnear + nm2l) {
            m2l_task(plan, l, t - nnear, mpole, local, m2l);
          } else if (t < nnear + nm2l + nfar) {
            far_source(fl, t - nnear - nm2l, plan.rotations(), mpole, far_store);
          } else {
            convert_source(sl, g, t - nnear - nm2l - nfar, in, q, plan.rotations(), mpole, waves, sc);
          }
        }
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < ntgt; ++i) serve_target(sl, g, i, in, q, plan.rotations(), local, waves, sc);
      }
      // The pairs beyond the plane waves' reach, after the sweep has added
      // into the same local expansions.
      if (!fl.empty()) {
        const int nft = static_cast<int>(fl.tgt.size());
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < nft; ++i) far_target(fl, i, plan.rotations(), plan.axis_turn(), mpole, far_store, local, line);
      }
    }
    // Leaves on level 1 of a deeper tree hold local terms from lists 3 and 4.
    // Below, each cell translates its parent's final expansion into its own
    // and evaluates it at its own points: the cells of a level are independent.
    for (int l = nlevel >= 2 ? 1 : 2; l <= nlevel; ++l) {
#pragma omp for schedule(dynamic, 4)
      for (int k = in.levcel(l); k < in.levcel(l + 1); ++k) translate_and_evaluate(in, l, k, local, y, ev);
    }
  }

  st.iwork(st.liwork) = (st.istore >= 0 && st.istore <= 31) ? static_cast<int>(1u << st.istore) : 0;
}

void DOWNWARD(Vec<const double> x, Mat<const double> xyz, Mat<const int> nodes, Mat<const double> dnorm,
              Vec<const int> ibc, ConstExpansionSet mpole, ExpansionSet local, double rootsize, Vec<const int> ielem,
              OffVec<const int> levcel, Vec<const int> ifirst, Vec<const int> nelcel, Vec<const int> iparent, int p,
              int nout, int nlevel, int maxl, Mat<const double> xcol, double alpha, double beta, Vec<double> y,
              Vec<double> rwork, Vec<int> iwork, Vec<double> coef, int nreuse, int liwork, Mat<const int> ilist,
              int lenlist, int istore, ConstRotTable rotmat, Mat<const double> ccent) {
  (void)lenlist;  // unused: the records' length is ilist's leading dimension
  ProductPlan plan({.xyz = xyz, .nodes = nodes, .dnorm = dnorm, .xcol = xcol, .ibc = ibc, .ielem = ielem,
                    .levcel = levcel, .ifirst = ifirst, .nelcel = nelcel, .iparent = iparent, .ccent = ccent,
                    .ilist = ilist, .rotmat = rotmat, .rootsize = rootsize, .alpha = alpha, .beta = beta, .p = p,
                    .nout = nout, .nlevel = nlevel, .maxl = maxl});
  downward_pass(plan, x, mpole, local, y,
                {.rwork = rwork, .iwork = iwork, .coef = coef, .nreuse = nreuse, .liwork = liwork, .istore = istore});
}

}  // namespace tarnwick
