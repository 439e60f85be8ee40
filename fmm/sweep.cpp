#include "fmm/sweep.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>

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

void shift_factors(double scale, const double* dshift, Vec<double> rlam, Vec<int> nang, int nout, Mat<cplx> f) {
  constexpr double twopi = 6.283185307179586;
  const double dx = dshift[0], dy = dshift[1], dz = dshift[2];
  for (int i = 1; i <= nout; ++i) {
    const double lam = rlam(i) / scale;
    const int na = nang(i);
    if (na <= 0) continue;
    const double e = std::exp(-lam * dz);
    for (int k = 1; k <= na; ++k) {
      const double a = (k * twopi) / na;
      const double phi = (dx * std::cos(a) + dy * std::sin(a)) * lam;
      f(k, i) = cplx(e * std::cos(phi), e * std::sin(phi));
    }
  }
}

void XSHIFT(Mat<cplx> xsrc, Mat<cplx> acc, Mat<cplx> f, Vec<int> nang, int nout) {
  for (int i = 1; i <= nout; ++i) {
    const cplx* x = &xsrc(1, i);
    const cplx* g = &f(1, i);
    cplx* a = &acc(1, i);
    for (int k = 0; k < nang(i); ++k) a[k] += x[k] * g[k];
  }
}

namespace {

// The shift vector c_tgt - c_src turned into the frame of direction k.
void turn_shift(int k, const double* csrc, const double* ctgt, double* d) {
  const double dx = ctgt[0] - csrc[0], dy = ctgt[1] - csrc[1], dz = ctgt[2] - csrc[2];
  switch (k) {
    case 1: d[0] = dx, d[1] = dy, d[2] = dz; break;
    case 2: d[0] = dx, d[1] = -dy, d[2] = -dz; break;
    case 3: d[0] = dx, d[1] = -dz, d[2] = dy; break;
    case 4: d[0] = dx, d[1] = dz, d[2] = -dy; break;
    case 5: d[0] = -dz, d[1] = dy, d[2] = dx; break;
    default: d[0] = dz, d[1] = dy, d[2] = -dx; break;
  }
}

// The shift factors of one level, one array per distinct shift.  Cells of a
// level sit on a lattice of a quarter of the expansion's scale, so a level
// has a few hundred distinct shift vectors among thousands of shifts; a
// shift whose vector lies within rounding of a lattice point shares the
// factors of the first shift met there.  (Vectors that differ only in their
// last bits change the factors by a relative 1e-16.)
class FactorCache {
 public:
  FactorCache(const SweepData& d) : d_(d), block_(std::size_t(d.nthmax) * d.nout) {}

  // The factor array for this scale and shift, formed by compute_pending().
  int id(double scale, const double* dshift) {
    Key key{};
    key[0] = static_cast<long long>(std::bit_cast<std::uint64_t>(scale));
    bool lattice = true;
    for (int i = 0; i < 3; ++i) {
      const double u = 4 * dshift[i] / scale;
      const double k = std::nearbyint(u);
      if (std::fabs(u - k) > 1e-6 || std::fabs(k) > 1e6) lattice = false;
      key[i + 1] = static_cast<long long>(k);
    }
    if (!lattice) {
      for (int i = 0; i < 3; ++i) key[i + 1] = static_cast<long long>(std::bit_cast<std::uint64_t>(dshift[i]));
      key[0] = ~key[0];  // keeps exact keys apart from lattice ones
    }
    const auto [it, fresh] = index_.try_emplace(key, static_cast<int>(pending_.size() + computed_));
    if (fresh) pending_.push_back({scale, {dshift[0], dshift[1], dshift[2]}});
    return it->second;
  }

  void compute_pending() {
    const int first = computed_, n = static_cast<int>(pending_.size());
    if (n == 0) return;
    store_.resize((std::size_t(first) + n) * block_);
    // Each iteration forms one factor array of its own.
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) {
      shift_factors(pending_[i].scale, pending_[i].dshift, d_.rlam, d_.nang, d_.nout, factor(first + i));
    }
    computed_ += n;
    pending_.clear();
  }

  Mat<cplx> factor(int id) { return Mat<cplx>{store_.data() + std::size_t(id) * block_, d_.nthmax, d_.nout}; }

 private:
  using Key = std::array<long long, 4>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t h = 0;
      for (long long v : k) h = h * 1000003u ^ std::hash<long long>{}(v);
      return h;
    }
  };
  struct Pending {
    double scale;
    double dshift[3];
  };
  const SweepData& d_;
  std::size_t block_;
  std::unordered_map<Key, int, KeyHash> index_;
  std::vector<Pending> pending_;
  std::vector<cplx> store_;
  int computed_ = 0;
};

// One shift into an accumulator: the source's expansion (slot in the chunk,
// at the level's scale or at half of it) and the factors.
struct Incoming {
  int src;
  bool half;
  int factor;
};

// Moments of cell c in the frame of direction idir: M itself for +z, else
// rot(n, m) = sum over m' of rotmat(m', m, n, idir) M(n, m').
Expansion frame_moments(const SweepData& d, int c, int idir, Expansion rot) {
  const Expansion m = d.mpole(c);
  if (idir == 1) return m;
  for (int n = 0; n <= d.p; ++n) {
    for (int mm = 0; mm <= n; ++mm) {
      cplx sum = 0;
      for (int mp = -n; mp <= n; ++mp) sum += d.rotmat(mp, mm, n, idir) * m.get(n, mp);
      rot(n, mm) = sum;
    }
  }
  return rot;
}

}  // namespace

