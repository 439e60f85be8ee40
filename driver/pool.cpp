/*
 * Lays out and fills the one work pool that SOLVE runs on. sub_array_counts turns the input, model
 * and tree sizes into 64-bit element counts. SETWORK walks the sub-arrays in table order and calls
 * WALLOC for each, which records each first slot in ia, advances lwork and refuses anything that
 * 32-bit slot positions cannot hold. fill_pool then allocates lwork uncleared slots, copies the
 * model, tree and rotation arrays into their sub-arrays and writes the shared scalars. solve_args
 * later rebuilds typed views of the same pieces from ia, so the counts used at layout and the
 * lengths of those views have to agree.
 */
#include "driver/pool.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "common/alloc.hpp"
#include "common/format.hpp"
#include "common/runio.hpp"
#include "tree/leaftable.hpp"
#include "tree/lists.hpp"

namespace tarnwick {
namespace {

// Copies the first n elements of a source array into sub-array k.
template <class T>
void put_piece(Slot* work, Vec<int> ia, int k, std::span<const T> from, long long n) {
  // A zero or negative count copies nothing, but its sub-array still owns the one slot that WALLOC
  // gives every sub-array.
  if (n <= 0) return;
  assert(static_cast<long long>(from.size()) >= n);
  std::copy_n(from.data(), n, sub<T>(work, ia, k));
}

// The inputs to change when sub-array k is what makes the pool too large
// for 32-bit positions: those that set its length.
std::string_view sized_by(int k) {
  // Any sub-array not named below falls to the default, the one-element scalars included, and gets
  // the nelem hint.
  switch (k) {
    case k_xyz:
      return "nnode in file input.dat";
    case k_mpole:
    case k_local:
      return "p in file input.fmm, or the number of cells (a larger maxl makes fewer)";
    case k_icres:
    case k_ifirst:
    case k_nelcel:
    case k_iparent:
    case k_ccent:
    case k_ilist:
      return "the number of cells (a larger maxl makes fewer)";
    case k_gwork:
      return "mkryl in file input.fmm (the GMRES restart length; nelem caps it)";
    case k_rwork:
      return "maxl in file input.fmm";
    case k_coef:
      return "ireuse in file input.fmm";
    case k_rotmat:
      return "p in file input.fmm";
    case k_fwork:
    case k_fval:
      return "nfield in file input.dat (field points are only counted, so 0 serves)";
    default:
      return "nelem in file input.dat";
  }
}

std::string bytes_text(long long bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

int reuse_capacity(int ireuse, int lrwork) {
  long long nreuse = 0;
  if (ireuse != 0) {
    put_both(Order::console_first, free_record({" Store coefficients from direct evaluations for reuse"}));
    // The self blocks come first out of the budget; 64 bits because twelve
    // units already pass 2^31.
    const long long budget = static_cast<long long>(ireuse) * reuse_unit;
    // For example, ireuse 1 with lrwork 50,000,000 gives a budget of 180,000,000 and nreuse
    // 130,000,000. ireuse 2 gives 310,000,000, which the cap below cuts to 180,000,000. When the
    // self blocks alone reach the budget, the store gets nothing.
    nreuse = lrwork < budget ? budget - lrwork : 0;
  }
  // The cap also keeps the result inside int before the narrowing cast.
  return static_cast<int>(std::min<long long>(nreuse, reuse_unit));
}

int WALLOC(int maxia, Vec<int> ia, int& lwork, int& nia, int isize, long long n) {
  const auto too_small = [] {
    put_console(free_record({" !Specified variable number maxia is too small, stop"}));
    stop_bare();
  };
  // Only reachable with maxia < 1: the table has no room for even one entry.
  if (nia > maxia) too_small();
  // A negative n counts as zero, so bytes is never negative.
  const long long bytes = static_cast<long long>(isize) * std::max(n, 0LL);
  const int start = lwork;
  // Truncation toward zero makes an empty sub-array take one slot as well.
  constexpr long long slot = sizeof(Slot);
  // This is ceiling division in slots. With bytes 0, -1 / slot truncates to 0 and the sub-array
  // gets one slot. Exactly two slots' worth of bytes gives (2 slot - 1) / slot + 1 = 2, and one
  // byte more gives 3.
  const long long next = start + (bytes - 1) / slot + 1;
  // Both the sub-array's own size and its end position are checked, because lwork and every ia
  // entry are int positions.
  if (bytes > INT_MAX || next > INT_MAX) {
    const auto name = [](int k) { return std::string(k <= n_subarrays ? sub_arrays[k - 1].name : "?"); };
    std::string why = "Work pool too large for 32-bit slot positions at sub-array " + name(nia) + " (" +
                      bytes_text(bytes) + ")";
    // Where the sum passes the limit rather than this sub-array, the
    // largest sub-array laid out so far is the one to shrink.
    int culprit = nia;
    if (bytes <= INT_MAX) {
      long long most = (bytes - 1) / slot + 1;
      // Earlier sub-array j spans from ia(j) to the next recorded start, and the last one laid out
      // ends at start. most begins as this sub-array's own slot count, and the comparison is
      // strict, so this sub-array wins a tie.
      for (int j = 1; j < nia; ++j) {
        const long long slots = (j + 1 < nia ? ia(j + 1) : start) - ia(j);
        if (slots > most) most = slots, culprit = j;
      }
      why += ", where the pool passes 2^31 - 1 slots; the largest sub-array is " + name(culprit) + " (" +
             bytes_text(most * slot) + ")";
    }
    // The message names the input that sets the culprit's length, so the user knows what to
    // reduce.
    stop(why + ": reduce " + std::string(sized_by(culprit)));
  }
  lwork = static_cast<int>(next);
  // The entry is written before nia moves on. The check that follows stops as soon as no entry is
  // left for a further sub-array. So with 48 sub-arrays and nia starting at 1, a maxia of 48 stops
  // right after the last one.
  ia(nia) = start;
  nia += 1;
  if (nia > maxia) too_small();
  return start;
}

SubArrayCounts sub_array_counts(const PoolSizes& s) {
  // In 64 bits, so that an overflow is refused by WALLOC instead of wrapping.
  SubArrayCounts n{};
  // This is the number of coefficients per expansion at order p. The mpole and local sub-arrays
  // each hold one expansion per cell.
  const long long nexp = Expansion::size(s.p);
  n[k_nelem] = 1;
  n[k_xcol] = 3LL * s.nelem;
  n[k_xyz] = 3LL * s.nnode;
  n[k_nodes] = 3LL * s.nelem;
  n[k_dnorm] = 3LL * s.nelem;
  n[k_bcval] = s.nelem;
  n[k_ibc] = s.nelem;
  n[k_mpole] = nexp * s.ncell;
  n[k_local] = nexp * s.ncell;
  n[k_rootsize] = 1;
  n[k_corner] = 3;
  n[k_alpha] = 1;
  n[k_beta] = 1;
  n[k_ielem] = s.nelem;
  n[k_icres] = s.ncell;
  // levcel is indexed 0..nlevel+1, as solve_args views it, hence nlevel + 2 entries.
  n[k_levcel] = s.nlevel + 2LL;
  n[k_ifirst] = s.ncell;
  n[k_nelcel] = s.ncell;
  n[k_iparent] = s.ncell;
  n[k_ilist] = static_cast<long long>(s.lenlist) * s.ncell;
  n[k_nlevel] = 1;
  n[k_maxl] = 1;
  n[k_p] = 1;
  n[k_nout] = 1;
  n[k_tol] = 1;
  n[k_mkryl] = 1;
  n[k_b] = s.nelem;
  n[k_xsol] = s.nelem;
  n[k_lrwork2] = 1;
  n[k_nreuse] = 1;
  n[k_bscale] = s.nelem;
  n[k_xscale] = s.nelem;
  n[k_ligpar] = 1;
  n[k_lgwork] = 1;
  n[k_igpar] = s.ligpar;
  n[k_gwork] = s.lgwork;
  n[k_lrwork] = 1;
  n[k_liwork] = 1;
  n[k_rwork] = s.lrwork;
  n[k_iwork] = s.liwork;
  n[k_coef] = s.nreuse;
  n[k_lenlist] = 1;
  n[k_rotmat] = RotTable::size(s.p);
  n[k_ccent] = 3LL * s.ncell;
  // csize is 3 rows by the columns 0..nlevel, hence 3 (nlevel + 1) reals.
  n[k_csize] = 3LL * s.nlevel + 3;
  n[k_fwork] = 2LL * s.nfield;
  n[k_nfield] = 1;
  n[k_fval] = s.nfield;
  return n;
}

void SETWORK(int& lwork, int& nia, int maxia, Vec<int> ia, const PoolSizes& s) {
  const SubArrayCounts n = sub_array_counts(s);
  // Each call continues from the current lwork and nia, so the sub-arrays lie back to back in
  // table order. When nia began at 1, ia(k) holds the start of sub-array k.
  for (int k = 1; k <= n_subarrays; ++k) WALLOC(maxia, ia, lwork, nia, sub_arrays[k - 1].isize, n[k]);
}

std::string memory_line(int lwork) {
  // The product is formed in 64 bits because lwork slots in bytes can pass 2^31. The result is in
  // decimal megabytes.
  const double mb = static_cast<double>(static_cast<std::int64_t>(lwork) * static_cast<std::int64_t>(sizeof(Slot))) / 1.0e6;
  return "  Total memory usage is about:" + fmt_f(12, 1, mb) + " MB";
}

PoolRun fill_pool(const PoolSource& src) {
  const RunInput& in = src.in;
  const ModelView& m = src.model;
  const TreeView& t = src.tree;
  PoolRun run;
  run.nnode = in.nnode;
  run.lenlist = t.lenlist;
  run.ncell = t.ncell;

  // nreuse is needed before the layout: it sizes the coef sub-array, and it is stored as a scalar
  // afterwards.
  const int nreuse = reuse_capacity(in.ireuse, t.lrwork);
  // The caller has refused models whose leaf table would not fit 32 bits.
  run.liwork = static_cast<int>(LeafTable::length(t.nleaf, in.nelem));

  // ia is sized by maxia from the input. WALLOC stops the run once no entry is left.
  allocate(run.ia, in.maxia, "ia for maxia = " + std::to_string(in.maxia) + " in file input.fmm");
  // This view shares storage with run.ia. PoolRun keeps that storage alive for call_solve, which
  // builds the same view again.
  const Vec<int> ia{run.ia.data(), static_cast<int>(run.ia.size())};
  const PoolSizes sizes{in.nelem,  in.nnode,  in.p,       t.ncell, t.nlevel, ligpar,
                        src.lgwork, t.lrwork, run.liwork, in.nfield, nreuse,  t.lenlist};
  // The counts are kept so that the filling copies exactly the lengths the layout reserved.
  const SubArrayCounts n = sub_array_counts(sizes);
  int lwork = 1, nia = 1;
  SETWORK(lwork, nia, in.maxia, ia, sizes);

  // The line is printed before the pool is allocated, so the size is reported even when the
  // allocation fails.
  put_both(Order::log_first, memory_line(lwork) + "\n");

  // From here on the store's reservation holds address space for the whole
  // run, so an allocation that fails names it.
  set_store_reservation(static_cast<double>(nreuse) * sizeof(double));
  // Every sub-array is written by its owner before it is read, so the pool
  // is not cleared: on a big model that would touch gigabytes for nothing.
  Slot* raw = new (std::nothrow) Slot[static_cast<std::size_t>(lwork)];
  if (!raw) alloc_error("work pool", static_cast<double>(lwork) * sizeof(Slot));
  run.work.slots.reset(raw);
  run.work.lwork = lwork;
  Slot* w = raw;

  put_piece(w, ia, k_xcol, m.xcol, n[k_xcol]);
  put_piece(w, ia, k_xyz, m.xyz, n[k_xyz]);
  put_piece(w, ia, k_nodes, m.nodes, n[k_nodes]);
  put_piece(w, ia, k_dnorm, m.dnorm, n[k_dnorm]);
  put_piece(w, ia, k_bcval, m.bcval, n[k_bcval]);
  put_piece(w, ia, k_ibc, m.ibc, n[k_ibc]);
  put_piece(w, ia, k_ielem, t.ielem, n[k_ielem]);
  put_piece(w, ia, k_corner, m.corner, n[k_corner]);
  put_piece(w, ia, k_ccent, t.ccent, n[k_ccent]);
  put_piece(w, ia, k_levcel, t.levcel, n[k_levcel]);
  put_piece(w, ia, k_ifirst, t.ifirst, n[k_ifirst]);
  put_piece(w, ia, k_nelcel, t.nelcel, n[k_nelcel]);
  put_piece(w, ia, k_iparent, t.iparent, n[k_iparent]);
  // Only the table's head: the interchange entries and the first-evaluation
  // flag are written later.
  put_piece(w, ia, k_iwork, t.iwork, LeafTable::head_length(t.nleaf));
  put_piece(w, ia, k_rotmat, src.rotmat, n[k_rotmat]);
  // The deepest level's column is never read.
  put_piece(w, ia, k_csize, t.csize, 3LL * t.nlevel);
  // With only the root cell, or with empty lists, the tree's list array is never dereferenced.
  if (t.lenlist > 0 && t.ncell > 1) {
    copy_lists_to_pool(*t.ilist, t.lenlist, piece<int>(w, ia, k_ilist, static_cast<int>(n[k_ilist])));
  }

  // Each setting goes into its own one-element sub-array, so SOLVE reads every setting from the
  // pool.
  scalar<int>(w, ia, k_nelem) = in.nelem;
  scalar<double>(w, ia, k_rootsize) = src.rootsize;
  scalar<double>(w, ia, k_alpha) = in.alpha;
  scalar<double>(w, ia, k_beta) = in.beta;
  scalar<int>(w, ia, k_nlevel) = t.nlevel;
  scalar<int>(w, ia, k_maxl) = in.maxl;
  scalar<int>(w, ia, k_p) = in.p;
  scalar<int>(w, ia, k_nout) = in.nout;
  scalar<double>(w, ia, k_tol) = in.tol;
  scalar<int>(w, ia, k_mkryl) = in.mkryl;
  // lrwork is stored twice, under k_lrwork2 and under k_lrwork, and each copy is read from its own
  // slot.
  scalar<int>(w, ia, k_lrwork2) = t.lrwork;
  scalar<int>(w, ia, k_nreuse) = nreuse;
  scalar<int>(w, ia, k_ligpar) = ligpar;
  scalar<int>(w, ia, k_lgwork) = src.lgwork;
  scalar<int>(w, ia, k_lrwork) = t.lrwork;
  scalar<int>(w, ia, k_liwork) = run.liwork;
  scalar<int>(w, ia, k_lenlist) = t.lenlist;
  scalar<int>(w, ia, k_nfield) = in.nfield;
  return run;
}

SolveArgs solve_args(Slot* work, Vec<int> ia, int nnode, int liwork, int lenlist, int ncell) {
  // These sizes are read back out of the pool rather than taken from PoolRun, so the views follow
  // what fill_pool stored.
  const int nelem = scalar<int>(work, ia, k_nelem);
  const int p = scalar<int>(work, ia, k_p);
  const int nlevel = scalar<int>(work, ia, k_nlevel);
  const auto real = [&](int k, int n) { return piece<double>(work, ia, k, n); };
  const auto integer = [&](int k, int n) { return piece<int>(work, ia, k, n); };
  const auto mat = [&](int k, int ld, int ncol) { return Mat<double>{sub<double>(work, ia, k), ld, ncol}; };
  // Each view's length matches the count sub_array_counts gave its sub-array. levcel covers
  // 0..nlevel+1, csize covers columns 0..nlevel, and mpole and local are viewed as ncell
  // expansions of order p.
  return SolveArgs{
      .work = work,
      .ia = ia,
      .nnode = nnode,
      .liwork = liwork,
      .lenlist = lenlist,
      .nelem = scalar<int>(work, ia, k_nelem),
      .alpha = scalar<double>(work, ia, k_alpha),
      .beta = scalar<double>(work, ia, k_beta),
      .xcol = mat(k_xcol, 3, nelem),
      .xyz = mat(k_xyz, 3, nnode),
      .nodes = Mat<int>{sub<int>(work, ia, k_nodes), 3, nelem},
      .dnorm = mat(k_dnorm, 3, nelem),
      .bcval = real(k_bcval, nelem),
      .ibc = integer(k_ibc, nelem),
      .mpole = ExpansionSet{sub<cplx>(work, ia, k_mpole), p, ncell},
      .local = ExpansionSet{sub<cplx>(work, ia, k_local), p, ncell},
      .rootsize = scalar<double>(work, ia, k_rootsize),
      .corner = real(k_corner, 3),
      .ielem = integer(k_ielem, nelem),
      .icres = integer(k_icres, ncell),
      .levcel = OffVec<int>{sub<int>(work, ia, k_levcel), 0, nlevel + 1},
      .ifirst = integer(k_ifirst, ncell),
      .nelcel = integer(k_nelcel, ncell),
      .iparent = integer(k_iparent, ncell),
      .ilist = Mat<int>{sub<int>(work, ia, k_ilist), lenlist, ncell},
      .nlevel = scalar<int>(work, ia, k_nlevel),
      .maxl = scalar<int>(work, ia, k_maxl),
      .p = scalar<int>(work, ia, k_p),
      .nout = scalar<int>(work, ia, k_nout),
      .tol = scalar<double>(work, ia, k_tol),
      .mkryl = scalar<int>(work, ia, k_mkryl),
      .b = real(k_b, nelem),
      .xsol = real(k_xsol, nelem),
      .bscale = real(k_bscale, nelem),
      .xscale = real(k_xscale, nelem),
      .igpar = integer(k_igpar, scalar<int>(work, ia, k_ligpar)),
      .gwork = real(k_gwork, scalar<int>(work, ia, k_lgwork)),
      .ligpar = scalar<int>(work, ia, k_ligpar),
      .lgwork = scalar<int>(work, ia, k_lgwork),
      .rwork = real(k_rwork, scalar<int>(work, ia, k_lrwork)),
      .iwork = integer(k_iwork, liwork),
      .rotmat = RotTable{sub<cplx>(work, ia, k_rotmat), p},
      .ccent = mat(k_ccent, 3, ncell),
      .csize = OffMat<double>{sub<double>(work, ia, k_csize), 3, 0, nlevel},
  };
}

void call_solve(PoolRun& run) {
  const Vec<int> ia{run.ia.data(), static_cast<int>(run.ia.size())};
  // ia is rebuilt over the storage that fill_pool filled, so run must come from fill_pool with its
  // pool still held.
  SOLVE(solve_args(run.work.data(), ia, run.nnode, run.liwork, run.lenlist, run.ncell));
}

}  // namespace tarnwick
