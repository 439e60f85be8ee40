#include "fmm/farpairs.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <span>
#include <unordered_map>

#include "common/constants.hpp"
#include "fmm/sweep.hpp"

namespace tarnwick {

namespace {

// How far ahead and aside each quadrature holds.  The offsets of a level of
// octants (at most 3 scales ahead and 3 aside on each axis) set the accuracy
// a quadrature is relied on for: the largest 1/r error between the points of
// two unit cubes at those offsets, 4.0e-2, 5.0e-4 and 8.2e-7 for 8, 17 and 26
// nodes, all met two scales ahead.  Beyond them, row h of a table
// holds the largest squared sideways offset a^2 + b^2 at which the error
// stays within that accuracy for cubes h scales ahead (h = 2, 3, ...); ahead
// of its last row no offset does.  Measured by bench/planewave_range_tool
// for integer offsets; between two rows both must admit an offset.
constexpr int reach8[] = {16, 33, 39, 39, 39, 39};
constexpr int reach17[] = {24, 31, 39, 33, 33, 17};
constexpr int reach26[] = {24, 28, 31, 24, 12};

// Squared sideways reach at h scales ahead, -1 beyond the table.
int reach(int nout, int h) {
  const std::span<const int> r = nout == 8 ? std::span<const int>(reach8)
                                 : nout == 17 ? std::span<const int>(reach17)
                                              : std::span<const int>(reach26);
  return h >= 2 && h < 2 + static_cast<int>(r.size()) ? r[h - 2] : -1;
}

}  // namespace

bool plane_waves_hold(int nout, double scale, const double* dshift) {
  // Lattice offsets come out within rounding of whole scales.
  constexpr double tol = 1e-6;
  const double a = std::fabs(dshift[0]) / scale, b = std::fabs(dshift[1]) / scale, c = dshift[2] / scale;
  if (c <= 3 + tol && a <= 3 + tol && b <= 3 + tol) return true;
  const int lo = static_cast<int>(std::floor(c + tol)), hi = static_cast<int>(std::ceil(c - tol));
  const int r = std::min(reach(nout, lo), reach(nout, hi));
  return r >= 0 && a * a + b * b <= r + tol;
}

AxisTurn::AxisTurn(ConstRotTable rotmat, int p) : p_(p) {
  std::size_t size = 0;
  for (int n = 0; n <= p; ++n) {
    base_.push_back(size);
    size += std::size_t(n + 1) * stride(n);
  }
  fa_.assign(size, 0.0), fb_.assign(size, 0.0), ba_.assign(size, 0.0), bb_.assign(size, 0.0);
  constexpr int k = 5;
  for (int n = 0; n <= p; ++n) {
    for (int mp = 0; mp <= n; ++mp) {
      const double s = sign_pow(mp);
      for (int m = 0; m <= n; ++m) {
        const std::size_t at = base_[n] + std::size_t(mp) * stride(n) + m;
        assert(rotmat(mp, m, n, k).imag() == 0 && rotmat(m, mp, n, k).imag() == 0);
        const double f = rotmat(mp, m, n, k).real(), fneg = rotmat(-mp, m, n, k).real();
        const double b = rotmat(m, mp, n, k).real(), bneg = rotmat(m, -mp, n, k).real();
        fa_[at] = mp == 0 ? f : f + s * fneg;
        fb_[at] = mp == 0 ? f : f - s * fneg;
        ba_[at] = mp == 0 ? b : b + s * bneg;
        bb_[at] = mp == 0 ? b : b - s * bneg;
      }
    }
  }
}

void AxisTurn::apply(const double* ta, const double* tb, ConstExpansion x, Expansion out) const {
  constexpr int widest = stride(max_order);
  static_assert(widest >= max_order + 1);
  assert(p_ <= max_order);
  double sr[widest], si[widest];  // one degree's orders, padded
  for (int n = 0; n <= p_; ++n) {
    const int w = stride(n);
    for (int m = 0; m < w; ++m) sr[m] = 0.0, si[m] = 0.0;
    for (int mp = 0; mp <= n; ++mp) {
      const double u = x(n, mp).real(), v = x(n, mp).imag();
      const double* __restrict a = ta + base_[n] + std::size_t(mp) * w;
      const double* __restrict b = tb + base_[n] + std::size_t(mp) * w;
      for (int m = 0; m < w; ++m) {
        sr[m] += a[m] * u;
        si[m] += b[m] * v;
      }
    }
    for (int m = 0; m <= n; ++m) out(n, m) = cplx(sr[m], si[m]);
  }
}

void AxisTurn::forward(ConstExpansion x, Expansion out) const { apply(fa_.data(), fb_.data(), x, out); }
void AxisTurn::back(ConstExpansion x, Expansion out) const { apply(ba_.data(), bb_.data(), x, out); }

LineTurn line_turn(const double* v, int p) {
  LineTurn t;
  double x = v[0], y = v[1];
  const double z = v[2];
  t.planar = z == 0;
  if (!t.planar) {
    // Lay the offset into the xz plane (azimuth chi), then the quarter turn
    // (x, y, z) -> (x, -z, y) lays it into the xy plane.
    const double chi = std::atan2(y, x);
    t.twist[1].resize(p + 1);
    for (int m = 0; m <= p; ++m) t.twist[1][m] = cplx(std::cos(m * chi), -std::sin(m * chi));
    x = std::sqrt(x * x + y * y);
    y = -z;
  }
  const double phi = std::atan2(y, x);
  t.twist[0].resize(p + 1);
  for (int m = 0; m <= p; ++m) t.twist[0][m] = cplx(std::cos(m * phi), -std::sin(m * phi));
  // N!/r^(N+1) by its recurrence: no factorial overflows before the value does.
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + z * z);
  assert(r > 0);
  t.axial.resize(2 * p + 1);
  t.axial[0] = 1 / r;
  for (int n = 1; n <= 2 * p; ++n) t.axial[n] = t.axial[n - 1] * n / r;
  return t;
}

