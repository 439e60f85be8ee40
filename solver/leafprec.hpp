// The block-diagonal preconditioner of the solver: z = M^-1 r, M made of the
// self blocks of the leaves.  The solve's first product stores each leaf's
// block in rwork; the first call here factors it in place, every later call
// only substitutes, and later products rebuild the block from the factors.
//
// Leaf table iwork (tree/leaftable.hpp): per leaf its cell, the start s of
// its block in rwork and its job flag; the row-interchange entries by tree
// position.  Leaf j's part of rwork is its n x n block (column-major, ld n)
// and n reals of scratch behind it.
//
// Factored layout, which the near-field rebuild relies on: on and below the
// diagonal the lower factor L with the pivots on its diagonal; above it the
// strict upper part of the unit upper factor U; ipiv(k) the row exchanged
// with row k at step k (k <= ipiv(k) <= n).  Exchanging rows k and ipiv(k) of
// the block for k = 1..n in turn gives L U.
#pragma once

#include "common/arrays.hpp"
#include "common/workpool.hpp"

namespace tarnwick {

// Codes of DLAX.
constexpr int dlax_singular = 20000;  // zero row, pivot zero or too small, zero diagonal of L
constexpr int dlax_invalid = 30000;   // job flag not 1 or 2, no rows, interchange entry out of range

// Factor (job 1) and solve, or only solve (job 2), the n x n block a, in
// place: Crout form, rows scaled implicitly by their largest entries, partial
// pivoting that keeps the earlier row on a tie.  w holds n reals of scratch;
// z holds the right-hand side on entry and the solution on return.  Returns 0
// or an error code.
int DLAX(int job, int n, Mat<double> a, Vec<int> ipiv, Vec<double> w, Vec<double> z);

// The solver's preconditioner callback: z := M^-1 r, both nelem reals in tree
// order.  Finds ifirst and nelcel in the pool; writes z, the blocks and their
// scratch in rwork, the job flags and the interchange entries.  Without leaves
// M is the identity.  A failing block writes its code to "output.log",
// " dlax error" to the console and a line naming the leaf's elements to
// standard error, and ends the run.
void LEAFPREC(Vec<const double> r, Vec<double> z, Slot* work, Vec<const int> ia, Vec<double> rwork, Vec<int> iwork);

}  // namespace tarnwick
