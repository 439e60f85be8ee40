#include "fmm/sweep.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "fmm/farpairs.hpp"
#include "fmm/planewave.hpp"

// The shift's loop is compiled for AVX2 too and picked where the processor
// has it.  Not for AVX-512: there the compiler turns the complex product into
// fused multiply-adds (vfmaddsub) even with contraction off, which would
// change the last bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define PW_SHIFT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PW_SHIFT_CLONES
#endif
#include "fmm/product.hpp"

namespace tarnwick {

ListIndex::ListIndex(Mat<const int> ilist, OffVec<const int> levcel, int nlevel) : ilist_(ilist) {
  const int ncell = nlevel >= 1 ? levcel(nlevel + 1) - 1 : 1;
  // Finer targets: cell f of level l+1 names a coarser source s (level l)
  // under direction k; s then reaches f in direction opposite(k).
  fstart_.assign(std::size_t(ncell + 1) * ListRecord::ndirs + 1, 0);
  auto for_each_finer = [&](auto&& visit) {
    for (int lf = 2; lf <= nlevel; ++lf) {
      for (int f = levcel(lf); f < levcel(lf + 1); ++f) {
        const ListRecord r = record(f);
        for (int k = 1; k <= ListRecord::ndirs; ++k) {
          const std::span<const int> g = r.list2(k);
          for (std::size_t i = 0; i < g.size(); ++i) {
            const int s = g[i];
            if (s >= levcel(lf) || s < levcel(lf - 1)) continue;
            // A duplicate entry would be found once by the first-hit search.
            if (std::find(g.begin(), g.begin() + i, s) != g.begin() + i) continue;
            visit(s, ListRecord::opposite(k), f);
          }
        }
      }
    }
  };
  for_each_finer([&](int s, int k, int) { ++fstart_[std::size_t(s) * ListRecord::ndirs + k]; });
  for (std::size_t i = 1; i < fstart_.size(); ++i) fstart_[i] += fstart_[i - 1];
  fcell_.assign(fstart_.back(), 0);
  std::vector<int> fill(fstart_.begin(), fstart_.end() - 1);
  // Entries of (s, k) at fstart_[s*6+k-1] .. fstart_[s*6+k] - 1 after the prefix sum.
  for_each_finer([&](int s, int k, int f) { fcell_[fill[std::size_t(s) * ListRecord::ndirs + k - 1]++] = f; });
}

bool ListIndex::in_group(int c, int k, int s) const {
  const std::span<const int> g = record(c).list2(k);
  return std::find(g.begin(), g.end(), s) != g.end();
}

std::span<const int> ListIndex::finer(int s, int k) const {
  const std::size_t i = std::size_t(s) * ListRecord::ndirs + k;
  return {fcell_.data() + fstart_[i - 1], std::size_t(fstart_[i] - fstart_[i - 1])};
}

void shift_factors(const PlaneWaves& q, double scale, const double* dshift, cplx* f) {
  const double dx = dshift[0], dy = dshift[1], dz = dshift[2];
  for (int i = 1; i <= q.nout; ++i) {
    const double lam = q.rlam[i - 1] / scale;
    const int na = q.nang[i - 1];
    if (na <= 0) continue;
    const double e = std::exp(-lam * dz);
    cplx* fi = f + q.off[i - 1];
    for (int k = 1; k <= na; ++k) {
      const double a = sample_angle(k, na);
      const double phi = (dx * std::cos(a) + dy * std::sin(a)) * lam;
      fi[k - 1] = cplx(e * std::cos(phi), e * std::sin(phi));
    }
  }
}

// acc += xs * f sample by sample, the complex product spelt out as the
// compiler forms it (ac - bd, ad + bc) so that it vectorises.
PW_SHIFT_CLONES
void XSHIFT(int nsample, const cplx* xs, const cplx* f, cplx* acc) {
  const double* __restrict x = reinterpret_cast<const double*>(xs);
  const double* __restrict g = reinterpret_cast<const double*>(f);
  double* __restrict a = reinterpret_cast<double*>(acc);
  for (int k = 0; k < 2 * nsample; k += 2) {
    const double re = x[k] * g[k] - x[k + 1] * g[k + 1];
    const double im = x[k] * g[k + 1] + x[k + 1] * g[k];
    a[k] += re;
    a[k + 1] += im;
  }
}

ShiftKey shift_key(double scale, const double* v) {
  ShiftKey key{};
  key[0] = static_cast<long long>(std::bit_cast<std::uint64_t>(scale));
  bool lattice = true;
  for (int i = 0; i < 3; ++i) {
    const double u = 4 * v[i] / scale;
    const double k = std::nearbyint(u);
    if (std::fabs(u - k) > 1e-6 || std::fabs(k) > 1e6) lattice = false;
    key[i + 1] = static_cast<long long>(k);
  }
  if (!lattice) {
    for (int i = 0; i < 3; ++i) key[i + 1] = static_cast<long long>(std::bit_cast<std::uint64_t>(v[i]));
    key[0] = ~key[0];  // keeps exact keys apart from lattice ones
  }
  return key;
}

std::size_t ShiftKeyHash::operator()(const ShiftKey& k) const {
  std::size_t h = 0;
  for (long long v : k) h = h * 1000003u ^ std::hash<long long>{}(v);
  return h;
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

// The shift factors of one level, one array per distinct shift.  A level
// has a few hundred distinct shift vectors among thousands of shifts; shifts
// with the same key share the factors of the first one met.
class FactorCache {
 public:
  // The factor array for this scale and shift, formed by compute().
  int id(double scale, const double* dshift) {
    const auto [it, fresh] = index_.try_emplace(shift_key(scale, dshift), static_cast<int>(first_.size()));
    if (fresh) first_.push_back({scale, {dshift[0], dshift[1], dshift[2]}});
    return it->second;
  }

  std::vector<cplx> compute(const PlaneWaves& q) const {
    const int n = static_cast<int>(first_.size());
    std::vector<cplx> f(std::size_t(n) * q.nsample);
    // Each iteration forms one factor array of its own.
#pragma omp parallel for schedule(dynamic, 8)
    for (int i = 0; i < n; ++i) shift_factors(q, first_[i].scale, first_[i].dshift, f.data() + std::size_t(i) * q.nsample);
    return f;
  }

 private:
  struct First {
    double scale;
    double dshift[3];
  };
  std::unordered_map<ShiftKey, int, ShiftKeyHash> index_;
  std::vector<First> first_;
};

}  // namespace

namespace {

// Works out one level's sweep: who hears whom in each direction, which
// conversion each shift reads, and the factors of every shift.
class SweepBuilder {
 public:
  SweepBuilder(int l, double sizel, const ProductPlan& plan, std::size_t wave_budget)
      : wave_budget_(wave_budget),
        plan_(plan), in_(plan.in()), li_(plan.lists()), l_(l), lo_(in_.levcel(l)), hi_(in_.levcel(l + 1) - 1) {
    sl_.scale = sizel;
  }

