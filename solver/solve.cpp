#include "solver/solve.hpp"

#include <ctime>
#include <string>
#include <utility>

#include "common/format.hpp"
#include "common/runio.hpp"
#include "fmm/downward.hpp"
#include "fmm/fmmatvec.hpp"
#include "fmm/product.hpp"
#include "fmm/upward.hpp"
#include "solver/gmres.hpp"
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

// The right-hand side: the given values act as sources with their types
// exchanged (a given potential as a dipole density, a given normal derivative
// as a charge density), exactly as the unknowns of the other type enter the
// solver's products; b is minus their field at the collocation points.
void right_hand_side(const SolveArgs& a, ProductPlan& plan) {
  const int nelem = a.nelem;
  put_both(Order::console_first, free_record({" Calculating right-hand side b vector ......"}));
  const double c0 = cpu_time();

  exchange_types(a.ibc, nelem);
  for (int i = 1; i <= nelem; ++i) {
    a.b(i) = a.bcval(a.ielem(i));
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

  const double c1 = cpu_time();
  put_both(Order::console_first, free_record({" CPU for computing the b vector =", c1 - c0, "(sec)"}));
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
  const int ierrgm = solve_system(a, plan);
  // Whatever the indicator, the results are written from the solution as the
  // solver left it (x = 0 when it could not start).
  put_both(Order::log_first, free_record({" Error indicator from GMRES:", ierrgm}));
  warn_unconverged(ierrgm);
  to_element_order(a);
  write_output_dat(a.b, a.bcval);
  write_output_plt(a.xyz, a.nodes, a.b, a.bcval, a.rwork);
}

}  // namespace tarnwick
