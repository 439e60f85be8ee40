#include "fmm/planewave.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "common/runio.hpp"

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

// The same value of 2 pi in every angle, so that the angles of M2X, X2L and
// the diagonal shift agree to the last bit.
constexpr double twopi = 6.283185307179586;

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
    const double alpha = (j * twopi) / nang;
    c[j - 1] = std::cos(m * alpha);
    s[j - 1] = std::sin(m * alpha);
  }
}

// Nodes that share an angle count share their angles: the 26-node rule has
// 1340 samples but only 436 distinct angles.  set_of[k-1] is the index of
// node k's angle count in `counts`, start[i] where that count's angles begin
// in a row of `width` entries.
struct AngleSets {
  std::vector<int> counts, start, set_of;
  int width = 0;
};

AngleSets angle_sets(Vec<int> nang, int nout) {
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
// orders m = 0..p, row m at [m * width + start[i]].  The conversions run a
// dozen times per cell and level in every product, and these rows are the
// same in every call, so they are formed once per quadrature and order and
// kept for the run (with the same expressions, so the values are the same
// bits as when formed afresh).
struct AngleTable {
  std::vector<int> nang;  // the quadrature's angle counts, the key with p
  int p = -1;
  AngleSets sets;
  std::vector<double> c, s;
};

const AngleTable& angle_table(Vec<int> nang, int nout, int p) {
  thread_local const AngleTable* last = nullptr;
  auto matches = [&](const AngleTable& t) {
    if (t.p != p || static_cast<int>(t.nang.size()) != nout) return false;
    for (int k = 1; k <= nout; ++k) {
      if (t.nang[k - 1] != nang(k)) return false;
    }
    return true;
  };
  if (last && matches(*last)) return *last;
  static std::mutex guard;
  static std::vector<std::unique_ptr<AngleTable>> tables;
  const std::lock_guard<std::mutex> lock(guard);
  for (const auto& t : tables) {
    if (matches(*t)) return *(last = t.get());
  }
  auto t = std::make_unique<AngleTable>();
  t->nang.assign(nang.p, nang.p + nout);
  t->p = p;
  t->sets = angle_sets(nang, nout);
  const int width = t->sets.width;
  t->c.resize(std::size_t(width) * (p + 1));
  t->s.resize(t->c.size());
  for (std::size_t i = 0; i < t->sets.counts.size(); ++i) {
    for (int m = 0; m <= p; ++m) {
      const std::size_t at = std::size_t(m) * width + t->sets.start[i];
      angle_row(t->sets.counts[i], m, t->c.data() + at, t->s.data() + at);
    }
  }
  tables.push_back(std::move(t));
  return *(last = tables.back().get());
}

// X2L and X2LZ: `add` says whether the result is added to `local`.
void x2l_common(double scale, Vec<double> rlam, Vec<int> nang, int nout, Expansion local,
                Mat<cplx> xexp, int p, int nthmax, bool add) {
  assert(rlam.n >= nout && nang.n >= nout && local.p >= p);
  assert(xexp.ld == nthmax && xexp.ncol >= nout);
  (void)nthmax;
  const AngleTable& table = angle_table(nang, nout, p);
  const AngleSets& sets = table.sets;
  // G(k, m) at gre/gim[m*nout + k-1]: iteration m owns one contiguous slice.
  std::vector<double> gre(std::size_t(nout) * (p + 1)), gim(gre.size());

  // Each order writes only its own G(., m).
#pragma omp parallel for schedule(static)
  for (int m = 0; m <= p; ++m) {
    const double* c = table.c.data() + std::size_t(m) * sets.width;
    const double* s = table.s.data() + std::size_t(m) * sets.width;
    const int rot = m % 4;  // multiplying by (-i)^m turns a sample by a quarter m times
    for (int k = 1; k <= nout; ++k) {
      const int n = nang(k);
      const double* ck = c + sets.start[sets.set_of[k - 1]];
      const double* sk = s + sets.start[sets.set_of[k - 1]];
      const cplx* xk = &xexp(1, k);
      double are = 0, aim = 0;
      for (int j = 0; j < n; ++j) {
        const double xr = xk[j].real(), xi = xk[j].imag();
        double br, bi;  // the sample times (-i)^m
        switch (rot) {
          case 0:
            br = xr, bi = xi;
            break;
          case 1:
            br = xi, bi = -xr;
            break;
          case 2:
            br = -xr, bi = -xi;
            break;
          default:
            br = -xi, bi = xr;
            break;
        }
        // (br + i bi)(cos - i sin)
        are += br * ck[j] + bi * sk[j];
        aim += bi * ck[j] - br * sk[j];
      }
      gre[std::size_t(m) * nout + (k - 1)] = are;
      gim[std::size_t(m) * nout + (k - 1)] = aim;
    }
  }

  // Degree powers of each node's decay factor, once per call.
  std::vector<double> pw(std::size_t(nout) * (p + 1));
  for (int k = 1; k <= nout; ++k) {
    const double f = rlam(k) / (-scale);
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

}  // namespace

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

void M2X(double scale, Vec<double> wlam, Vec<double> rlam, Vec<int> nang, int nout, Expansion mpole,
         Mat<cplx> xexp, int p, int nthmax) {
  assert(wlam.n >= nout && rlam.n >= nout && nang.n >= nout && mpole.p >= p);
  assert(xexp.ld == nthmax && xexp.ncol >= nout);
  (void)nthmax;
  const int w = 2 * p + 1;  // orders -p..p at offset m + p

  // F(k, m) B(m) for every node and order, B(m) = (-i)^m.  The degree sums
  // run over m >= 0 only: with t real, F(k,-m) = (-1)^m conj(F(k,m)) term by
  // term, so reading the negative orders through the conjugation rule gives
  // the same sums bit for bit.
  std::vector<double> fbr(std::size_t(nout) * w), fbi(fbr.size());
  std::vector<cplx> f(p + 1);
  for (int k = 1; k <= nout; ++k) {
    const double t = rlam(k) / scale;
    std::fill(f.begin(), f.end(), cplx(0));
    double tn = 1;  // t^n
    for (int n = 0; n <= p; ++n) {
      for (int m = 0; m <= n; ++m) f[m] += tn * mpole(n, m);
      tn *= t;
    }
    double* br = &fbr[std::size_t(k - 1) * w + p];
    double* bi = &fbi[std::size_t(k - 1) * w + p];
    for (int m = 0; m <= p; ++m) {
      const cplx pos = f[m] * minus_i_pow(m);
      const cplx neg = double(sign_pow(m)) * std::conj(f[m]) * minus_i_pow(-m);
      br[m] = pos.real(), bi[m] = pos.imag();
      br[-m] = neg.real(), bi[-m] = neg.imag();
    }
  }

  // Angles of order 0..p for each distinct angle count; the negative orders
  // follow from cos being even and sin odd.
  const AngleTable& table = angle_table(nang, nout, p);
  const AngleSets& sets = table.sets;
  const std::vector<double>& c = table.c;
  const std::vector<double>& s = table.s;

  // Each node writes only its own column of xexp, rows 1..nang(k).
#pragma omp parallel for schedule(static)
  for (int k = 1; k <= nout; ++k) {
    const int n = nang(k);
    if (n < 1) continue;
    const double wk = (wlam(k) / n) / scale;
    const int off = sets.start[sets.set_of[k - 1]];
    std::vector<double> are(n, 0.0), aim(n, 0.0);
    const double* br = fbr.data() + std::size_t(k - 1) * w + p;
    const double* bi = fbi.data() + std::size_t(k - 1) * w + p;
    for (int m = -p; m <= p; ++m) {
      const double a = br[m], b = bi[m];
      const int am = m < 0 ? -m : m;
      const double sg = m < 0 ? -1.0 : 1.0;  // sin(m alpha) = sg * sin(|m| alpha)
      const double* cm = c.data() + std::size_t(am) * sets.width + off;
      const double* sm = s.data() + std::size_t(am) * sets.width + off;
      // (a + i b)(cos - i sin), accumulated over the orders in ascending order
      for (int j = 0; j < n; ++j) {
        const double sj = sg * sm[j];
        are[j] += a * cm[j] + b * sj;
        aim[j] += b * cm[j] - a * sj;
      }
    }
    cplx* xk = &xexp(1, k);
    for (int j = 0; j < n; ++j) xk[j] = cplx(wk * are[j], wk * aim[j]);
  }
}

void X2L(double scale, Vec<double> rlam, Vec<int> nang, int nout, Expansion local, Mat<cplx> xexp,
         int p, int nthmax) {
  x2l_common(scale, rlam, nang, nout, local, xexp, p, nthmax, false);
}

void X2LZ(double scale, Vec<double> rlam, Vec<int> nang, int nout, Expansion local, Mat<cplx> xexp,
          int p, int nthmax) {
  x2l_common(scale, rlam, nang, nout, local, xexp, p, nthmax, true);
}

}  // namespace tarnwick