LineScratch::LineScratch(int p)
    : a(Expansion::size(p)), b(a.size()), acc(a.size()), xr(p + 1), xi(p + 1), ar(p + 1), ai(p + 1) {}

namespace {

// x(n, m) *= tw[m] for every stored coefficient: a turn about z.
void twist(const std::vector<cplx>& tw, ConstExpansion x, Expansion out) {
  for (int n = 0; n <= x.p; ++n) {
    for (int m = 0; m <= n; ++m) out(n, m) = tw[m] * x(n, m);
  }
}

// local(n, m) += tw[m] x(n, m): the last turn about z, added.
void add_twisted(const std::vector<cplx>& tw, ConstExpansion x, Expansion local) {
  for (int n = 0; n <= x.p; ++n) {
    for (int m = 0; m <= n; ++m) local(n, m) += tw[m] * x(n, m);
  }
}

// The translation along +z by r: L(n, m) = (-1)^n sum over n' of
// S(n + n', 0) M(n', -m), S(N, 0) = axial[N]; with M(n', -m) =
// (-1)^m conj(M(n', m)) only the orders m <= n' take part.  Per order the
// sums are a Hankel product, formed with the degrees n innermost where they
// vectorise, each sum still in ascending n'.
void translate_axial(const std::vector<double>& axial, ConstExpansion mp, Expansion loc, LineScratch& sc) {
  const int p = mp.p;
  double* __restrict xr = sc.xr.data();
  double* __restrict xi = sc.xi.data();
  double* __restrict ar = sc.ar.data();
  double* __restrict ai = sc.ai.data();
  for (int m = 0; m <= p; ++m) {
    const int len = p - m + 1;  // degrees m..p
    for (int k = 0; k < len; ++k) {
      const cplx v = mp(m + k, m);
      xr[k] = v.real(), xi[k] = -v.imag();
      ar[k] = 0, ai[k] = 0;
    }
    for (int j = 0; j < len; ++j) {
      const double* __restrict c = axial.data() + 2 * m + j;  // S(n + n') at c[n - m] for n' = m + j
      const double vr = xr[j], vi = xi[j];
      for (int k = 0; k < len; ++k) {
        ar[k] += c[k] * vr;
        ai[k] += c[k] * vi;
      }
    }
    for (int k = 0; k < len; ++k) {
      const double sg = sign_pow(k);  // (-1)^(n + m), n = m + k
      loc(m + k, m) = cplx(sg * ar[k], sg * ai[k]);
    }
  }
}

}  // namespace

