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

namespace {

// Where the calls of one cell start: its positions in the coefficient
// store and its self block (that of the last leaf met when the cell is not
// a leaf; only self pairs read it).
struct CellStart {
  int ipos, ncoef, blk, piv;
};

// A list-3/4 pair that goes through M2L: the moments of `source` into the
// local expansion of `receiver`.
struct Translation {
  int receiver, source;
};

}  // namespace

// The calls of one level run cell by cell in parallel: each cell's calls
// write only its own stretch of y, its own self block and its own range of
// the coefficient store, from counters a serial pre-pass sets to where the
// cells before it leave them; the M2L translations, which write other cells'
// local expansions, are applied afterwards per receiving cell in the order
// a single pass would make them.  So every sum is formed in the same order
// whatever the number of threads.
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

  const ListIndex lists(ilist, levcel, iparent, nlevel);
  const int ieval = iwork(liwork), nleaf = iwork(1);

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

  int ipos = 1, ncoef = 1, leaf = 0, blk = 1, piv = 1;
  for (int l = 1; l <= nlevel; ++l) {
    const int z0 = levcel(l), nz = levcel(l + 1) - z0;

    // The pre-pass: the leaf table's consistency and every cell's starting
    // positions, in the order of the calls.
    std::vector<CellStart> start(nz);
    for (int z = z0; z < z0 + nz; ++z) {
      start[z - z0] = {ipos, ncoef, blk, piv};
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
          start[z - z0].blk = blk;
          start[z - z0].piv = piv;
        }
        newdirect_counters(nelcel(z), nelcel(jcell), z, jcell, nreuse, ieval, istore, ipos, ncoef);
      }
      auto direct_34 = [&](int w, bool adjacent) {
        if (!(adjacent && prefer_m2l(p, maxl, nelcel(z), nelcel(w)))) {
          newdirect_counters(nelcel(z), nelcel(w), z, w, 1, ieval, 0, ipos, ncoef);
        }
      };
      // Lists 3 and 4 reach level 1 too: a leaf on level 1 in a deeper tree
      // meets the cells below its split neighbours only through them.
      for (int i = 0; i < lists.c3(z); ++i) direct_34(lists.list3(z)[i], lists.level(lists.list3(z)[i]) == l + 1);
      if (l >= 2) {
        for (int i = 0; i < lists.c4(z); ++i) direct_34(lists.list4(z)[i], lists.level(lists.list4(z)[i]) == l - 1);
      }
    }

    // The calls, cell by cell.
    std::vector<std::vector<Translation>> deferred(nz);
#pragma omp parallel for schedule(dynamic, 1)
    for (int iz = 0; iz < nz; ++iz) {
      const int z = z0 + iz;
      int cpos = start[iz].ipos, cnc = start[iz].ncoef;
      auto near = [&](int jcell, int nr, int store) {
        NEWDIRECT(ielem.from(ifirst(z)), ielem.from(ifirst(jcell)), nodes, xcol, xyz, nelcel(z), nelcel(jcell),
                  dnorm, y.from(ifirst(z)), x.from(ifirst(jcell)), ibc, rwork.from(start[iz].blk), coef, z, jcell,
                  cpos, nr, ieval, cnc, store, iwork.from(start[iz].piv), alpha, beta);
      };
      // A list-3/4 pair of z and w: z's moments into w's local expansion, or
      // w's elements directly at z's points.
      auto pair34 = [&](int w, bool adjacent) {
        if (adjacent && prefer_m2l(p, maxl, nelcel(z), nelcel(w))) {
          deferred[iz].push_back({w, z});
        } else {
          near(w, 1, 0);
        }
      };
      const int* l1 = lists.list1(z);
      for (int i1 = 0; i1 < lists.c1(z); ++i1) near(l1[i1], nreuse, istore);
      const int* l3 = lists.list3(z);
      for (int i = 0; i < lists.c3(z); ++i) pair34(l3[i], lists.level(l3[i]) == l + 1);
      if (l >= 2) {
        const int* l4 = lists.list4(z);
        for (int i = 0; i < lists.c4(z); ++i) pair34(l4[i], lists.level(l4[i]) == l - 1);
      }
    }

    // M2L per receiving cell, in the order the cells above met them.
    std::vector<Translation> all;
    for (const auto& d : deferred) all.insert(all.end(), d.begin(), d.end());
    std::stable_sort(all.begin(), all.end(), [](const Translation& a, const Translation& b) {
      return a.receiver < b.receiver;
    });
    std::vector<std::size_t> group;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i == 0 || all[i].receiver != all[i - 1].receiver) group.push_back(i);
    }
    group.push_back(all.size());
    const int ngroup = static_cast<int>(group.size()) - 1;
#pragma omp parallel for schedule(dynamic, 1)
    for (int g = 0; g < ngroup; ++g) {
      for (std::size_t i = group[g]; i < group[g + 1]; ++i) {
        const Translation& t = all[i];
        const double csrc[3] = {ccent(1, t.source), ccent(2, t.source), ccent(3, t.source)};
        const double ctgt[3] = {ccent(1, t.receiver), ccent(2, t.receiver), ccent(3, t.receiver)};
        M2L(p, local(t.receiver), ctgt, mpole(t.source), csrc);
      }
    }

    sweep_level(l, std::ldexp(rootsize, -l), sd);
  }

  // Evaluation of a leaf's local expansion at its collocation points.
  auto evaluate = [&](int k, Expansion r, Expansion dr) {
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
  const int ncoefs = Expansion::size(p);
  // Leaves on level 1 of a deeper tree hold local terms from lists 3 and 4.
  // Below, each cell translates its parent's final expansion into its own
  // and evaluates it at its own points: the cells of a level are independent.
  for (int l = nlevel >= 2 ? 1 : 2; l <= nlevel; ++l) {
#pragma omp parallel
    {
      std::vector<cplx> rv(ncoefs), drv(ncoefs), tv(ncoefs);
      const Expansion r{rv.data(), p}, dr{drv.data(), p}, rt{tv.data(), p};
#pragma omp for schedule(dynamic, 4)
      for (int k = levcel(l); k < levcel(l + 1); ++k) {
        if (l >= 2) {
          const int par = iparent(k);
          regular_harmonics(rt, ccent(1, k) - ccent(1, par), ccent(2, k) - ccent(2, par),
                            ccent(3, k) - ccent(3, par), 1.0);
          translate_local(local(k), local(par), rt, p);
        }
        const bool is_leaf = nelcel(k) <= maxl || l == nlevel;
        if (is_leaf && nelcel(k) >= 1) evaluate(k, r, dr);
      }
    }
  }

  iwork(liwork) = (istore >= 0 && istore <= 31) ? static_cast<int>(1u << istore) : 0;
}

}  // namespace tarnwick