// The sweep's work is spread over cells rather than over the nodes of one
// conversion: each parallel loop below gives every thread whole cells, and
// every accumulator and local expansion is written by one thread only, in the
// same order of additions as a single thread would use, so the result does
// not depend on the number of threads.
void sweep_level(int l, double sizel, const SweepData& d) {
  const ListIndex& li = *d.lists;
  const int p = d.p;
  const int lo = d.levcel(l), hi = d.levcel(l + 1) - 1;  // cells of level l
  const int lo1 = l < d.nlevel ? d.levcel(l + 1) : 1;    // cells of level l+1
  const int hi1 = l < d.nlevel ? d.levcel(l + 2) - 1 : 0;
  const int nl = hi - lo + 1, nl1 = hi1 - lo1 + 1;
  const int nacc = nl + nl1;
  const std::size_t block = std::size_t(d.nthmax) * d.nout;
  const int ncoef = Expansion::size(p);

  // Accumulators only for the cells that a sweep of level l can reach.
  std::vector<cplx> acc(std::size_t(nacc) * block);
  auto slot = [&](int c) { return c <= hi ? c - lo : nl + (c - lo1); };
  auto accum = [&](int s) { return Mat<cplx>{acc.data() + std::size_t(s) * block, d.nthmax, d.nout}; };

  // Sources are converted in chunks, so that the plane waves of a whole
  // level never need to be held at once.
  const int chunk = std::min(nl, 512);
  std::vector<cplx> xl(std::size_t(chunk) * block), xh(xl.size());
  auto wave = [&](int s, bool half) {
    return Mat<cplx>{(half ? xh : xl).data() + std::size_t(s) * block, d.nthmax, d.nout};
  };

  FactorCache factors(d);
  std::vector<std::vector<Incoming>> incoming(nacc);
  std::vector<int> touched;

  for (int idir = 1; idir <= 6; ++idir) {
    const int opp = opposite(idir);
    // Each iteration zeroes one cell's accumulator.
#pragma omp parallel for schedule(static)
    for (int j = 0; j < nacc; ++j) std::fill_n(acc.data() + std::size_t(j) * block, block, cplx(0));

    for (int s0 = lo; s0 <= hi; s0 += chunk) {
      const int s1 = std::min(hi, s0 + chunk - 1);
      // Each iteration converts one source cell into its own two expansions.
#pragma omp parallel
      {
        std::vector<cplx> rot(ncoef);
#pragma omp for schedule(static)
        for (int s = s0; s <= s1; ++s) {
          const Expansion m = frame_moments(d, s, idir, Expansion{rot.data(), p});
          M2X(sizel, d.wlam, d.rlam, d.nang, d.nout, m, wave(s - s0, false), p, d.nthmax);
          M2X(sizel / 2, d.wlam, d.rlam, d.nang, d.nout, m, wave(s - s0, true), p, d.nthmax);
        }
      }

      // Who hears whom, in the order a single pass over the sources meets
      // them; the shifts themselves run per target below.
      for (const int t : touched) incoming[t].clear();
      touched.clear();
      auto hear = [&](int s, int t, bool half) {
        double csrc[3], ctgt[3], dshift[3];
        for (int i = 0; i < 3; ++i) csrc[i] = d.ccent(i + 1, s), ctgt[i] = d.ccent(i + 1, t);
        turn_shift(idir, csrc, ctgt, dshift);
        const int sl = slot(t);
        if (incoming[sl].empty()) touched.push_back(sl);
        incoming[sl].push_back({s - s0, half, factors.id(half ? sizel / 2 : sizel, dshift)});
      };
      for (int s = s0; s <= s1; ++s) {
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
            hear(s, t, false);
          } else {
            const int q0 = li.firstchild(t), nq = li.nchild(t);
            for (int q = q0; q < q0 + nq; ++q) {
              if (li.in_group(q, opp, s)) hear(s, q, false);
            }
          }
        }
        if (l < d.nlevel) {
          int nf = 0;
          const int* f = li.finer(s, idir, nf);
          for (int i = 0; i < nf; ++i) hear(s, f[i], true);
        }
      }
      factors.compute_pending();

      // Each iteration adds into one accumulator, in the order met above.
      const int nt = static_cast<int>(touched.size());
#pragma omp parallel for schedule(dynamic, 8)
      for (int i = 0; i < nt; ++i) {
        const int t = touched[i];
        for (const Incoming& in : incoming[t]) {
          XSHIFT(wave(in.src, in.half), accum(t), factors.factor(in.factor), d.nang, d.nout);
        }
      }
    }

    // Back to local expansions: each iteration writes one cell's expansion.
#pragma omp parallel
    {
      std::vector<cplx> rot(ncoef);
      const Expansion rotexp{rot.data(), p};
#pragma omp for schedule(static)
      for (int j = 0; j < nacc; ++j) {
        const int c = j < nl ? lo + j : lo1 + (j - nl);
        const double scale = j < nl ? sizel : sizel / 2;
        const Expansion loc = d.local(c);
        if (idir == 1) {
          X2LZ(scale, d.rlam, d.nang, d.nout, loc, accum(j), p, d.nthmax);
          continue;
        }
        X2L(scale, d.rlam, d.nang, d.nout, rotexp, accum(j), p, d.nthmax);
        for (int n = 0; n <= p; ++n) {
          for (int mm = 0; mm <= n; ++mm) {
            cplx sum = 0;
            for (int mp = -n; mp <= n; ++mp) sum += d.rotmat(mm, mp, n, idir) * rotexp.get(n, mp);
            loc(n, mm) += sum;
          }
        }
      }
    }
  }
}

}  // namespace tarnwick
