#include "fmm/m2l.hpp"

#include <cassert>
#include <cmath>
#include <vector>

// M2L's sums are also compiled for AVX2 and picked where the processor has
// it; without fused multiply-adds they give the same bits.  (AVX-512 is
// slower here: the sums are too short for its width.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define M2L_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define M2L_KERNEL_CLONES
#endif

namespace tarnwick {

void unfold_orders(ConstExpansion X, int p, double* re, double* im) {
  for (int n = 0; n <= p; ++n) {
    double* rr = re + n * n + n;
    double* ri = im + n * n + n;
    for (int m = 0; m <= n; ++m) {
      const cplx v = X(n, m);
      rr[m] = v.real(), ri[m] = v.imag();
      const double sg = sign_pow(m);
      rr[-m] = sg * v.real(), ri[-m] = -sg * v.imag();
    }
  }
}

namespace {

// The target degree n's sums of M2L: for m = 0..n,
//   L(n, m) += (-1)^n sum over n', m' of conj(S(n + n', m + m')) M(n', m'),
// term by term in ascending n', m'.  The orders run innermost, where their
// independent sums vectorise; the loop runs over whole groups of four
// orders (the ones behind n are computed from the padding and dropped), so
// that it has no scalar remainder.
M2L_KERNEL_CLONES
void degree_sum(int n, int p, const double* sre, const double* sim, const double* mre, const double* mim,
                double* __restrict are, double* __restrict aim) {
  const double sg = sign_pow(n);
  const int nm = (n + 1 + 3) / 4 * 4;
  for (int n1 = 0; n1 <= p; ++n1) {
    const int N = n + n1;
    const double* cr = sre + N * N + N;  // order K at cr[K]
    const double* ci = sim + N * N + N;
    for (int m1 = -n1; m1 <= n1; ++m1) {
      const double a = sg * mre[n1 * n1 + n1 + m1], b = sg * mim[n1 * n1 + n1 + m1];
      const double* __restrict c = cr + m1;
      const double* __restrict d = ci + m1;
      for (int m = 0; m < nm; ++m) {
        are[m] += c[m] * a - d[m] * b;
        aim[m] += c[m] * b + d[m] * a;
      }
    }
  }
}

}  // namespace

M2LScratch::M2LScratch(int p)
    : s(Expansion::size(2 * p)),
      sre(std::size_t(2 * p + 1) * (2 * p + 1) + pad),
      sim(sre.size()),
      mre(std::size_t(p + 1) * (p + 1)),
      mim(mre.size()),
      are(std::size_t(p + 1) + pad),
      aim(are.size()) {}

void M2L(int p, Expansion local, const double* ctgt, ConstExpansion mpole, const double* csrc) {
  M2LScratch sc(p);
  m2l_with(p, local, ctgt, mpole, csrc, sc);
}

void m2l_with(int p, Expansion local, const double* ctgt, ConstExpansion mpole, const double* csrc, M2LScratch& sc) {
  assert(local.p >= p && mpole.p >= p);
  const int q = 2 * p;
  const double dx = ctgt[0] - csrc[0], dy = ctgt[1] - csrc[1], dz = ctgt[2] - csrc[2];
  const double rho2 = dx * dx + dy * dy;
  const double r2 = rho2 + dz * dz;
  assert(r2 > 0);  // lists never pair cells that share a centre
  const double r = std::sqrt(r2);

  // Irregular harmonics S(n,m) of the translation vector, 0 <= m <= n <= 2p,
  // by recurrence: no factorials and no powers of r.
  const Expansion S{sc.s.data(), q};
  S(0, 0) = 1 / r;
  // The seed of degree 1 is cos(theta) / r^2 with theta from atan2, not the
  // equal dz / r^3: the two round differently, the recurrence carries the
  // seed's rounding into every higher degree, and the local expansions are
  // held to the last bit.  Keep this form.
  if (q >= 1) {
    const double theta = std::atan2(std::sqrt(rho2), dz);
    S(1, 0) = std::cos(theta) / r2;
  }
  for (int n = 2; n <= q; ++n) {
    S(n, 0) = ((2 * n - 1) * dz * S(n - 1, 0) - double((n - 1) * (n - 1)) * S(n - 2, 0)) / r2;
  }
  const cplx xy(dx, dy);
  for (int m = 1; m <= q; ++m) {
    S(m, m) = double(2 * m - 1) * xy * S(m - 1, m - 1) / r2;
    if (m < q) S(m + 1, m) = (2 * (m + 1) - 1) * dz * S(m, m) / r2;
    for (int n = m + 2; n <= q; ++n) {
      S(n, m) =
          ((2 * n - 1) * dz * S(n - 1, m) - double((n + m - 1) * (n - m - 1)) * S(n - 2, m)) / r2;
    }
  }

  // conj(S(N, K)) for every order K = -N..N, and M(n', m') for every m', so
  // that the three sign cases of the sum become one product each (the sign
  // flips are exact).
  double* sre = sc.sre.data();
  double* sim = sc.sim.data();
  unfold_orders(S, q, sre, sim);
  for (int i = 0; i < (q + 1) * (q + 1); ++i) sim[i] = -sim[i];
  double* mre = sc.mre.data();
  double* mim = sc.mim.data();
  unfold_orders(mpole, p, mre, mim);

  // local(n, m) += (-1)^n sum_{n'} sum_{m'} conj(S(n+n', m+m')) M(n', m'),
  // term by term in ascending n', m' from the current value.  The orders m of
  // one degree run innermost so that their independent sums vectorise; each
  // sum still takes its terms in the same order.
  double* are = sc.are.data();
  double* aim = sc.aim.data();
  for (int n = 0; n <= p; ++n) {
    for (int m = 0; m <= n; ++m) are[m] = local(n, m).real(), aim[m] = local(n, m).imag();
    degree_sum(n, p, sre, sim, mre, mim, are, aim);
    for (int m = 0; m <= n; ++m) local(n, m) = cplx(are[m], aim[m]);
  }
}

}  // namespace tarnwick
