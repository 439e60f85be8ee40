#include "fmm/nearpass.hpp"

#include <algorithm>
#include <climits>
#include <numeric>

#include "common/format.hpp"
#include "common/runio.hpp"
#include "fmm/m2l.hpp"
#include "fmm/newdirect.hpp"
#include "fmm/sweep.hpp"
#include "tree/leaftable.hpp"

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

struct Translation {
  int receiver, source;
};

}  // namespace

NearLevel build_near_level(int l, const ProductPlan& plan) {
  const ProductInputs& in = plan.in();
  NearLevel nl;
  nl.cstart.push_back(0);
  std::vector<Translation> m2l;
  std::vector<double> cost;
  for (int z = in.levcel(l); z < in.levcel(l + 1); ++z) {
    const std::size_t first = nl.call.size();
    double work = 0;
    auto direct = [&](int w, bool list1) {
      nl.call.push_back({w, list1});
      work += double(in.nelcel(z)) * in.nelcel(w);
    };
    // A list-3/4 pair of z and w: z's moments into w's local expansion, or
    // w's elements directly at z's points.
    auto pair34 = [&](int w, bool adjacent) {
      if (adjacent && prefer_m2l(in.p, in.maxl, in.nelcel(z), in.nelcel(w))) {
        m2l.push_back({w, z});
      } else {
        direct(w, false);
      }
    };
    const ListRecord r = plan.lists().record(z);
    for (const int w : r.list1()) direct(w, true);
    // Lists 3 and 4 reach level 1 too: a leaf on level 1 in a deeper tree
    // meets the cells below its split neighbours only through them.
    for (const int w : r.list3()) pair34(w, plan.level(w) == l + 1);
    if (l >= 2) {
      for (const int w : r.list4()) pair34(w, plan.level(w) == l - 1);
    }
    if (nl.call.size() == first && l != 1) continue;
    nl.cell.push_back(z);
    nl.cstart.push_back(static_cast<int>(nl.call.size()));
    cost.push_back(work);
  }
  nl.near_order.resize(nl.cell.size());
  std::iota(nl.near_order.begin(), nl.near_order.end(), 0);
  std::stable_sort(nl.near_order.begin(), nl.near_order.end(), [&](int a, int b) { return cost[a] > cost[b]; });

  // M2L per receiving cell, in the order the cells above met them.
  std::stable_sort(m2l.begin(), m2l.end(), [](const Translation& a, const Translation& b) {
    return a.receiver < b.receiver;
  });
  for (std::size_t i = 0; i < m2l.size(); ++i) {
    if (i == 0 || m2l[i].receiver != m2l[i - 1].receiver) {
      nl.receiver.push_back(m2l[i].receiver);
      nl.mstart.push_back(static_cast<int>(i));
    }
    nl.m2l_src.push_back(m2l[i].source);
  }
  nl.mstart.push_back(static_cast<int>(m2l.size()));
  return nl;
}

namespace {

// The list-3/4 pairs' places in the store, behind the list-1 pairs (which
// end before `next`), in the order of the calls until one does not fit.
// Returns the position after the last pair placed.
long long keep_list34(const ProductPlan& plan, int nreuse, long long next, NearStarts& out) {
  const ProductInputs& in = plan.in();
  for (int l = 1; l <= in.nlevel; ++l) {
    const NearLevel& nl = plan.near(l);
    for (std::size_t i = 0; i < nl.cell.size(); ++i) {
      for (int k = nl.cstart[i]; k < nl.cstart[i + 1]; ++k) {
        const NearCall& c = nl.call[k];
        if (c.list1) continue;
        const long long npair = static_cast<long long>(in.nelcel(nl.cell[i])) * in.nelcel(c.src);
        if (next + npair - 1 > nreuse) return next;
        out.kept[l - 1][k] = static_cast<int>(next);
        next += npair;
      }
    }
  }
  return next;
}

}  // namespace