  // Direction idir's shifts, in the order a pass over the sources in
  // ascending order meets them: the same-level targets and the children of
  // coarser list cells in record order, then the finer targets.
  void direction(int idir) {
    const int d = idir - 1, opp = ListRecord::opposite(idir);
    full_.assign(hi_ - lo_ + 1, -1);
    half_.assign(full_.size(), -1);
    nslot_ = 0;
    for (int s = lo_; s <= hi_; ++s) {
      for (const int t : li_.record(s).list2(idir)) {
        if (t >= lo_) {
          // T hears S through S's parent, which names T among its finer targets.
          if (li_.in_group(t, opp, in_.iparent(s))) continue;
          // A leaf whose far sibling is split takes that sibling's elements
          // through its lists 3 and 4 (and the sibling's children take the
          // leaf's through theirs); a plane wave as well would count them twice.
          if (in_.leaf(t, l_) && in_.iparent(t) == in_.iparent(s)) continue;
          same_scale(idir, s, t);
        } else {
          for (int c = plan_.children().first(t); c < plan_.children().end(t); ++c) {
            if (li_.in_group(c, opp, s)) same_scale(idir, s, c);
          }
        }
      }
      if (l_ < in_.nlevel) {
        for (const int f : li_.finer(s, idir)) hear(idir, s, f, true);
      }
    }
    sl_.nslot[d] = nslot_;
    sl_.full[d] = std::move(full_);
    sl_.half[d] = std::move(half_);
  }

  // The pairs left to the rotated translation.
  std::vector<std::pair<int, int>> take_far() { return std::move(far_); }

  // The conversion tasks (the sources some target hears, with their slots
  // by task), the targets' shifts end to end, and the factors.
  SweepLevel finish(const PlaneWaves& q) {
    for (int s = lo_; s <= hi_; ++s) {
      if (heard_.count(s)) sl_.src.push_back(s);
    }
    for (int d = 0; d < ndirs; ++d) {
      std::vector<int> full, half;
      for (const int s : sl_.src) {
        full.push_back(sl_.full[d][s - lo_]);
        half.push_back(sl_.half[d][s - lo_]);
      }
      sl_.full[d] = std::move(full);
      sl_.half[d] = std::move(half);
      sl_.start[d].assign(1, 0);
      for (const auto& v : incoming_[d]) {
        sl_.in[d].insert(sl_.in[d].end(), v.begin(), v.end());
        sl_.start[d].push_back(static_cast<int>(sl_.in[d].size()));
      }
    }
    group_directions(q);
    sl_.factors = factors_.compute(q);
    return std::move(sl_);
  }

