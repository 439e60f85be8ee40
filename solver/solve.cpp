#include "solver/solve.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "common/format.hpp"
#include "common/runio.hpp"
#include "fmm/downward.hpp"
#include "fmm/fmmatvec.hpp"
#include "fmm/product.hpp"
#include "fmm/upward.hpp"
#include "solver/gmres.hpp"
#include "solver/gmreskernels.hpp"
#include "solver/leafprec.hpp"
#include "solver/results.hpp"
#include "tree/leaftable.hpp"

namespace tarnwick {
namespace {

// Processor time of the whole process (every thread), in seconds.
double cpu_time() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Types 1 and 2 trade places; any other type is left as it is, so applying
// this twice restores every element.
void exchange_types(Vec<int> ibc, int nelem) {
  for (int e = 1; e <= nelem; ++e) {
    if (ibc(e) == 1) {
      ibc(e) = 2;
    } else if (ibc(e) == 2) {
      ibc(e) = 1;
    }
  }
}

// b := minus the field at the collocation points of the given values, each
// divided by `divisor`, acting as sources with their types exchanged (a given
// potential as a dipole density, a given normal derivative as a charge
// density), exactly as the unknowns of the other type enter the solver's
// products.  With divisor 1 the values go in as read, untouched by a
// division that would flush a denormal one to zero.
void given_values_field(const SolveArgs& a, ProductPlan& plan, double divisor) {
  const int nelem = a.nelem;
  exchange_types(a.ibc, nelem);
  for (int i = 1; i <= nelem; ++i) {
    const double g = a.bcval(a.ielem(i));
    a.b(i) = divisor == 1.0 ? g : g / divisor;
    a.xsol(i) = 0;
  }
  upward_pass(plan, a.b, a.mpole, a.local);
  // Storing stays off, so the solver's first product is the one that fills
  // the self-block and coefficient stores.  The flag is set to what a
  // product without storing writes back, so that it is never read unset.
  // Nothing goes into or comes out of the coefficient word.
  LeafTable{a.iwork}.eval_flag() = 1;
  double coef_word = 0;
  downward_pass(plan, a.b, a.mpole, a.local, a.xsol,
                {.rwork = a.rwork, .iwork = a.iwork, .coef = Vec<double>{&coef_word, 1}, .nreuse = 0,
                 .liwork = a.liwork, .istore = 0});
  for (int i = 1; i <= nelem; ++i) a.b(i) = -a.xsol(i);
  exchange_types(a.ibc, nelem);
}

// The right-hand side, the field of the given values, with its lines.
void right_hand_side(const SolveArgs& a, ProductPlan& plan) {
  put_both(Order::console_first, free_record({" Calculating right-hand side b vector ......"}));
  const double c0 = cpu_time();
  given_values_field(a, plan, 1.0);
  const double c1 = cpu_time();
  put_both(Order::console_first, free_record({" CPU for computing the b vector =", c1 - c0, "(sec)"}));
}

bool all_finite(Vec<const double> v) {
  for (int i = 1; i <= v.n; ++i) {
    if (!std::isfinite(v(i))) return false;
  }
  return true;
}

// Finite entries whose two-norm has a reciprocal above the underflow limit:
// GMRES normalises its first vector by one reciprocal, which flush-to-zero
// turns into 0 for a norm beyond 1 / DBL_MIN (4.5e307), and the solve would
// stall on a zero vector.
bool within_range(Vec<const double> v) {
  return all_finite(v) && VNORM(v.n, v) * std::numeric_limits<double>::min() < 1;
}

double largest_magnitude(Vec<const double> v) {
  double m = 0;
  for (int i = 1; i <= v.n; ++i) m = std::max(m, std::fabs(v(i)));
  return m;
}

// The largest extent of the model's bounding box, in its own unit.
double model_span(Mat<const double> xyz) {
  double span = 0;
  for (int j = 1; j <= 3; ++j) {
    double lo = xyz(j, 1), hi = xyz(j, 1);
    for (int k = 2; k <= xyz.ncol; ++k) {
      lo = std::min(lo, xyz(j, k));
      hi = std::max(hi, xyz(j, k));
    }
    span = std::max(span, hi - lo);
  }
  return span;
}

// What makes the operator's own products overflow, whatever the size of the
// given values: the length unit (the coefficients and the expansions carry
// powers of the model's lengths) and the coupling constants.
std::string operator_scales(const SolveArgs& a) {
  return "look at the model's length unit (the model spans " + real_text(model_span(a.xyz)) +
         " in it) and at the sizes of alpha and beta in file input.dat";
}

// Arithmetic that overflowed leaves nothing worth writing: the result files
// stay empty (they were emptied at the start), and the log ends with the
// reason, as standard error gives it.
[[noreturn]] void stop_not_finite(const std::string& message) {
  put_log(message);
  stop(message);
}

// The products are linear in the given values: when the values scaled to at
// most 1 in size give a finite right-hand side, their size alone overflowed.
void check_right_hand_side(const SolveArgs& a, ProductPlan& plan) {
  if (within_range(a.b)) return;
  const double gmax = largest_magnitude(a.bcval);
  if (gmax > 0) {
    given_values_field(a, plan, gmax);
    if (within_range(a.b)) {
      stop_not_finite("the right-hand side overflowed: the given values in file input.dat are too large for double "
                      "precision (the largest is " + real_text(gmax) +
                      "); give them in a smaller unit, the results scale with them");
    }
  }
  stop_not_finite("the right-hand side overflowed: the products of the boundary operator overflow double precision "
                  "even for given values of size 1 (the largest given value is " + real_text(gmax) + "); " +
                  operator_scales(a));
}

// Restarted GMRES on the fast operator with the leaf-block preconditioner.
// Returns the solver's error indicator; the solution is in xsol (tree order).
int solve_system(const SolveArgs& a, ProductPlan& plan) {
  // The solver's first product computes the near field and fills the stores.
  LeafTable{a.iwork}.eval_flag() = 1;
  const GmresCallback product = [&a, &plan](Vec<double> x, Vec<double> y) { FMMATVEC(x, y, a.work, a.ia, plan); };
  const GmresCallback precondition = [&a](Vec<double> r, Vec<double> z) {
    LEAFPREC(r, z, a.work, a.ia, a.rwork, a.iwork);
  };
  // GMRES sets igpar(1..5) to (mkryl, mkryl, 0, 1, 100) itself: restart length
  // and orthogonalisation depth mkryl, no scaling, right preconditioning, 100
  // restarts.  It works on a copy of tol, so the pool keeps the value read.
  return GMRES(a.nelem, a.b, a.xsol, a.tol, a.mkryl, a.igpar, a.gwork, a.lgwork, a.bscale, a.xscale, product,
               precondition);
}

// b(e) := potential, bcval(e) := normal derivative of element e.
void to_element_order(const SolveArgs& a) {
  const int nelem = a.nelem;
  for (int i = 1; i <= nelem; ++i) a.b(a.ielem(i)) = a.xsol(i);
  // A type-1 element solved for its normal derivative and keeps its given
  // potential; every other type is read as type 2.
  for (int e = 1; e <= nelem; ++e) {
    if (a.ibc(e) == 1) std::swap(a.b(e), a.bcval(e));
  }
}

// The indicator line of the report is easily missed, and results written
// from a solution that did not converge look like any others: standard
// error says what the indicator means.
void warn_unconverged(int ierrgm) {
  switch (ierrgm) {
    case 0:
      return;
    case 1:
      put_warning(
          "GMRES ended with error indicator 1: it reached its limit of restarts before the relative residual fell "
          "below tol; the results are written from its last iterate, which has not converged");
      return;
    case 2:
      put_warning(
          "GMRES ended with error indicator 2: it stalled (the residual no longer decreased) before the relative "
          "residual fell below tol; the results are written from its last iterate, which has not converged");
      return;
    default:
      put_warning("GMRES ended with error indicator " + std::to_string(ierrgm) +
                  ": its work array is too short for the restart length; the results are written from x = 0");
      return;
  }
}

}  // namespace

ProductInputs product_inputs(const SolveArgs& a) {
  return {
      .xyz = a.xyz,
      .nodes = a.nodes,
      .dnorm = a.dnorm,
      .xcol = a.xcol,
      .ibc = a.ibc,
      .ielem = a.ielem,
      .levcel = a.levcel,
      .ifirst = a.ifirst,
      .nelcel = a.nelcel,
      .iparent = a.iparent,
      .ccent = a.ccent,
      .ilist = a.ilist,
      .rotmat = a.rotmat,
      .rootsize = a.rootsize,
      .alpha = a.alpha,
      .beta = a.beta,
      .p = a.p,
      .nout = a.nout,
      .nlevel = a.nlevel,
      .maxl = a.maxl,
  };
}

void SOLVE(const SolveArgs& a) {
  // Every product of the solve runs on one tree: its plan is made once.
  ProductPlan plan(product_inputs(a));
  right_hand_side(a, plan);
  check_right_hand_side(a, plan);
  const int ierrgm = solve_system(a, plan);
  if (ierrgm == gmres_not_finite) {
    stop_not_finite("GMRES's residual is not a finite number: a product of the boundary operator or of its "
                    "preconditioner overflowed double precision, although the right-hand side is finite; " +
                    operator_scales(a));
  }
  // Given values near the limit of double precision can have finite
  // residuals and still a solution beyond it.
  if (!all_finite(a.xsol)) {
    stop_not_finite("the solution is not a finite number: the unknowns exceed double precision for given values as "
                    "large as " + real_text(largest_magnitude(a.bcval)) + " (the model spans " +
                    real_text(model_span(a.xyz)) + "); give the given values in a smaller unit, the results scale "
                    "with them");
  }
  // Whatever the indicator, the results are written from the solution as the
  // solver left it (x = 0 when it could not start).
  put_both(Order::log_first, free_record({" Error indicator from GMRES:", ierrgm}));
  warn_unconverged(ierrgm);
  to_element_order(a);
  write_output_dat(a.b, a.bcval);
  write_output_plt(a.xyz, a.nodes, a.b, a.bcval, a.rwork);
}

}  // namespace tarnwick
