#include "fmm/harmonics.hpp"

#include <cstddef>

namespace tarnwick {

// Down a column of fixed m this is Legendre's three-term recurrence
//   (n-m) P_n^m(t) = (2n-1) t P_(n-1)^m(t) - (n+m-1) P_(n-2)^m(t)
// times r^n e^{im phi} / (n+m)!: r t is z, r^2 makes up the degree, and the
// factorials leave the divisor (n+m)(n-m).  Along the diagonal,
// P_m^m(t) = (2m-1)!! sin^m t gives R(m,m) = (x+iy)^m (2m-1)!! / (2m)!, one
// factor (x+iy) / 2m a step; R(m+1,m) is the column step with R(m-1,m) = 0.
void regular_harmonics(Expansion R, double x, double y, double z, double s) {
  const int p = R.p;
  const double r2 = x * x + y * y + z * z;
  R(0, 0) = s;
  if (p < 1) return;
  R(1, 0) = z * R(0, 0);
  for (int n = 2; n <= p; ++n) {
    R(n, 0) = ((2 * n - 1) * z * R(n - 1, 0) - r2 * R(n - 2, 0)) / double(n * n);
  }
  const cplx xy(x, y);
  for (int m = 1; m <= p; ++m) {
    R(m, m) = xy * R(m - 1, m - 1) / double(2 * m);
    if (m == p) break;
    R(m + 1, m) = z * R(m, m);
    for (int n = m + 2; n <= p; ++n) {
      R(n, m) = ((2 * n - 1) * z * R(n - 1, m) - r2 * R(n - 2, m)) / double((n + m) * (n - m));
    }
  }
}

// In this normalisation the harmonics are closed under differentiation:
// d/dz R(n,m) = R(n-1,m), (d/dx - i d/dy) R(n,m) = R(n-1,m-1) and
// (d/dx + i d/dy) R(n,m) = -R(n-1,m+1).  A derivative along v is
// vz d/dz + h (d/dx - i d/dy) + conj(h) (d/dx + i d/dy) with h = (vx + i vy)/2,
// so dR(n,m) = vz R(n-1,m) + h R(n-1,m-1) - conj(h) R(n-1,m+1).  For m = 0 the
// order -1 is -conj(R(n-1,1)), and the two terms in R(n-1,1) leave only a
// real part; terms beyond |m| <= n-1 are 0.
void DNHARM(Expansion dR, Expansion R, int p, const double* v) {
  const double vx = v[0], vy = v[1], vz = v[2];
  const cplx h(vx / 2, vy / 2);
  dR(0, 0) = 0;
  dR(1, 0) = vz * R(0, 0);
  dR(1, 1) = h * R(0, 0);
  for (int n = 2; n <= p; ++n) {
    const cplx r1 = R(n - 1, 1);
    dR(n, 0) = vz * R(n - 1, 0) - (vx * r1.real() + vy * r1.imag());
    for (int m = 1; m <= n - 2; ++m) {
      const cplx lo = R(n - 1, m - 1), hi = R(n - 1, m + 1);
      dR(n, m) = vz * R(n - 1, m) + (vx / 2) * (lo - hi) + cplx(0, vy / 2) * (lo + hi);
    }
    dR(n, n - 1) = vz * R(n - 1, n - 1) + h * R(n - 1, n - 2);
    dR(n, n) = h * R(n - 1, n - 1);
  }
}

}  // namespace tarnwick