 private:
  // Consecutive directions share a group while their conversions fit the
  // budget together; a direction that alone exceeds it is a group of its own.
  void group_directions(const PlaneWaves& q) {
    const std::size_t per_wave = sizeof(cplx) * q.nsample;
    sl_.group.assign(1, 0);
    std::size_t held = 0;
    for (int d = 0; d < ndirs; ++d) {
      const std::size_t bytes = per_wave * sl_.nslot[d];
      if (d > sl_.group.back() && held + bytes > wave_budget_) {
        sl_.group.push_back(d);
        held = 0;
      }
      sl_.slot0[d] = static_cast<int>(held / per_wave);
      held += bytes;
    }
    sl_.group.push_back(ndirs);
  }

  // Source s and target t on level l: through plane waves where they hold,
  // left for the rotated translation where the cells lie too far apart.
  void same_scale(int idir, int s, int t) {
    double dshift[3];
    shift(idir, s, t, dshift);
    if (plane_waves_hold(in_.nout, sl_.scale, dshift)) {
      hear(idir, s, t, false);
    } else {
      far_.emplace_back(s, t);
    }
  }

  void shift(int idir, int s, int t, double* dshift) const {
    double csrc[3], ctgt[3];
    for (int i = 0; i < 3; ++i) csrc[i] = in_.ccent(i + 1, s), ctgt[i] = in_.ccent(i + 1, t);
    turn_shift(idir, csrc, ctgt, dshift);
  }

  // Source s (level l) reaches target t in direction idir, at the level's
  // scale or, for a finer target, at half of it.
  void hear(int idir, int s, int t, bool half) {
    double dshift[3];
    shift(idir, s, t, dshift);
    int& slot = (half ? half_ : full_)[s - lo_];
    if (slot < 0) slot = nslot_++;
    heard_.insert(s);
    auto [it, fresh] = task_.try_emplace(t, static_cast<int>(sl_.tgt.size()));
    if (fresh) {
      sl_.tgt.push_back(t);
      sl_.finer.push_back(t > hi_);
      for (auto& v : incoming_) v.emplace_back();
    }
    incoming_[idir - 1][it->second].push_back({slot, factors_.id(half ? sl_.scale / 2 : sl_.scale, dshift)});
  }