NearStarts near_starts(const ProductPlan& plan, const ProductStores& st) {
  const ProductInputs& in = plan.in();
  // The table as far as the flag word the caller names.
  const ConstLeafTable table{Vec<const int>{st.iwork.p, st.liwork}};
  const int ieval = table.eval_flag(), nleaf = table.count();
  const int nlevel = std::max(in.nlevel, 0);
  NearStarts out;
  out.cell.resize(nlevel);
  out.kept.resize(nlevel);
  int ipos = 1, ncoef = 1, leaf = 0, blk = 1, piv = 1;
  long long pairs = 0;  // coefficients of the pairs of two cells
  for (int l = 1; l <= nlevel; ++l) {
    const NearLevel& nl = plan.near(l);
    out.cell[l - 1].resize(nl.cell.size());
    out.kept[l - 1].assign(nl.call.size(), 0);
    for (std::size_t i = 0; i < nl.cell.size(); ++i) {
      const int z = nl.cell[i];
      CellStart& s = out.cell[l - 1][i];
      s = {ipos, ncoef, blk, piv};
      int i1 = 0;
      for (int k = nl.cstart[i]; k < nl.cstart[i + 1]; ++k) {
        const NearCall& c = nl.call[k];
        if (c.src != z) pairs += static_cast<long long>(in.nelcel(z)) * in.nelcel(c.src);
        if (!c.list1) {
          newdirect_counters(in.nelcel(z), in.nelcel(c.src), z, c.src, 1, ieval, 0, ipos, ncoef);
          continue;
        }
        ++i1;
        if (c.src == z) {
          ++leaf;
          const int word = leaf <= nleaf ? table.cell(leaf) : 0;
          if (word != z) {
            put_console(free_record({"error happens on "}));
            put_console(free_record({"icell", "\\t", "iwork(leaf3)", "\\t", "leaf", "\\t", "i1", "\\t", "lev"}));
            put_console(free_record({z, word, leaf, i1, l}));
            stop("stop!");
          }
          blk = table.block(leaf);
          piv = table.pivot_position(in.ifirst(z));
          s.blk = blk;
          s.piv = piv;
        }
        newdirect_counters(in.nelcel(z), in.nelcel(c.src), z, c.src, st.nreuse, ieval, st.istore, ipos, ncoef);
      }
    }
  }
  if (st.istore == 1) {
    const long long end = keep_list34(plan, st.nreuse, ipos, out);
    if (ieval == 1) report_full_store(end - 1, pairs, st.nreuse);
  }
  return out;
}

void near_task(const ProductPlan& plan, int l, int i, const NearStarts& starts, Vec<const double> x, Vec<double> y,
               const ProductStores& st) {
  const ProductInputs& in = plan.in();
  const NearLevel& nl = plan.near(l);
  const CellStart& start = starts.cell[l - 1][i];
  const std::vector<int>& kept = starts.kept[l - 1];
  const int z = nl.cell[i];
  if (l == 1) {
    for (int t = in.ifirst(z); t < in.ifirst(z) + in.nelcel(z); ++t) y(t) = 0;
  }
  const int ieval = st.iwork(st.liwork);
  int ipos = start.ipos, ncoef = start.ncoef;
  for (int k = nl.cstart[i]; k < nl.cstart[i + 1]; ++k) {
    const NearCall& c = nl.call[k];
    const int j = c.src, nt = in.nelcel(z), ns = in.nelcel(j);
    auto call = [&](Vec<double> coef, int& cpos, int nreuse, int& cnc, int istore) {
      NEWDIRECT(in.ielem.from(in.ifirst(z)), in.ielem.from(in.ifirst(j)), in.nodes, in.xcol, in.xyz, nt, ns,
                in.dnorm, y.from(in.ifirst(z)), x.from(in.ifirst(j)), in.ibc, st.rwork.from(start.blk), coef, z, j,
                cpos, nreuse, ieval, cnc, istore, st.iwork.from(start.piv), in.alpha, in.beta);
    };
    if (c.list1) {
      call(st.coef, ipos, st.nreuse, ncoef, st.istore);
    } else if (kept[k] == 0) {
      call(st.coef, ipos, 1, ncoef, 0);
    } else {
      // The pair's own stretch of the store, exactly its size: stored by
      // the first product, read back by later ones.
      int kpos = 1, knc = 1;
      call(st.coef.from(kept[k]), kpos, nt * ns, knc, 1);
      ncoef = static_cast<int>(std::min<long long>(ncoef + static_cast<long long>(nt) * ns, INT_MAX));
    }
  }
}

void m2l_task(const ProductPlan& plan, int l, int i, ConstExpansionSet mpole, ExpansionSet local, M2LScratch& sc) {
  const ProductInputs& in = plan.in();
  const NearLevel& nl = plan.near(l);
  const int r = nl.receiver[i];
  const double ctgt[3] = {in.ccent(1, r), in.ccent(2, r), in.ccent(3, r)};
  for (int k = nl.mstart[i]; k < nl.mstart[i + 1]; ++k) {
    const int s = nl.m2l_src[k];
    const double csrc[3] = {in.ccent(1, s), in.ccent(2, s), in.ccent(3, s)};
    m2l_with(in.p, local(r), ctgt, mpole(s), csrc, sc);
  }
}

}  // namespace tarnwick
