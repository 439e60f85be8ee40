// The near field of one product: the closed-form interaction of one source
// cell's elements with one target cell's collocation points, and the two
// stores that spare later products from forming the closed forms again:
//   rwork  every leaf's self block, written by the solve's first product,
//          factored in place by the preconditioner's first call, and rebuilt
//          from its factors by every later product;
//   coef   the coefficients of pairs of two different cells, written by the
//          first product while the capacity nreuse lasts and read back in the
//          same order by later ones.
//
// Evaluation stage, shared by every call of one product:
//   ieval   1 in the solve's first product (compute and store), else 2
//           (rebuild self blocks, read stored pairs back);
//   istore  1 in the solver's products; 0 computes every pair and neither
//           stores nor reads anything (the right-hand side, the list-3/4 calls);
//   ipos    next position of coef; the caller sets it to 1 per product;
//   ncoef   running count of the positions of every call (self pairs and
//           list-3/4 calls included); the caller sets it to 1 per product.
// Every product makes the same calls in the same order, so the pairs that fit
// in the first product are exactly the ones read back later.
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

// y(t) += c(t, s) x(s) for the nt targets itgt and the ns sources isrc (their
// segments of the element order; y and x start at the cells' first tree
// positions).  dblk and ipiv are the target leaf's block in rwork and its
// row-interchange entries, from their first entries on; both are used only
// when icell = jcell.  Sources of a type other than 1 and 2 add nothing and
// are stored as 0, so that a read-back stays aligned.  Ends with
// ncoef += nt * ns whatever branch it took.
void NEWDIRECT(Vec<const int> itgt, Vec<const int> isrc, Mat<const int> nodes, Mat<const double> xcol,
               Mat<const double> xyz, int nt, int ns, Mat<const double> dnorm, Vec<double> y, Vec<const double> x,
               Vec<const int> ibc, Vec<double> dblk, Vec<double> coef, int icell, int jcell, int& ipos, int nreuse,
               int ieval, int& ncoef, int istore, Vec<const int> ipiv, double alpha, double beta);

// What one call of NEWDIRECT does to the two position counters, without
// running it: lets a caller that runs the calls of a product out of order
// start each call at the positions the calls before it leave.
void newdirect_counters(int nt, int ns, int icell, int jcell, int nreuse, int ieval, int istore, int& ipos,
                        int& ncoef);

// After the positions of the solve's first product are known: when the
// store of nreuse reals holds only `held` of the `needed` coefficients of
// pairs of two cells, standard error says so, since every product then forms
// the rest again and the solve slows down far beyond the model's growth.
// Nothing when all of them fit or nothing is to be stored.
void report_full_store(long long held, long long needed, int nreuse);

// q := the n x n block whose factors dblk holds (lower factor with the pivots
// on and below the diagonal, unit upper factor above it), with the row
// interchanges ipiv(1..n) undone from n down to 1.  lf and uf are n x n
// scratch for the two factors.  Safe to run on several threads at once, each
// with its own q, lf and uf; every entry of q comes out the same bits
// whatever the number of threads.
void rebuild_block(int n, Vec<const double> dblk, Vec<const int> ipiv, Mat<double> q, Mat<double> lf,
                   Mat<double> uf);

}  // namespace tarnwick