void translate_along(const LineTurn& t, const RotationRows& rot, const AxisTurn& axis, ConstExpansion mpole,
                     Expansion local, LineScratch& sc) {
  const int p = mpole.p;
  const Expansion a{sc.a.data(), p}, b{sc.b.data(), p};
  ConstExpansion x = mpole;
  if (!t.planar) {
    twist(t.twist[1], x, a);
    rot.forward(3, a, b);
    x = b;
  }
  twist(t.twist[0], x, a);
  axis.forward(a, b);
  translate_axial(t.axial, b, a, sc);
  axis.back(a, b);
  if (!t.planar) {
    twist(t.twist[0], b, a);
    rot.back(3, a, b);
    add_twisted(t.twist[1], b, local);
  } else {
    add_twisted(t.twist[0], b, local);
  }
}

FarLevel build_far_level(const std::vector<std::pair<int, int>>& pairs, Mat<const double> ccent, double scale, int p) {
  FarLevel fl;
  if (pairs.empty()) return fl;
  auto offset = [&](const std::pair<int, int>& pr, double* v) {
    for (int i = 0; i < 3; ++i) v[i] = ccent(i + 1, pr.second) - ccent(i + 1, pr.first);
  };
  // The frame: the first quarter turn that lays every offset into the xy
  // plane, or the cells' own.
  bool zero[3] = {true, true, true};
  for (const auto& pr : pairs) {
    double v[3];
    offset(pr, v);
    for (int i = 0; i < 3; ++i) zero[i] = zero[i] && v[i] == 0;
  }
  fl.frame = zero[2] ? 1 : zero[1] ? 3 : zero[0] ? 5 : 1;

  for (const auto& pr : pairs) fl.src.push_back(pr.first);
  std::sort(fl.src.begin(), fl.src.end());
  fl.src.erase(std::unique(fl.src.begin(), fl.src.end()), fl.src.end());

  std::vector<std::pair<int, int>> byt(pairs);  // (target, source) in the order met
  for (auto& pr : byt) std::swap(pr.first, pr.second);
  std::stable_sort(byt.begin(), byt.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::unordered_map<ShiftKey, int, ShiftKeyHash> lines;
  fl.start.push_back(0);
  for (const auto& [t, s] : byt) {
    if (fl.tgt.empty() || fl.tgt.back() != t) {
      if (!fl.tgt.empty()) fl.start.push_back(static_cast<int>(fl.pair.size()));
      fl.tgt.push_back(t);
    }
    double v[3], w[3];
    offset({s, t}, v);
    switch (fl.frame) {
      case 3: w[0] = v[0], w[1] = -v[2], w[2] = v[1]; break;
      case 5: w[0] = -v[2], w[1] = v[1], w[2] = v[0]; break;
      default: w[0] = v[0], w[1] = v[1], w[2] = v[2]; break;
    }
    const auto [it, fresh] = lines.try_emplace(shift_key(scale, w), static_cast<int>(fl.line.size()));
    if (fresh) fl.line.push_back(line_turn(w, p));
    const int si = static_cast<int>(std::lower_bound(fl.src.begin(), fl.src.end(), s) - fl.src.begin());
    fl.pair.push_back({si, it->second});
  }
  fl.start.push_back(static_cast<int>(fl.pair.size()));
  return fl;
}

void far_source(const FarLevel& fl, int i, const RotationRows& rot, ConstExpansionSet mpole, ExpansionSet store) {
  if (fl.frame != 1) rot.forward(fl.frame, mpole(fl.src[i]), store(i + 1));
}

void far_target(const FarLevel& fl, int i, const RotationRows& rot, const AxisTurn& axis, ConstExpansionSet mpole,
                ConstExpansionSet store, ExpansionSet local, LineScratch& sc) {
  const int p = mpole.p;
  const Expansion loc = local(fl.tgt[i]);
  const Expansion acc = fl.frame == 1 ? loc : Expansion{sc.acc.data(), p};
  if (fl.frame != 1) std::fill(sc.acc.begin(), sc.acc.end(), cplx(0));
  for (int k = fl.start[i]; k < fl.start[i + 1]; ++k) {
    const FarLevel::Pair& pr = fl.pair[k];
    const ConstExpansion m = fl.frame == 1 ? mpole(fl.src[pr.src]) : store(pr.src + 1);
    translate_along(fl.line[pr.line], rot, axis, m, acc, sc);
  }
  if (fl.frame != 1) rot.back_add(fl.frame, acc, loc);
}

}  // namespace tarnwick
