#include "fmm/sweep.hpp"

#include <cmath>

#include "fmm/planewave.hpp"

namespace tarnwick {

ListIndex::ListIndex(Mat<int> ilist, OffVec<int> levcel, Vec<int> iparent, int nlevel) : ilist_(ilist) {
  first_ = levcel(1);
  ncell_ = nlevel >= 1 ? levcel(nlevel + 1) - 1 : 1;
  level_.assign(ncell_ + 2, 0);
  firstchild_.assign(ncell_ + 2, 0);
  nchild_.assign(ncell_ + 2, 0);
  for (int l = 1; l <= nlevel; ++l) {
    for (int c = levcel(l); c < levcel(l + 1); ++c) {
      level_[c] = l;
      const int parent = iparent(c);
      // Children of one parent are numbered consecutively.
      if (nchild_[parent] == 0) firstchild_[parent] = c;
      ++nchild_[parent];
    }
  }
  // Finer targets: cell f of level l+1 names a coarser source s (level l)
  // under direction k; s then reaches f in direction opposite(k).
  fstart_.assign(std::size_t(ncell_ + 1) * 6 + 1, 0);
  auto for_each_finer = [&](auto&& visit) {
    for (int f = first_; f <= ncell_; ++f) {
      const int lf = level_[f];
      if (lf < 2) continue;
      for (int k = 1; k <= 6; ++k) {
        const int* g = dirgroup(f, k);
        const int n = dircount(f, k);
        for (int i = 0; i < n; ++i) {
          const int s = g[i];
          if (s >= levcel(lf) || s < levcel(lf - 1)) continue;
          // A duplicate entry would be found once by the first-hit search.
          bool seen = false;
          for (int j = 0; j < i && !seen; ++j) seen = g[j] == s;
          if (!seen) visit(s, opposite(k), f);
        }
      }
    }
  };
  for_each_finer([&](int s, int k, int) { ++fstart_[std::size_t(s) * 6 + k]; });
  for (std::size_t i = 1; i < fstart_.size(); ++i) fstart_[i] += fstart_[i - 1];
  fcell_.assign(fstart_.back(), 0);
  std::vector<int> fill(fstart_.begin(), fstart_.end() - 1);
  // fstart_[s*6+k-1] .. fstart_[s*6+k] - 1 after the prefix sum; fill from the front.
  for_each_finer([&](int s, int k, int f) { fcell_[fill[std::size_t(s) * 6 + k - 1]++] = f; });
}

const int* ListIndex::dirgroup(int c, int k) const {
  const int* r = rec(c);
  int off = 10 + r[0];
  for (int j = 1; j < k; ++j) off += r[4 + r[0] + j - 1];
  return r + off;
}

bool ListIndex::in_group(int c, int k, int s) const {
  const int* g = dirgroup(c, k);
  const int n = dircount(c, k);
  for (int i = 0; i < n; ++i) {
    if (g[i] == s) return true;
  }
  return false;
}

const int* ListIndex::finer(int s, int k, int& count) const {
  const std::size_t i = std::size_t(s) * 6 + k;
  count = fstart_[i] - fstart_[i - 1];
  return fcell_.data() + fstart_[i - 1];
}

void XSHIFT(Mat<cplx> xsrc, Mat<cplx> acc, double scale, Vec<double> rlam, Vec<int> nang, int nout,
            const CShare& cs) {
  constexpr double twopi = 6.283185307179586;
  const double dx = cs.dshift[0], dy = cs.dshift[1], dz = cs.dshift[2];
  // Each iteration writes column i of the accumulator only.
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= nout; ++i) {
    const double lam = rlam(i) / scale;
    const int na = nang(i);
    if (na <= 0) continue;
    const double e = std::exp(-lam * dz);
    for (int k = 1; k <= na; ++k) {
      const double a = (k * twopi) / na;
      const double phi = (dx * std::cos(a) + dy * std::sin(a)) * lam;
      acc(k, i) += xsrc(k, i) * cplx(e * std::cos(phi), e * std::sin(phi));
    }
  }
}

namespace {

// The shift vector ctgt - csrc turned into the frame of direction k.
void turn_shift(int k, CShare& cs) {
  const double dx = cs.ctgt[0] - cs.csrc[0], dy = cs.ctgt[1] - cs.csrc[1], dz = cs.ctgt[2] - cs.csrc[2];
  double* d = cs.dshift;
  switch (k) {
    case 1: d[0] = dx, d[1] = dy, d[2] = dz; break;
    case 2: d[0] = dx, d[1] = -dy, d[2] = -dz; break;
    case 3: d[0] = dx, d[1] = -dz, d[2] = dy; break;
    case 4: d[0] = dx, d[1] = dz, d[2] = -dy; break;
    case 5: d[0] = -dz, d[1] = dy, d[2] = dx; break;
    default: d[0] = dz, d[1] = dy, d[2] = -dx; break;
  }
}

void set_centre(double* dst, Mat<double> ccent, int c) {
  for (int i = 0; i < 3; ++i) dst[i] = ccent(i + 1, c);
}

}  // namespace

