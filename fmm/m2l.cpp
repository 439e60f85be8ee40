#include "fmm/m2l.hpp"

#include <cassert>
#include <cmath>
#include <vector>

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

void M2L(int p, Expansion local, const double* ctgt, ConstExpansion mpole, const double* csrc) {
  assert(local.p >= p && mpole.p >= p);
  const int q = 2 * p;
  const double dx = ctgt[0] - csrc[0], dy = ctgt[1] - csrc[1], dz = ctgt[2] - csrc[2];
  const double rho2 = dx * dx + dy * dy;
  const double r2 = rho2 + dz * dz;
  assert(r2 > 0);  // lists never pair cells that share a centre
  const double r = std::sqrt(r2);

  // Irregular harmonics S(n,m) of the translation vector, 0 <= m <= n <= 2p,
  // by recurrence: no factorials and no powers of r.
  std::vector<cplx> sbuf(Expansion::size(q));
  const Expansion S{sbuf.data(), q};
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
  std::vector<double> sre((q + 1) * (q + 1)), sim(sre.size());
  unfold_orders(S, q, sre.data(), sim.data());
  for (double& v : sim) v = -v;
  std::vector<double> mre((p + 1) * (p + 1)), mim(mre.size());
  unfold_orders(mpole, p, mre.data(), mim.data());

  // local(n, m) += (-1)^n sum_{n'} sum_{m'} conj(S(n+n', m+m')) M(n', m'),
  // term by term in ascending n', m' from the current value.  The orders m of
  // one degree run innermost so that their independent sums vectorise; each
  // sum still takes its terms in the same order.
  std::vector<double> are(p + 1), aim(p + 1);
  for (int n = 0; n <= p; ++n) {
    const double sg = sign_pow(n);
    for (int m = 0; m <= n; ++m) are[m] = local(n, m).real(), aim[m] = local(n, m).imag();
    for (int n1 = 0; n1 <= p; ++n1) {
      const int N = n + n1;
      const double* cr = sre.data() + N * N + N;  // order K at cr[K]
      const double* ci = sim.data() + N * N + N;
      for (int m1 = -n1; m1 <= n1; ++m1) {
        const double a = sg * mre[n1 * n1 + n1 + m1], b = sg * mim[n1 * n1 + n1 + m1];
        const double* c = cr + m1;
        const double* d = ci + m1;
        for (int m = 0; m <= n; ++m) {
          are[m] += c[m] * a - d[m] * b;
          aim[m] += c[m] * b + d[m] * a;
        }
      }
    }
    for (int m = 0; m <= n; ++m) local(n, m) = cplx(are[m], aim[m]);
  }
}

}  // namespace tarnwick
