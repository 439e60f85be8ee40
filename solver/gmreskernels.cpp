#include "solver/gmreskernels.hpp"

#include <cmath>

namespace tarnwick {
namespace {

double dot(int n, Vec<const double> a, Vec<const double> b) {
  double s = 0.0;
  for (int i = 1; i <= n; ++i) s += a(i) * b(i);
  return s;
}

// y := y + a x over n entries.
void axpy(int n, double a, Vec<const double> x, Vec<double> y) {
  for (int i = 1; i <= n; ++i) y(i) += a * x(i);
}

}  // namespace

double VNORM(int n, Vec<const double> x) {
  if (n <= 0) return 0.0;
  // Squares of entries above cutlo cannot underflow, squares of entries
  // below cuthi / n summed n times cannot overflow: between the two the sum
  // needs no scale, which is the common case.  The thresholds are the
  // portable ones, 2^-33.5 and 2^63.5 to four digits: the square roots of
  // u/eps = 2^-67 and of v = 2^127 (u the underflow limit, eps the
  // precision, v the overflow limit) for the narrowest double ranges a norm
  // has to allow for.  IEEE doubles have room to spare on both sides, but the
  // scaled and the plain sums round differently, so the thresholds are part
  // of every norm's last bits: keep them.
  constexpr double cutlo = 8.232e-11;
  constexpr double cuthi = 1.304e19;
  const double hitest = cuthi / static_cast<double>(n);

  double sum = 0.0;
  double xmax = 0.0;
  // Scaled phases: sum holds the squares divided by xmax^2, and a new
  // largest magnitude rescales what is already summed.
  auto add_scaled = [&sum, &xmax](double xi) {
    const double a = std::fabs(xi);
    if (a <= xmax) {
      const double r = xi / xmax;
      sum += r * r;
    } else {
      const double r = xmax / xi;
      sum = (sum * r) * r + 1.0;
      xmax = a;
    }
  };
  int i = 1;

  // Leading entries at or below cutlo: zeros are skipped, the first nonzero
  // one sets the scale.  Leaves at the first entry above cutlo.
  if (std::fabs(x(1)) <= cutlo) {
    bool scaled = false;
    for (; i <= n; ++i) {
      const double a = std::fabs(x(i));
      if (a > cutlo) break;
      if (scaled) {
        add_scaled(x(i));
      } else if (x(i) != 0.0) {
        xmax = a;
        scaled = true;
        const double r = x(i) / xmax;  // 1 for a finite entry
        sum += r * r;
      }
    }
    if (i > n) return std::sqrt(sum) * xmax;
    // The next entry is ordinary: undo the scale and go on unscaled.
    if (scaled) sum *= xmax * xmax;
  }

  // Middle range: plain squares until an entry is large enough to risk
  // overflow.
  for (; i <= n; ++i) {
    const double xi = x(i);
    if (std::fabs(xi) >= hitest) break;
    sum += xi * xi;
  }
  if (i > n) return std::sqrt(sum);

  // Large entries: scale by the largest magnitude from here to the end.
  sum = (sum / x(i)) / x(i);
  xmax = std::fabs(x(i));
  const double r = x(i) / xmax;  // 1 for a finite entry
  sum += r * r;
  for (++i; i <= n; ++i) add_scaled(x(i));
  return std::sqrt(sum) * xmax;
}

void ARNORTH(Vec<double> vnew, Mat<const double> gbasis, Mat<double> ghess, int l, int korth, double& hnew) {
  const int n = gbasis.ld;
  const double vnorm0 = VNORM(n, vnew);
  const int i0 = (l - korth > 0 ? l - korth : 0) + 1;

  // Modified Gram-Schmidt: each coefficient sees vnew reduced by the
  // earlier ones.
  for (int i = i0; i <= l; ++i) {
    const double h = dot(n, gbasis.col(i), vnew);
    ghess(i, l) = h;
    if (h != 0.0) axpy(n, -h, gbasis.col(i), vnew);
  }
  hnew = VNORM(n, vnew);

  // Enough length survived that one pass is accurate.
  if (vnorm0 + 0.001 * hnew != vnorm0) return;

  // vnew is almost in the span: what is left is mostly rounding error, and
  // a second pass removes the part of it along the basis.  A correction too
  // small to move its coefficient is dropped.
  double sumsq = 0.0;
  for (int i = i0; i <= l; ++i) {
    const double t = -dot(n, gbasis.col(i), vnew);
    if (ghess(i, l) + 0.001 * t == ghess(i, l)) continue;
    ghess(i, l) -= t;
    if (t != 0.0) axpy(n, t, gbasis.col(i), vnew);
    sumsq += t * t;
  }
  if (sumsq != 0.0) {
    const double d = hnew * hnew - sumsq;
    hnew = d < 0.0 ? 0.0 : std::sqrt(d);
  }
}

void HESSLSQ(Mat<const double> ghess, int l, Vec<const double> grot, Vec<double> y) {
  for (int k = 1; k <= l; ++k) {
    const double c = grot(2 * k - 1);
    const double s = grot(2 * k);
    const double t1 = y(k);
    const double t2 = y(k + 1);
    y(k) = c * t1 - s * t2;
    y(k + 1) = s * t1 + c * t2;
  }
  // Column-oriented back substitution: once y_k is known, its column is
  // taken out of the rows above.
  for (int k = l; k >= 1; --k) {
    y(k) /= ghess(k, k);
    const double t = -y(k);
    if (k > 1 && t != 0.0) {
      for (int i = 1; i <= k - 1; ++i) y(i) += t * ghess(i, k);
    }
  }
}

void GMRRESID(Mat<const double> gbasis, int l, Vec<const double> grot, Vec<double> grest, double hnew, double sprod,
              double rnorm) {
  const int n = gbasis.ld;
  // The residual is rnorm * sprod * V Q^T e_{l+1}; the coefficients of
  // Q^T e_{l+1} follow from the rotations as a Horner-like recurrence.
  const Vec<const double> v1 = gbasis.col(1);
  for (int j = 1; j <= n; ++j) grest(j) = v1(j);
  for (int i = 1; i <= l - 1; ++i) {
    const double c = grot(2 * i - 1);
    const double s = grot(2 * i);
    const Vec<const double> v = gbasis.col(i + 1);
    for (int j = 1; j <= n; ++j) grest(j) = s * grest(j) + c * v(j);
  }
  // v_{l+1} was never normalised: dividing the cosine does it for free.
  const double s = grot(2 * l);
  const double ch = grot(2 * l - 1) / hnew;
  const Vec<const double> v = gbasis.col(l + 1);
  for (int j = 1; j <= n; ++j) grest(j) = s * grest(j) + ch * v(j);
  const double f = sprod * rnorm;
  for (int j = 1; j <= n; ++j) grest(j) *= f;
}

}  // namespace tarnwick
