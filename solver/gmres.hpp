// Restarted GMRES with right preconditioning for the boundary equations
// A x = b.  The solver never sees A or M: it applies them through two
// callbacks, so the same code runs on the fast multipole operator and on
// small dense test matrices.  It starts from x = 0, runs cycles of at most
// kdim steps (the first cycle and up to 100 restarts), writes its
// convergence report to "output.log" and the console, and returns the error
// indicator:
//    0  converged
//    1  restart limit reached
//    2  a cycle stalled (no decrease of the residual estimate, or a zero
//       diagonal entry of the triangular factor)
//   -1  gwork shorter than needed; nothing iterated, x = 0
//    3  a residual norm (or the norm of b) is not a finite number: a product
//       or a preconditioner application overflowed, and no later step can
//       recover; x as after the last restart
#pragma once

#include <functional>

#include "common/arrays.hpp"

namespace tarnwick {

// y := A x or y := M^-1 x.  Input and output are always different arrays
// of N entries.
using GmresCallback = std::function<void(Vec<double> in, Vec<double> out)>;

// Unit roundoff of double precision, 2^-53.  The default tolerance is 500
// times this.
constexpr double UNITRND() { return 0x1p-53; }

// The error indicator of a solve that met a residual (or a right-hand side)
// that is not a finite number.
constexpr int gmres_not_finite = 3;

// The smallest tolerance the solver works to, 500 UNITRND() (about
// 5.6e-14): the residual estimate of a converged solve keeps the rounding
// of the products and of N-term sums, so a tighter bound is met only by
// chance, after many futile iterations or never.  tol = 0 asks for it, and a
// tolerance between 0 and it gets it as well.
constexpr double tol_floor = 500.0 * UNITRND();
constexpr double effective_tol(double tol) { return tol >= 0.0 && tol < tol_floor ? tol_floor : tol; }

// The restart length asked for by the model's mkryl: mkryl itself, or 10
// when it is 0 (or negative).  The solver then caps it at N: the Krylov
// space of N unknowns has no more than N dimensions.
constexpr int default_restart = 10;
constexpr int requested_restart(int mkryl) { return mkryl > 0 ? mkryl : default_restart; }
constexpr int effective_restart(int mkryl, int nelem) {
  return requested_restart(mkryl) < nelem ? requested_restart(mkryl) : nelem;
}

// Length of gwork that a restart length kdim needs with N unknowns:
// N (kdim + 6) + kdim (kdim + 3) + 1.  In 64 bits, so that a length beyond
// the 32-bit range is refused instead of wrapping.
long long gmres_work_length(int nelem, int kdim);

// The pieces of gwork for restart length kdim, each following the previous
// one without a gap (a reserved piece of N reals lies between gscr and gcorr).
struct GmresWork {
  Mat<double> gbasis;  // N x (kdim+1): v_1 .. v_{kdim+1}
  Vec<double> gres;    // N + 1: starting residual, then the least-squares vector
  Mat<double> ghess;   // (kdim+1) x kdim: Hessenberg matrix, reduced to R in place
  Vec<double> grot;    // 2 kdim: cosine and sine of each rotation
  Vec<double> grest;   // N: starting residual of the next cycle
  Vec<double> gscr;    // N: the preconditioner's input
  Vec<double> gcorr;   // N: preconditioned vector of a step, then the correction
};
GmresWork gmres_pieces(Vec<double> gwork, int nelem, int kdim);

// The solver.  igpar(1..5) are set to (mkryl, mkryl, 0, 1, 100): restart
// length and orthogonalisation depth mkryl (0 means 10, and neither exceeds
// N), no scaling, preconditioning on the right, 100 restarts.  igpar(6)
// receives the needed length of gwork, igpar(7) the number of
// preconditioner applications (not written when gwork is too short or |b|
// is not finite, which end the solve before its first product).
// tol is the bound on |r| / |b|; one from 0 up to 500 UNITRND() gets 500
// UNITRND() (effective_tol), a negative one is never met.  bscale and
// xscale (unused) belong to the scaling, which is off.
// Order of the callbacks: one product on x = 0 first, then per step one
// preconditioner application and one product, and one more preconditioner
// application for the correction at the end of a cycle.
int GMRES(int nelem, Vec<const double> b, Vec<double> xsol, double tol, int mkryl, Vec<int> igpar,
          Vec<double> gwork, int lgwork, Vec<const double> bscale, Vec<const double> xscale,
          const GmresCallback& matvec, const GmresCallback& precon);

// One cycle from the starting residual in gw.gres.  Leaves the cycle's
// correction of x in gw.gcorr (zero when the cycle converged at its first
// test or stalled) and, when it ends with a restart, the next starting
// residual in gw.grest.  cycflag: 0 converged, 1 restart, 2 stalled,
// 3 (gmres_not_finite) a residual norm that is not a finite number, with
// gw.gcorr zero; nprec: the preconditioner applications of the cycle.
void GMRCYCLE(int nelem, const GmresWork& gw, int kdim, int korth, int nrst, double bnorm, double tol,
              const GmresCallback& matvec, const GmresCallback& precon, int& cycflag, int& nprec);

// Stopping test number iter: relerr := resnorm / bnorm, one report line
// (preceded by the header when iter is 0) to "output.log", then the console.
// Passes when relerr <= tol; a relerr that is not a number never passes.
// A residual of exactly 0 is solved whatever b is: its relerr is 0, also
// for b = 0, where the quotient would be 0/0.
bool GMRTEST(int nelem, int iter, double resnorm, double bnorm, double tol, int kdim, int korth, double& relerr);

}  // namespace tarnwick
