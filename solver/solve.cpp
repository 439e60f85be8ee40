#include "solver/solve.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/format.hpp"
#include "common/runio.hpp"
#include "fmm/fmmatvec.hpp"
#include "fmm/product.hpp"
#include "solver/gmres.hpp"
#include "solver/leafprec.hpp"

namespace tarnwick {
namespace {

// The result files are built in memory and handed to the file in pieces of
// about this size: few writes, and a bounded buffer on a model of millions of
// elements.
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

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

// Writes what the buffer holds once it has grown past a chunk (or always,
// when `last`), and empties it.
void drain(std::FILE* f, const char* name, std::string& buf, bool last) {
  if (!last && buf.size() < chunk_bytes) return;
  write_text(f, name, buf);
  buf.clear();
}

// Buffered bytes that fail to reach the file fail here, not silently at close.
void flush_checked(std::FILE* f, const char* name) {
  if (std::fflush(f) != 0) file_error(name, 0, std::string("cannot write: ") + std::strerror(errno));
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
  // the self-block and coefficient stores.  The product needs a flag word to
  // read and write: word 3 of the leaf table is leaf 1's block start, 1, which
  // is also the value a product without storing writes back.  Nothing goes
  // into or comes out of the coefficient word.
  double coef_word = 0;
  constexpr int flag_word = 3;
  downward_pass(plan, a.b, a.mpole, a.local, a.xsol,
                {.rwork = a.rwork, .iwork = a.iwork, .coef = Vec<double>{&coef_word, 1}, .nreuse = 0,
                 .liwork = flag_word, .istore = 0});
  for (int i = 1; i <= nelem; ++i) a.b(i) = -a.xsol(i);
  exchange_types(a.ibc, nelem);

  const double c1 = cpu_time();
  put_both(Order::console_first, free_record({" CPU for computing the b vector =", c1 - c0, "(sec)"}));
}

// Restarted GMRES on the fast operator with the leaf-block preconditioner.
// Returns the solver's error indicator; the solution is in xsol (tree order).
int solve_system(const SolveArgs& a, ProductPlan& plan) {
  // The solver's first product computes the near field and fills the stores.
  a.iwork(a.liwork) = 1;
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

void write_output_dat(const SolveArgs& a) {
  std::FILE* f = run_files().out;
  const char* name = "output.dat";
  std::string buf;
  buf.reserve(chunk_bytes + 256);
  buf += " BEM Solution on the Boundary:\n";
  buf += "   \tNode\t  Potential        Normal Derivative\n";
  for (int e = 1; e <= a.nelem; ++e) {
    append_i(buf, 10, e);
    append_e(buf, 20, 8, a.b(e));
    append_e(buf, 20, 8, a.bcval(e));
    buf += '\n';
    drain(f, name, buf, false);
  }
  drain(f, name, buf, true);
  flush_checked(f, name);
}

// Node sums of the corner count, the potential and the normal derivative,
// turned into averages.  A node that one element names twice counts twice;
// a node that no element names gets 0 for both averages.
void node_averages(const SolveArgs& a, Mat<double> sums) {
  for (int k = 1; k <= a.nnode; ++k) sums(1, k) = sums(2, k) = sums(3, k) = 0;
  for (int e = 1; e <= a.nelem; ++e) {
    for (int j = 1; j <= 3; ++j) {
      const int k = a.nodes(j, e);
      sums(1, k) += 1;
      sums(2, k) += a.b(e);
      sums(3, k) += a.bcval(e);
    }
  }
  for (int k = 1; k <= a.nnode; ++k) {
    if (sums(1, k) > 0) {
      sums(2, k) /= sums(1, k);
      sums(3, k) /= sums(1, k);
    }
  }
}

void write_output_plt(const SolveArgs& a) {
  const char* name = "output.plt";
  std::FILE* f = open_output(name);
  std::string buf;
  buf.reserve(chunk_bytes + 256);
  buf += free_record({"title =\"ZUDAZ model and results\""});
  buf += '\n';
  buf += free_record({"Variables = \"x\",\"y\",\"z\",\"phi\",\"q\""});
  buf += '\n';
  // (1X,A19,I8,A4,I8,A28): A4 keeps ", e=" of ", e= ", A28 puts four blanks
  // before the last text.
  buf += ' ';
  buf += fmt_a(19, "zone t=\"model\", n= ");
  append_i(buf, 8, a.nnode);
  buf += fmt_a(4, ", e= ");
  append_i(buf, 8, a.nelem);
  buf += fmt_a(28, ", f=fepoint, et=triangle");
  buf += '\n';

  // The self blocks are spent once the solver has returned, so their store
  // holds the sums when it is long enough; a coarse model (or a tree without
  // leaves) has fewer block reals than 3 nnode and gets scratch of its own.
  const long long need = 3LL * a.nnode;
  std::vector<double> scratch;
  double* front = a.rwork.p;
  if (a.rwork.n < need) {
    scratch.resize(static_cast<std::size_t>(need));
    front = scratch.data();
  }
  const Mat<double> sums{front, 3, a.nnode};
  node_averages(a, sums);

  for (int k = 1; k <= a.nnode; ++k) {
    append_e(buf, 25, 8, a.xyz(1, k));
    append_e(buf, 25, 8, a.xyz(2, k));
    append_e(buf, 25, 8, a.xyz(3, k));
    append_e(buf, 25, 8, sums(2, k));
    append_e(buf, 25, 8, sums(3, k));
    buf += '\n';
    drain(f, name, buf, false);
  }
  for (int e = 1; e <= a.nelem; ++e) {
    append_i(buf, 12, a.nodes(1, e));
    append_i(buf, 12, a.nodes(2, e));
    append_i(buf, 12, a.nodes(3, e));
    buf += '\n';
    drain(f, name, buf, false);
  }
  drain(f, name, buf, true);

  const std::string open_line = free_record({"Open 'output.plt' to view the model and result plots with tecplot"});
  put_console(open_line);
  put_console(free_record({}));
  put_log(open_line);
  put_log(free_record({}));

  flush_checked(f, name);
  if (std::fclose(f) != 0) file_error(name, 0, std::string("cannot close: ") + std::strerror(errno));
}

}  // namespace

void SOLVE(const SolveArgs& a) {
  // Every product of the solve runs on one tree: its plan is made once.
  ProductPlan plan(pool_product_inputs(a.work, a.ia));
  right_hand_side(a, plan);
  const int ierrgm = solve_system(a, plan);
  // Whatever the indicator, the results are written from the solution as the
  // solver left it (x = 0 when it could not start).
  put_both(Order::log_first, free_record({" Error indicator from GMRES:", ierrgm}));
  to_element_order(a);
  write_output_dat(a);
  write_output_plt(a);
}

}  // namespace tarnwick
