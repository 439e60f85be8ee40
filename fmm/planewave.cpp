#include "fmm/planewave.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "common/runio.hpp"

// The conversions' inner loops are compiled for wider vector units too and
// picked when the processor has them; without fused multiply-add they give
// the same bits as the baseline build.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define PW_KERNEL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PW_KERNEL_CLONES
#endif

namespace tarnwick {
namespace {

// One quadrature node: decay rlam (dimensionless, divided by the length
// scale when used), weight wlam, and the number of equally spaced angles.
struct Node {
  double rlam;
  double wlam;
  int nang;
};

// Generalised Gaussian rules for the decay integral int_0^inf e^{-lambda z}
// d lambda = 1/z on 1 <= z <= 4, paired with trapezoidal rules in the angle.
// The digits are the rules' own: each literal rounds to the exact double.
constexpr std::array<Node, 8> nodes8{{
    {0.10934746769000449, 0.27107502662773547, 4},
    {0.5176974101534122, 0.52769158843946418, 8},
    {1.1330659161119163, 0.69151504413879483, 16},
    {1.8813501511074042, 0.79834400406452044, 16},
    {2.7178540960120539, 0.87164160121353973, 24},
    {3.616502749074491, 0.92643839116924143, 24},
    {4.5627105330382127, 0.97294622259483077, 8},
    {5.5490088534852831, 1.0241386584468555, 4},
}};

constexpr std::array<Node, 17> nodes17{{
    {0.055990025317491039, 0.14239483712193726, 8},
    {0.28485138101968033, 0.31017671029270805, 8},
    {0.66535367065853057, 0.44557516683708542, 16},
    {1.1666790480529627, 0.55303383994158717, 16},
    {1.7644302741343081, 0.63944903363522654, 24},
    {2.4402983223638, 0.70997911214019127, 32},
    {3.1803218099151462, 0.76828253949732217, 32},
    {3.9737171577719277, 0.81713201141707437, 32},
    {4.8121679941063382, 0.85872191623337057, 48},
    {5.6893231451148747, 0.89480789582390419, 48},
    {6.600404794443774, 0.9268018941731726, 48},
    {7.5419049746991051, 0.95586282708095549, 48},
    {8.5113656929809931, 0.98299145008229538, 48},
    {9.5072324275912781, 1.0091339538570301, 48},
    {10.528748096509672, 1.0353177460050846, 48},
    {11.575870196028841, 1.0631842791396344, 8},
    {12.650781639685203, 1.1023210952108835, 4},
}};

constexpr std::array<Node, 26> nodes26{{
    {0.037057019538159493, 0.094733963379001085, 8}, {0.19219683859954906, 0.21384206006426126, 16},
    {0.46045971214896902, 0.32031528543989479, 16},  {0.82805130101422142, 0.41254929390710238, 16},
    {1.2812122994478714, 0.49176691815620643, 24},   {1.8079201927629729, 0.55998309037173655, 32},
    {2.3981472807433311, 0.61909314036708052, 32},   {3.0435901230658176, 0.67064351982741111, 32},
    {3.7373274292409602, 0.71586567032066062, 48},   {4.4735476894021158, 0.75576118553096372, 48},
    {5.2473551816946653, 0.79116885492294942, 48},   {6.0546294862094365, 0.82280556212477185, 64},
    {6.8919164879597208, 0.85129012269432991, 64},   {7.7563386070883817, 0.87715909928110047, 64},
    {8.6455191519599417, 0.90087981520398464, 64},   {9.5575192961392403, 0.92286282936149244, 72},
    {10.490787606167046, 0.94347471535979188, 72},   {11.444122623412685, 0.96305166489155958, 80},
    {12.416649553950448, 0.98191478773736651, 80},   {13.407813117883242, 1.0003889128129098, 88},
    {14.417390388944725, 1.0188284918868633, 88},    {15.445530168678836, 1.0376578150755358, 88},
    {16.492828612411703, 1.0574411346568342, 88},    {17.560456489260993, 1.0790382469712219, 72},
    {18.650464841062735, 1.1043433786820813, 32},    {19.768476866194163, 1.1448816650689648, 4},
}};

template <std::size_t N>
constexpr int total_samples(const std::array<Node, N>& t) {
  int s = 0;
  for (const Node& q : t) s += q.nang;
  return s;
}
template <std::size_t N>
constexpr int widest(const std::array<Node, N>& t) {
  int w = 0;
  for (const Node& q : t) w = std::max(w, q.nang);
  return w;
}
// The sample counts fix the cost of every conversion and the widths fix the
// leading dimension of every plane-wave array the downward pass allocates.
static_assert(total_samples(nodes8) == 104 && widest(nodes8) == 24);
static_assert(total_samples(nodes17) == 516 && widest(nodes17) == 48);
static_assert(total_samples(nodes26) == 1340 && widest(nodes26) == 88);

// X2L's kernel takes the orders 0..p eight at a time, so its rows are padded
// to whole blocks; it is compiled for every padded count up to the largest
// order's.
constexpr int order_block = 8;
constexpr int padded_orders(int p) { return (p + 1 + order_block - 1) / order_block * order_block; }

// (-i)^m for any integer m, exactly.
cplx minus_i_pow(int m) {
  switch (((m % 4) + 4) % 4) {
    case 0:
      return {1, 0};
    case 1:
      return {0, -1};
    case 2:
      return {-1, 0};
    default:
      return {0, 1};
  }
}

// x^n by binary powering (n >= 0).
double ipow(double x, int n) {
  double y = (n & 1) ? x : 1.0;
  while (n >>= 1) {
    x *= x;
    if (n & 1) y *= x;
  }
  return y;
}

// cos(m alpha_j) and sin(m alpha_j) for alpha_j = (j 2pi)/nang, j = 1..nang,
// into c[0..nang-1], s[0..nang-1].
void angle_row(int nang, int m, double* c, double* s) {
  for (int j = 1; j <= nang; ++j) {
    const double alpha = sample_angle(j, nang);
    c[j - 1] = std::cos(m * alpha);
    s[j - 1] = std::sin(m * alpha);
  }
}

}  // namespace

// Nodes that share an angle count share their angles: the 26-node rule has
// 1340 samples but only 436 distinct angles.  set_of[k-1] is the index of
// node k's angle count in `counts`, start[i] where that count's angles begin
// in a row of `width` entries.
struct AngleSets {
  std::vector<int> counts, start, set_of;
  int width = 0;
};

static AngleSets angle_sets(Vec<int> nang, int nout) {
  AngleSets a;
  a.set_of.resize(nout);
  for (int k = 1; k <= nout; ++k) {
    const int n = std::max(nang(k), 0);
    const auto it = std::find(a.counts.begin(), a.counts.end(), n);
    if (it == a.counts.end()) {
      a.set_of[k - 1] = static_cast<int>(a.counts.size());
      a.counts.push_back(n);
      a.start.push_back(a.width);
      a.width += n;
    } else {
      a.set_of[k - 1] = static_cast<int>(it - a.counts.begin());
    }
  }
  return a;
}

// cos(m alpha_j) and sin(m alpha_j) of every distinct angle count for the
// orders m = 0..p, row m at [m * width + start[i]] (c, s: the samples of one
// order side by side, for M2X) and again sample by sample, the orders
// 0..p of sample j at [(start[i] + j) * pm] (ct, st, rows padded to pm, for
// X2L).  The conversions run a dozen times per cell and level in every
// product, and these rows are the same in every call, so they are formed
// once per quadrature and order and kept with it.
struct AngleTable {
  AngleSets sets;
  int pm = 0;
  std::vector<double> c, s, ct, st;
};

static std::unique_ptr<AngleTable> angle_table(Vec<int> nang, int nout, int p) {
  auto t = std::make_unique<AngleTable>();
  t->sets = angle_sets(nang, nout);
  const int width = t->sets.width;
  // Eight entries behind the last row, read (and dropped) by M2X's last lanes.
  t->c.assign(std::size_t(width) * (p + 1) + 8, 0.0);
  t->s.assign(t->c.size(), 0.0);
  for (std::size_t i = 0; i < t->sets.counts.size(); ++i) {
    for (int m = 0; m <= p; ++m) {
      const std::size_t at = std::size_t(m) * width + t->sets.start[i];
      angle_row(t->sets.counts[i], m, t->c.data() + at, t->s.data() + at);
    }
  }
  t->pm = padded_orders(p);
  t->ct.assign(std::size_t(width) * t->pm, 0.0);
  t->st.assign(t->ct.size(), 0.0);
  for (int j = 0; j < width; ++j) {
    for (int m = 0; m <= p; ++m) {
      t->ct[std::size_t(j) * t->pm + m] = t->c[std::size_t(m) * width + j];
      t->st[std::size_t(j) * t->pm + m] = t->s[std::size_t(m) * width + j];
    }
  }
  return t;
}

void VWTS(Vec<double> rlam, Vec<double> wlam, Vec<int> nang, int nout) {
  auto copy = [&](const auto& table) {
    assert(rlam.n >= nout && wlam.n >= nout && nang.n >= nout);
    for (int k = 1; k <= nout; ++k) {
      rlam(k) = table[k - 1].rlam;
      wlam(k) = table[k - 1].wlam;
      nang(k) = table[k - 1].nang;
    }
  };
  switch (nout) {
    case 8:
      copy(nodes8);
      break;
    case 17:
      copy(nodes17);
      break;
    case 26:
      copy(nodes26);
      break;
    default:
      stop("n out of bounds in vwts()");
  }
}


PlaneWaves::PlaneWaves(int nout_, int p_) : nout(nout_), p(p_), rlam(std::max(nout_, 0)), wlam(rlam.size()) {
  nang.assign(rlam.size(), 0);
  VWTS(Vec<double>{rlam.data(), nout}, Vec<double>{wlam.data(), nout}, Vec<int>{nang.data(), nout}, nout);
  off.resize(nout + 1);
  for (int k = 1; k <= nout; ++k) {
    off[k] = off[k - 1] + std::max(nang[k - 1], 0);
    nthmax = std::max(nthmax, nang[k - 1]);
  }
  nsample = off[nout];
  angles = angle_table(Vec<int>{nang.data(), nout}, nout, p);
}

PlaneWaves::~PlaneWaves() = default;
PlaneWaves::PlaneWaves(PlaneWaves&&) noexcept = default;

ConversionScratch::ConversionScratch(const PlaneWaves& q)
    : fbr(std::size_t(q.nout) * (2 * q.p + 1)),
      fbi(fbr.size()),
      f(q.p + 1),
      are(std::max(q.nthmax, padded_orders(q.p))),  // also the orders of X2L
      aim(are.size()),
      gre(std::size_t(q.nout) * (q.p + 1)),
      gim(gre.size()),
      pw(gre.size()) {}

// The sums over the orders run per sample in ascending order, in separate
// multiply and add steps (no fused multiply-add), so every clone of this
// kernel gives the same bits; the wider ones only do more samples at once.
PW_KERNEL_CLONES
static void m2x_angular(int n, int p, const double* br, const double* bi, const double* c, const double* s,
                        std::size_t width, double* __restrict are, double* __restrict aim) {
  // Eight samples at a time, their sums held while the orders run, so that
  // they are not stored and loaded again per order.  (A node's sample count
  // is a multiple of four; the lanes behind it read the tables' padding and
  // are dropped.)
  for (int j0 = 0; j0 < n; j0 += 8) {
    double ar[8] = {}, ai[8] = {};
    for (int m = -p; m <= p; ++m) {
      const double a = br[m], b = bi[m];
      const int am = m < 0 ? -m : m;
      const double sg = m < 0 ? -1.0 : 1.0;  // sin(m alpha) = sg * sin(|m| alpha)
      const double* __restrict cm = c + std::size_t(am) * width + j0;
      const double* __restrict sm = s + std::size_t(am) * width + j0;
      // (a + i b)(cos - i sin), accumulated over the orders in ascending order
      for (int l = 0; l < 8; ++l) {
        const double sj = sg * sm[l];
        ar[l] += a * cm[l] + b * sj;
        ai[l] += b * cm[l] - a * sj;
      }
    }
    const int w = std::min(8, n - j0);
    for (int l = 0; l < w; ++l) are[j0 + l] = ar[l], aim[j0 + l] = ai[l];
  }
}

// G(m) = sum over the samples j of x_j (-i)^m (cos m alpha_j - i sin m alpha_j)
// for m = 0..PM-1 (PM the orders padded to eight), into are/aim[m].
// Multiplying by (-i)^m turns a sample by a quarter m times: the turned
// sample (br, bi) is one of (xr, xi), (xi, -xr), (-xr, -xi), (-xi, xr) by
// m mod 4, so for four consecutive orders it is the same four pairs
// whatever the sample.  Each G(m) takes its terms in ascending j, (br c +
// bi s) and (bi c - br s) as a one-order loop forms them; the orders run
// innermost, where they vectorise, and with PM fixed the sums stay in
// registers.
template <int PM>
PW_KERNEL_CLONES static void x2l_angular_fixed(int n, const cplx* xk, const double* ct, const double* st, double* are,
                                               double* aim) {
  static_assert(PM % 8 == 0);  // whole blocks of eight orders: two cycles of the turned samples
  double ar[PM] = {}, ai[PM] = {};
  for (int j = 0; j < n; ++j) {
    const double xr = xk[j].real(), xi = xk[j].imag();
    const double br[8] = {xr, xi, -xr, -xi, xr, xi, -xr, -xi};
    const double bi[8] = {xi, -xr, -xi, xr, xi, -xr, -xi, xr};
    const double* __restrict c = ct + std::size_t(j) * PM;
    const double* __restrict s = st + std::size_t(j) * PM;
    for (int m0 = 0; m0 < PM; m0 += 8) {
      for (int l = 0; l < 8; ++l) {
        ar[m0 + l] += br[l] * c[m0 + l] + bi[l] * s[m0 + l];
        ai[m0 + l] += bi[l] * c[m0 + l] - br[l] * s[m0 + l];
      }
    }
  }
  for (int m = 0; m < PM; ++m) are[m] = ar[m], aim[m] = ai[m];
}

template <int... K>
static void x2l_angular_dispatch(std::integer_sequence<int, K...>, int n, int pm, const cplx* xk, const double* ct,
                                 const double* st, double* are, double* aim) {
  constexpr int b = order_block;
  ((pm == b * (K + 1) ? x2l_angular_fixed<b * (K + 1)>(n, xk, ct, st, are, aim) : void()), ...);
}

// X2L's sums over the samples for the padded order count pm, one of
// padded_orders(1 .. max_order).
static void x2l_angular(int n, int pm, const cplx* xk, const double* ct, const double* st, double* are, double* aim) {
  constexpr int most = padded_orders(max_order);
  assert(pm % order_block == 0 && pm >= order_block && pm <= most);
  x2l_angular_dispatch(std::make_integer_sequence<int, most / order_block>{}, n, pm, xk, ct, st, are, aim);
}

void m2x_packed(const PlaneWaves& q, double scale, ConstExpansion mpole, cplx* xs, ConversionScratch& sc) {
  const int p = q.p, nout = q.nout;
  assert(mpole.p >= p);
  const int w = 2 * p + 1;  // orders -p..p at offset m + p

  // F(k, m) B(m) for every node and order, B(m) = (-i)^m.  The degree sums
  // run over m >= 0 only: with t real, F(k,-m) = (-1)^m conj(F(k,m)) term by
  // term, so reading the negative orders through the conjugation rule gives
  // the same sums bit for bit.
  cplx* f = sc.f.data();
  for (int k = 1; k <= nout; ++k) {
    const double t = q.rlam[k - 1] / scale;
    std::fill_n(f, p + 1, cplx(0));
    double tn = 1;  // t^n
    for (int n = 0; n <= p; ++n) {
      for (int m = 0; m <= n; ++m) f[m] += tn * mpole(n, m);
      tn *= t;
    }
    double* br = &sc.fbr[std::size_t(k - 1) * w + p];
    double* bi = &sc.fbi[std::size_t(k - 1) * w + p];
    for (int m = 0; m <= p; ++m) {
      const cplx pos = f[m] * minus_i_pow(m);
      const cplx neg = double(sign_pow(m)) * std::conj(f[m]) * minus_i_pow(-m);
      br[m] = pos.real(), bi[m] = pos.imag();
      br[-m] = neg.real(), bi[-m] = neg.imag();
    }
  }

  // Angles of order 0..p for each distinct angle count; the negative orders
  // follow from cos being even and sin odd.
  const AngleTable& table = *q.angles;
  const AngleSets& sets = table.sets;
  for (int k = 1; k <= nout; ++k) {
    const int n = q.nang[k - 1];
    if (n < 1) continue;
    const double wk = (q.wlam[k - 1] / n) / scale;
    const std::size_t at = sets.start[sets.set_of[k - 1]];
    m2x_angular(n, p, sc.fbr.data() + std::size_t(k - 1) * w + p, sc.fbi.data() + std::size_t(k - 1) * w + p,
                table.c.data() + at, table.s.data() + at, sets.width, sc.are.data(), sc.aim.data());
    cplx* xk = xs + q.off[k - 1];
    for (int j = 0; j < n; ++j) xk[j] = cplx(wk * sc.are[j], wk * sc.aim[j]);
  }
}

void x2l_packed(const PlaneWaves& q, double scale, const cplx* xs, Expansion local, bool add, ConversionScratch& sc) {
  const int p = q.p, nout = q.nout;
  assert(local.p >= p);
  const AngleTable& table = *q.angles;
  const AngleSets& sets = table.sets;
  // G(k, m) at gre/gim[m*nout + k-1].
  double* gre = sc.gre.data();
  double* gim = sc.gim.data();
  for (int k = 1; k <= nout; ++k) {
    const std::size_t row = std::size_t(sets.start[sets.set_of[k - 1]]) * table.pm;
    x2l_angular(q.nang[k - 1], table.pm, xs + q.off[k - 1], table.ct.data() + row, table.st.data() + row,
                sc.are.data(), sc.aim.data());
    for (int m = 0; m <= p; ++m) {
      gre[std::size_t(m) * nout + (k - 1)] = sc.are[m];
      gim[std::size_t(m) * nout + (k - 1)] = sc.aim[m];
    }
  }

  // Degree powers of each node's decay factor.
  double* pw = sc.pw.data();
  for (int k = 1; k <= nout; ++k) {
    const double f = q.rlam[k - 1] / (-scale);
    for (int n = 0; n <= p; ++n) pw[std::size_t(n) * nout + (k - 1)] = ipow(f, n);
  }
  for (int n = 0; n <= p; ++n) {
    const double* pn = &pw[std::size_t(n) * nout];
    for (int m = 0; m <= n; ++m) {
      const double* gr = &gre[std::size_t(m) * nout];
      const double* gi = &gim[std::size_t(m) * nout];
      double sr = 0, si = 0;
      for (int k = 0; k < nout; ++k) {
        sr += gr[k] * pn[k];
        si += gi[k] * pn[k];
      }
      if (add) {
        local(n, m) += cplx(sr, si);
      } else {
        local(n, m) = cplx(sr, si);
      }
    }
  }
}

namespace {

// The quadrature and the caller's array layout (nthmax rows per node) of the
// public conversions, checked against the tables.
struct Unpacked {
  PlaneWaves q;
  Unpacked(Vec<double> rlam, Vec<int> nang, int nout, int p, Mat<cplx> xexp, int nthmax) : q(nout, p) {
    assert(rlam.n >= nout && nang.n >= nout && xexp.ld == nthmax && xexp.ncol >= nout);
    for (int k = 1; k <= nout; ++k) {
      assert(q.rlam[k - 1] == rlam(k) && q.nang[k - 1] == nang(k));
      (void)rlam, (void)nang;
    }
    (void)xexp, (void)nthmax;
  }
};

void x2l_unpacked(double scale, Vec<double> rlam, Vec<int> nang, int nout, Expansion local, Mat<cplx> xexp, int p,
                  int nthmax, bool add) {
  const Unpacked u(rlam, nang, nout, p, xexp, nthmax);
  std::vector<cplx> xs(u.q.nsample);
  for (int k = 1; k <= nout; ++k) std::copy_n(&xexp(1, k), u.q.nang[k - 1], xs.data() + u.q.off[k - 1]);
  ConversionScratch sc(u.q);
  x2l_packed(u.q, scale, xs.data(), local, add, sc);
}

}  // namespace

void M2X(double scale, Vec<double> wlam, Vec<double> rlam, Vec<int> nang, int nout, Expansion mpole,
         Mat<cplx> xexp, int p, int nthmax) {
  const Unpacked u(rlam, nang, nout, p, xexp, nthmax);
  assert(wlam.n >= nout);
  (void)wlam;
  std::vector<cplx> xs(u.q.nsample);
  ConversionScratch sc(u.q);
  m2x_packed(u.q, scale, mpole, xs.data(), sc);
  for (int k = 1; k <= nout; ++k) std::copy_n(xs.data() + u.q.off[k - 1], u.q.nang[k - 1], &xexp(1, k));
}

void X2L(double scale, Vec<double> rlam, Vec<int> nang, int nout, Expansion local, Mat<cplx> xexp,
         int p, int nthmax) {
  x2l_unpacked(scale, rlam, nang, nout, local, xexp, p, nthmax, false);
}

void X2LZ(double scale, Vec<double> rlam, Vec<int> nang, int nout, Expansion local, Mat<cplx> xexp,
          int p, int nthmax) {
  x2l_unpacked(scale, rlam, nang, nout, local, xexp, p, nthmax, true);
}

}  // namespace tarnwick