  const std::size_t wave_budget_;
  const ProductPlan& plan_;
  const ProductInputs& in_;
  const ListIndex& li_;
  const int l_, lo_, hi_;
  SweepLevel sl_;
  FactorCache factors_;
  std::vector<int> full_, half_;  // slot of each source's conversion in the current direction
  int nslot_ = 0;
  std::unordered_set<int> heard_;            // sources that some target hears
  std::unordered_map<int, int> task_;        // target task of each reached cell
  std::vector<std::vector<Shift>> incoming_[ndirs];  // per direction, per target task
  std::vector<std::pair<int, int>> far_;  // (source, target) beyond the plane waves' reach, in the order met
};

}  // namespace

SweepLevel build_sweep_level(int l, double sizel, const ProductPlan& plan, const PlaneWaves& q,
                             std::size_t wave_budget, std::vector<std::pair<int, int>>& far) {
  SweepBuilder b(l, sizel, plan, wave_budget);
  for (int idir = 1; idir <= ndirs; ++idir) b.direction(idir);
  far = b.take_far();
  return b.finish(q);
}

RotationRows::RotationRows(ConstRotTable rotmat, int p) : p_(p) {
  assert(p <= max_order);  // the rows that apply sums into
  std::size_t size = 0;
  for (int d = 2; d <= ndirs; ++d) {
    for (int n = 0; n <= p; ++n) {
      base_.push_back(size);
      size += std::size_t(2 * n + 1) * stride(n);
    }
  }
  fre_.assign(size, 0.0), fim_.assign(size, 0.0), bre_.assign(size, 0.0), bim_.assign(size, 0.0);
  for (int d = 2; d <= ndirs; ++d) {
    for (int n = 0; n <= p; ++n) {
      const std::size_t b = base_[(d - 2) * (p + 1) + n];
      for (int mp = -n; mp <= n; ++mp) {
        for (int m = 0; m <= n; ++m) {
          const std::size_t at = b + std::size_t(mp + n) * stride(n) + m;
          const cplx f = rotmat(mp, m, n, d), k = rotmat(m, mp, n, d);
          fre_[at] = f.real(), fim_[at] = f.imag();
          bre_[at] = k.real(), bim_[at] = k.imag();
        }
      }
    }
  }
}

template <bool add>
void RotationRows::apply(const double* tre, const double* tim, int idir, ConstExpansion x, Expansion out) const {
  // One degree's orders, padded; no degree a run accepts is wider than the
  // largest order's.
  constexpr int widest = stride(max_order);
  static_assert(widest >= max_order + 1);
  double sr[widest], si[widest];
  for (int n = 0; n <= p_; ++n) {
    const int w = stride(n);
    const std::size_t b = base_[(idir - 2) * (p_ + 1) + n];
    for (int m = 0; m < w; ++m) sr[m] = 0.0, si[m] = 0.0;
    for (int mp = -n; mp <= n; ++mp) {
      const cplx v = x.get(n, mp);
      const double vr = v.real(), vi = v.imag();
      const double* __restrict ar = tre + b + std::size_t(mp + n) * w;
      const double* __restrict ai = tim + b + std::size_t(mp + n) * w;
      // (ar + i ai)(vr + i vi) as the complex product forms it
      for (int m = 0; m < w; ++m) {
        sr[m] += ar[m] * vr - ai[m] * vi;
        si[m] += ar[m] * vi + ai[m] * vr;
      }
    }
    for (int m = 0; m <= n; ++m) {
      if (add) {
        out(n, m) += cplx(sr[m], si[m]);
      } else {
        out(n, m) = cplx(sr[m], si[m]);
      }
    }
  }
}

void RotationRows::forward(int idir, ConstExpansion m, Expansion rot) const {
  apply<false>(fre_.data(), fim_.data(), idir, m, rot);
}

void RotationRows::back_add(int idir, ConstExpansion x, Expansion local) const {
  apply<true>(bre_.data(), bim_.data(), idir, x, local);
}

void RotationRows::back(int idir, ConstExpansion x, Expansion out) const {
  apply<false>(bre_.data(), bim_.data(), idir, x, out);
}

int SweepLevel::nwave() const {
  int most = 0;
  for (int g = 0; g < ngroup(); ++g) {
    const int last = group[g + 1] - 1;
    most = std::max(most, slot0[last] + nslot[last]);
  }
  return most;
}

SweepScratch::SweepScratch(const PlaneWaves& q, int p) : conv(q), rot(Expansion::size(p)), acc(q.nsample) {}

void convert_source(const SweepLevel& sl, int g, int i, const ProductInputs& in, const PlaneWaves& q,
                    const RotationRows& rot, ConstExpansionSet mpole, cplx* waves, SweepScratch& sc) {
  const int s = sl.src[i];
  for (int d = sl.group[g]; d < sl.group[g + 1]; ++d) {
    const int full = sl.full[d][i], half = sl.half[d][i];
    if (full < 0 && half < 0) continue;
    // The moments in the direction's frame: themselves for +z.
    ConstExpansion m = mpole(s);
    if (d > 0) {
      const Expansion turned{sc.rot.data(), in.p};
      rot.forward(d + 1, m, turned);
      m = turned;
    }
    if (full >= 0) {
      m2x_packed(q, sl.scale, m, waves + std::size_t(sl.slot0[d] + full) * q.nsample, sc.conv);
    }
    if (half >= 0) {
      m2x_packed(q, sl.scale / 2, m, waves + std::size_t(sl.slot0[d] + half) * q.nsample, sc.conv);
    }
  }
}

void serve_target(const SweepLevel& sl, int g, int i, const ProductInputs& in, const PlaneWaves& q,
                  const RotationRows& rot, ExpansionSet local, const cplx* waves, SweepScratch& sc) {
  const int c = sl.tgt[i], p = in.p;
  const double scale = sl.finer[i] ? sl.scale / 2 : sl.scale;
  const Expansion loc = local(c);
  const Expansion rotexp{sc.rot.data(), p};
  cplx* acc = sc.acc.data();
  for (int d = sl.group[g]; d < sl.group[g + 1]; ++d) {
    const int b = sl.start[d][i], e = sl.start[d][i + 1];
    if (b == e) continue;
    std::fill_n(acc, q.nsample, cplx(0));
    for (int k = b; k < e; ++k) {
      const Shift& sh = sl.in[d][k];
      XSHIFT(q.nsample, waves + std::size_t(sl.slot0[d] + sh.slot) * q.nsample,
             sl.factors.data() + std::size_t(sh.factor) * q.nsample, acc);
    }
    if (d == 0) {
      x2l_packed(q, scale, acc, loc, true, sc.conv);
      continue;
    }
    x2l_packed(q, scale, acc, rotexp, false, sc.conv);
    rot.back_add(d + 1, rotexp, loc);
  }
}

}  // namespace tarnwick