namespace tarnwick {

template <int NB>
void regular_harmonics_soa(int p, const double* x, const double* y, const double* z, const double* s, double* re,
                           double* im) {
  auto at = [](int n, int m) { return std::size_t(Expansion::index(n, m)) * NB; };
  double r2[NB];
  for (int q = 0; q < NB; ++q) r2[q] = x[q] * x[q] + y[q] * y[q] + z[q] * z[q];
  for (int q = 0; q < NB; ++q) re[q] = s[q], im[q] = 0.0;
  if (p < 1) return;
  {
    double* r1 = re + at(1, 0);
    double* i1 = im + at(1, 0);
    for (int q = 0; q < NB; ++q) r1[q] = z[q] * re[q], i1[q] = z[q] * im[q];
  }
  // R(n, m) from R(n-1, m) and R(n-2, m): ((2n-1) z R(n-1) - r^2 R(n-2)) / d.
  auto up = [&](int n, int m, double d) {
    const double* ra = re + at(n - 1, m);
    const double* ia = im + at(n - 1, m);
    const double* rb = re + at(n - 2, m);
    const double* ib = im + at(n - 2, m);
    double* rn = re + at(n, m);
    double* in = im + at(n, m);
    for (int q = 0; q < NB; ++q) {
      const double c = (2 * n - 1) * z[q];
      rn[q] = (c * ra[q] - r2[q] * rb[q]) / d;
      in[q] = (c * ia[q] - r2[q] * ib[q]) / d;
    }
  };
  for (int n = 2; n <= p; ++n) up(n, 0, double(n * n));
  for (int m = 1; m <= p; ++m) {
    {
      const double* ra = re + at(m - 1, m - 1);
      const double* ia = im + at(m - 1, m - 1);
      double* rm = re + at(m, m);
      double* imm = im + at(m, m);
      const double d = double(2 * m);
      for (int q = 0; q < NB; ++q) {
        // (x + i y) (a + i b) = (x a - y b) + i (x b + y a)
        const double tr = x[q] * ra[q] - y[q] * ia[q];
        const double ti = x[q] * ia[q] + y[q] * ra[q];
        rm[q] = tr / d;
        imm[q] = ti / d;
      }
    }
    if (m == p) break;
    {
      const double* ra = re + at(m, m);
      const double* ia = im + at(m, m);
      double* rn = re + at(m + 1, m);
      double* in = im + at(m + 1, m);
      for (int q = 0; q < NB; ++q) rn[q] = z[q] * ra[q], in[q] = z[q] * ia[q];
    }
    for (int n = m + 2; n <= p; ++n) up(n, m, double((n + m) * (n - m)));
  }
}

template <int NB>
void dnharm_soa(int p, const double* vx, const double* vy, const double* vz, const double* re, const double* im,
                double* dre, double* dim) {
  auto at = [](int n, int m) { return std::size_t(Expansion::index(n, m)) * NB; };
  double hr[NB], hi[NB];
  for (int q = 0; q < NB; ++q) hr[q] = vx[q] / 2, hi[q] = vy[q] / 2;
  // h (a + i b) with h = hr + i hi, as the complex product forms it.
  auto times_h = [&](int q, double a, double b, double& rr, double& ri) {
    rr = hr[q] * a - hi[q] * b;
    ri = hr[q] * b + hi[q] * a;
  };
  for (int q = 0; q < NB; ++q) dre[q] = 0.0, dim[q] = 0.0;
  for (int q = 0; q < NB; ++q) {
    dre[at(1, 0) + q] = vz[q] * re[q];
    dim[at(1, 0) + q] = vz[q] * im[q];
    times_h(q, re[q], im[q], dre[at(1, 1) + q], dim[at(1, 1) + q]);
  }
  for (int n = 2; n <= p; ++n) {
    {
      const double* r0 = re + at(n - 1, 0);
      const double* i0 = im + at(n - 1, 0);
      const double* r1 = re + at(n - 1, 1);
      const double* i1 = im + at(n - 1, 1);
      double* dr = dre + at(n, 0);
      double* di = dim + at(n, 0);
      for (int q = 0; q < NB; ++q) {
        dr[q] = vz[q] * r0[q] - (vx[q] * r1[q] + vy[q] * i1[q]);
        di[q] = vz[q] * i0[q];
      }
    }
    for (int m = 1; m <= n - 2; ++m) {
      const double* rm = re + at(n - 1, m);
      const double* ii = im + at(n - 1, m);
      const double* rlo = re + at(n - 1, m - 1);
      const double* ilo = im + at(n - 1, m - 1);
      const double* rhi = re + at(n - 1, m + 1);
      const double* ihi = im + at(n - 1, m + 1);
      double* dr = dre + at(n, m);
      double* di = dim + at(n, m);
      for (int q = 0; q < NB; ++q) {
        const double vx2 = vx[q] / 2, vy2 = vy[q] / 2;
        const double sr = rlo[q] + rhi[q], si = ilo[q] + ihi[q];  // lo + hi
        const double er = rlo[q] - rhi[q], ei = ilo[q] - ihi[q];  // lo - hi
        // (0 + i vy/2) (lo + hi), as the complex product forms it
        const double cr = 0.0 * sr - vy2 * si, ci = 0.0 * si + vy2 * sr;
        dr[q] = (vz[q] * rm[q] + vx2 * er) + cr;
        di[q] = (vz[q] * ii[q] + vx2 * ei) + ci;
      }
    }
    {
      const double* ra = re + at(n - 1, n - 1);
      const double* ia = im + at(n - 1, n - 1);
      const double* rb = re + at(n - 1, n - 2);
      const double* ib = im + at(n - 1, n - 2);
      double* dr1 = dre + at(n, n - 1);
      double* di1 = dim + at(n, n - 1);
      double* dr2 = dre + at(n, n);
      double* di2 = dim + at(n, n);
      for (int q = 0; q < NB; ++q) {
        double tr, ti;
        times_h(q, rb[q], ib[q], tr, ti);
        dr1[q] = vz[q] * ra[q] + tr;
        di1[q] = vz[q] * ia[q] + ti;
        times_h(q, ra[q], ia[q], dr2[q], di2[q]);
      }
    }
  }
}

template void regular_harmonics_soa<12>(int, const double*, const double*, const double*, const double*, double*,
                                        double*);
template void dnharm_soa<12>(int, const double*, const double*, const double*, const double*, const double*, double*,
                             double*);

}  // namespace tarnwick
