#include "solver/gmres.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <string>

#include "common/format.hpp"
#include "common/runio.hpp"
#include "solver/gmreskernels.hpp"

namespace tarnwick {
namespace {

constexpr int maxrst = 100;  // restarts after the first cycle
constexpr int itol = 0;      // the stopping test is |r| / |b|

// Ends a cycle with the correction of its first l steps: the least-squares
// coefficients y, then gcorr := M^-1 (V y).
void correct(int nelem, const GmresWork& gw, int l, double rnorm, const GmresCallback& precon, int& nprec) {
  for (int i = 1; i <= l + 1; ++i) gw.gres(i) = 0.0;
  gw.gres(1) = rnorm;
  HESSLSQ(gw.ghess, l, gw.grot, gw.gres);
  for (int j = 1; j <= nelem; ++j) gw.gcorr(j) = 0.0;
  for (int i = 1; i <= l; ++i) {
    const double y = gw.gres(i);
    if (y == 0.0) continue;
    const Vec<double> v = gw.gbasis.col(i);
    for (int j = 1; j <= nelem; ++j) gw.gcorr(j) += y * v(j);
  }
  for (int j = 1; j <= nelem; ++j) gw.gscr(j) = gw.gcorr(j);
  precon(gw.gscr, gw.gcorr);
  ++nprec;
}

void zero(int n, Vec<double> v) {
  for (int j = 1; j <= n; ++j) v(j) = 0.0;
}

// v := v * (1 / d): one division, then n products.
void scale_by_inverse(int n, Vec<double> v, double d) {
  const double r = 1.0 / d;
  for (int j = 1; j <= n; ++j) v(j) *= r;
}

}  // namespace

long long gmres_work_length(int nelem, int kdim) {
  const long long n = nelem;
  const long long m = kdim;
  return n * (m + 6) + m * (m + 3) + 1;
}

GmresWork gmres_pieces(Vec<double> gwork, int nelem, int kdim) {
  const std::ptrdiff_t n = nelem;
  const std::ptrdiff_t m = kdim;
  double* p = gwork.data();
  GmresWork gw;
  gw.gbasis = Mat<double>{p, nelem, kdim + 1};
  p += n * (m + 1);
  gw.gres = Vec<double>{p, nelem + 1};
  p += n + 1;
  gw.ghess = Mat<double>{p, kdim + 1, kdim};
  p += (m + 1) * m;
  gw.grot = Vec<double>{p, 2 * kdim};
  p += 2 * m;
  gw.grest = Vec<double>{p, nelem};
  p += n;
  gw.gscr = Vec<double>{p, nelem};
  p += 2 * n;  // gscr, then a reserved piece that nothing touches
  gw.gcorr = Vec<double>{p, nelem};
  return gw;
}

bool GMRTEST(int nelem, int iter, double resnorm, double bnorm, double tol, int kdim, int korth, double& relerr) {
  relerr = resnorm == 0.0 ? 0.0 : resnorm / bnorm;
  if (iter == 0) {
    std::string head = " Generalized Minimum Residual(";
    head += fmt_i(3, kdim);
    head += fmt_i(3, korth);
    head += ") for N, ITOL = ";
    head += fmt_i(5, nelem);
    head += fmt_i(5, itol);
    head += "\n ITER   Natural Err Est   Error Estimate";
    put_both(Order::log_first, head);
  }
  std::string line = " ";
  line += fmt_i(4, iter);
  line += " ";
  line += fmt_d(16, 7, relerr);
  line += " ";
  line += fmt_d(16, 7, relerr);
  put_both(Order::log_first, line);
  return relerr <= tol;  // false for NaN
}

namespace {

// The rotations of column l of the Hessenberg matrix: the l - 1 earlier
// ones, then the new one that zeroes its subdiagonal entry, stored in grot.
// Returns the new rotation's sine.
double givens_step(const GmresWork& gw, int l) {
  for (int i = 1; i <= l - 1; ++i) {
    const double c = gw.grot(2 * i - 1);
    const double s = gw.grot(2 * i);
    const double t1 = gw.ghess(i, l);
    const double t2 = gw.ghess(i + 1, l);
    gw.ghess(i, l) = c * t1 - s * t2;
    gw.ghess(i + 1, l) = s * t1 + c * t2;
  }
  const double t1 = gw.ghess(l, l);
  const double t2 = gw.ghess(l + 1, l);
  double c;
  double s;
  // The ratio of the smaller to the larger entry keeps 1 + t^2 from
  // overflowing.
  if (t2 == 0.0) {
    c = 1.0;
    s = 0.0;
  } else if (std::fabs(t2) >= std::fabs(t1)) {
    const double t = t1 / t2;
    s = -1.0 / std::sqrt(1.0 + t * t);
    c = -t * s;
  } else {
    const double t = t2 / t1;
    c = 1.0 / std::sqrt(1.0 + t * t);
    s = -t * c;
  }
  gw.grot(2 * l - 1) = c;
  gw.grot(2 * l) = s;
  gw.ghess(l, l) = c * t1 - s * t2;
  return s;
}

// One Arnoldi step: v_{l+1} := A M^-1 v_l, orthogonalised into column l of
// the Hessenberg matrix; hnew is its norm, left in v_{l+1}.
void arnoldi_step(int n, const GmresWork& gw, int l, int korth, const GmresCallback& matvec,
                  const GmresCallback& precon, int& nprec, double& hnew) {
  const Vec<double> vl = gw.gbasis.col(l);
  const Vec<double> vnext = gw.gbasis.col(l + 1);
  for (int j = 1; j <= n; ++j) gw.gscr(j) = vl(j);
  precon(gw.gscr, gw.gcorr);
  ++nprec;
  matvec(gw.gcorr, vnext);
  ARNORTH(vnext, gw.gbasis, gw.ghess, l, korth, hnew);
  gw.ghess(l + 1, l) = hnew;
}

}  // namespace

void GMRCYCLE(int nelem, const GmresWork& gw, int kdim, int korth, int nrst, double bnorm, double tol,
              const GmresCallback& matvec, const GmresCallback& precon, int& cycflag, int& nprec) {
  const int n = nelem;
  zero(n, gw.gcorr);
  nprec = 0;
  cycflag = 0;

  const Vec<double> v1 = gw.gbasis.col(1);
  for (int j = 1; j <= n; ++j) v1(j) = gw.gres(j);
  const double rnorm = VNORM(n, v1);

  double relerr = 0.0;
  if (GMRTEST(nelem, nrst * kdim, rnorm, bnorm, tol, kdim, korth, relerr)) return;
  // An overflow in a product never washes out: stop at its first sign
  // instead of iterating on NaN vectors.
  if (!std::isfinite(rnorm)) {
    cycflag = gmres_not_finite;
    return;
  }

  scale_by_inverse(n, v1, rnorm);
  for (int j = 1; j <= kdim; ++j) {
    for (int i = 1; i <= kdim + 1; ++i) gw.ghess(i, j) = 0.0;
  }
  double sprod = 1.0;
  double rnest = rnorm;  // only read after at least one step (kdim >= 1)
  double hnew = 0.0;

  for (int l = 1; l <= kdim; ++l) {
    arnoldi_step(n, gw, l, korth, matvec, precon, nprec, hnew);
    const double s = givens_step(gw, l);

    // A singular R: no least-squares solution to take from this cycle.
    if (gw.ghess(l, l) == 0.0) {
      cycflag = 2;
      zero(n, gw.gcorr);
      return;
    }

    // A happy breakdown (hnew = 0) gives s = 0 and so rnest = 0: the test
    // passes before the division by hnew below.
    sprod *= s;
    rnest = std::fabs(rnorm * sprod);
    if (GMRTEST(nelem, nrst * kdim + l, rnest, bnorm, tol, kdim, korth, relerr)) {
      correct(n, gw, l, rnorm, precon, nprec);
      return;
    }
    if (!std::isfinite(rnest)) {
      cycflag = gmres_not_finite;
      zero(n, gw.gcorr);
      return;
    }
    if (l == kdim) break;  // v_{kdim+1} stays unnormalised for GMRRESID
    scale_by_inverse(n, gw.gbasis.col(l + 1), hnew);
  }

  // Full cycle.  Restart only when the estimate went down; a NaN estimate
  // fails the comparison and stalls.
  if (rnest < rnorm) {
    cycflag = 1;
    GMRRESID(gw.gbasis, kdim, gw.grot, gw.grest, hnew, sprod, rnorm);
    correct(n, gw, kdim, rnorm, precon, nprec);
    return;
  }
  cycflag = 2;
  zero(n, gw.gcorr);
}

int GMRES(int nelem, Vec<const double> b, Vec<double> xsol, double tol, int mkryl, Vec<int> igpar,
          Vec<double> gwork, int lgwork, Vec<const double> /*bscale: unused*/, Vec<const double> /*xscale: unused*/,
          const GmresCallback& matvec, const GmresCallback& precon) {
  const int n = nelem;
  igpar(1) = mkryl;
  igpar(2) = mkryl;
  igpar(3) = 0;
  igpar(4) = 1;
  igpar(5) = maxrst;
  zero(n, xsol);

  put_console(free_record({" Call Equation Solver GMRES ..."}));

  const int kdim = effective_restart(igpar(1), n);
  // The depth of orthogonalisation follows the same rule, capped by kdim.
  const int korth = igpar(2) > 0 && igpar(2) < kdim ? igpar(2) : kdim;
  const double tolc = effective_tol(tol);

  const long long need = gmres_work_length(n, kdim);
  igpar(6) = need <= INT_MAX ? static_cast<int>(need) : INT_MAX;
  if (need > lgwork) return -1;

  const GmresWork gw = gmres_pieces(gwork, n, kdim);
  for (int j = 1; j <= n; ++j) gw.gres(j) = b(j);
  const double bnorm = VNORM(n, gw.gres);
  // Against an infinite |b| every residual would pass the test.
  if (!std::isfinite(bnorm)) return gmres_not_finite;

  // The first product, on x = 0, is also the one that fills the near-field
  // stores of the operator: it must come before any preconditioner call.
  const Vec<double> r0{gw.gres.data(), n};  // gres without its extra entry
  matvec(Vec<double>{xsol.data(), n}, r0);
  for (int j = 1; j <= n; ++j) r0(j) = b(j) - r0(j);

  int ierrgm = 0;
  int nprectot = 0;
  for (int nrst = 0;; ++nrst) {
    if (nrst > maxrst) {
      ierrgm = 1;
      break;
    }
    if (nrst > 0) {
      for (int j = 1; j <= n; ++j) gw.gres(j) = gw.grest(j);
    }
    int cycflag = 0;
    int nprec = 0;
    GMRCYCLE(n, gw, kdim, korth, nrst, bnorm, tolc, matvec, precon, cycflag, nprec);
    nprectot += nprec;
    for (int j = 1; j <= n; ++j) xsol(j) += gw.gcorr(j);
    if (cycflag == 0) {
      ierrgm = 0;
      break;
    }
    if (cycflag == 2 || cycflag == gmres_not_finite) {
      ierrgm = cycflag;
      break;
    }
  }
  igpar(7) = nprectot;
  return ierrgm;
}

}  // namespace tarnwick