void sweep_level(int l, double sizel, const SweepData& d, CShare& cs) {
  const ListIndex& li = *d.lists;
  const int p = d.p;
  const int lo = d.levcel(l), hi = d.levcel(l + 1) - 1;  // cells of level l
  const int lo1 = l < d.nlevel ? d.levcel(l + 1) : 1;    // cells of level l+1
  const int hi1 = l < d.nlevel ? d.levcel(l + 2) - 1 : 0;
  const int nl = hi - lo + 1, nl1 = hi1 - lo1 + 1;
  const int block = d.nthmax * d.nout;

  // Accumulators only for the cells that a sweep of level l can reach.
  std::vector<cplx> acc(std::size_t(nl + nl1) * block);
  auto accum = [&](int c) {
    const std::ptrdiff_t slot = c <= hi ? c - lo : nl + (c - lo1);
    return Mat<cplx>{acc.data() + slot * block, d.nthmax, d.nout};
  };
  std::vector<cplx> xl(block), xh(block), rot(Expansion::size(p));
  const Mat<cplx> xexpl{xl.data(), d.nthmax, d.nout}, xexph{xh.data(), d.nthmax, d.nout};
  const Expansion rotexp{rot.data(), p};
  const int nacc = nl + nl1;

  for (int idir = 1; idir <= 6; ++idir) {
    const int opp = opposite(idir);
    // Each iteration zeroes one cell's accumulator.
#pragma omp parallel for schedule(static)
    for (int j = 0; j < nacc; ++j) {
      cplx* a = acc.data() + std::ptrdiff_t(j) * block;
      for (int i = 0; i < block; ++i) a[i] = 0;
    }

    for (int s = lo; s <= hi; ++s) {
      set_centre(cs.csrc, d.ccent, s);
      Expansion moments = d.mpole(s);
      if (idir != 1) {
        const Expansion m = moments;
        for (int n = 0; n <= p; ++n) {
          for (int mm = 0; mm <= n; ++mm) {
            cplx sum = 0;
            for (int mp = -n; mp <= n; ++mp) sum += d.rotmat(mp, mm, n, idir) * m.get(n, mp);
            rotexp(n, mm) = sum;
          }
        }
        moments = rotexp;
      }
      M2X(sizel, d.wlam, d.rlam, d.nang, d.nout, moments, xexpl, p, d.nthmax);
      M2X(sizel / 2, d.wlam, d.rlam, d.nang, d.nout, moments, xexph, p, d.nthmax);

      const int* g = li.dirgroup(s, idir);
      const int ng = li.dircount(s, idir);
      for (int it = 0; it < ng; ++it) {
        const int t = g[it];
        if (t >= lo) {
          // T hears S through S's parent, which names T among its finer targets.
          if (li.in_group(t, opp, d.iparent(s))) continue;
          // A leaf whose far sibling is split takes that sibling's elements
          // through its lists 3 and 4 (and the sibling's children take the
          // leaf's through theirs); a plane wave as well would count them twice.
          const bool tleaf = d.nelcel(t) <= d.maxl || l == d.nlevel;
          if (tleaf && d.iparent(t) == d.iparent(s)) continue;
          set_centre(cs.ctgt, d.ccent, t);
          turn_shift(idir, cs);
          XSHIFT(xexpl, accum(t), sizel, d.rlam, d.nang, d.nout, cs);
        } else {
          const int q0 = li.firstchild(t), nq = li.nchild(t);
          for (int q = q0; q < q0 + nq; ++q) {
            if (!li.in_group(q, opp, s)) continue;
            set_centre(cs.ctgt, d.ccent, q);
            turn_shift(idir, cs);
            XSHIFT(xexpl, accum(q), sizel, d.rlam, d.nang, d.nout, cs);
          }
        }
      }
      if (l < d.nlevel) {
        int nf = 0;
        const int* f = li.finer(s, idir, nf);
        for (int i = 0; i < nf; ++i) {
          set_centre(cs.ctgt, d.ccent, f[i]);
          turn_shift(idir, cs);
          XSHIFT(xexph, accum(f[i]), sizel / 2, d.rlam, d.nang, d.nout, cs);
        }
      }
    }

    auto to_local = [&](int c, double scale) {
      const Expansion loc = d.local(c);
      if (idir == 1) {
        X2LZ(scale, d.rlam, d.nang, d.nout, loc, accum(c), p, d.nthmax);
        return;
      }
      X2L(scale, d.rlam, d.nang, d.nout, rotexp, accum(c), p, d.nthmax);
      for (int n = 0; n <= p; ++n) {
        for (int mm = 0; mm <= n; ++mm) {
          cplx sum = 0;
          for (int mp = -n; mp <= n; ++mp) sum += d.rotmat(mm, mp, n, idir) * rotexp.get(n, mp);
          loc(n, mm) += sum;
        }
      }
    };
    for (int q = lo; q <= hi; ++q) to_local(q, sizel);
    for (int f = lo1; f <= hi1; ++f) to_local(f, sizel / 2);
  }
}

}  // namespace tarnwick
