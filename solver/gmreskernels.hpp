// Numerical kernels of one GMRES cycle: the guarded two-norm, the Arnoldi
// orthogonalisation, the small least-squares solve and the restart residual.
// They work on pieces of the solver's work array, allocate nothing, print
// nothing and test no divisor: the cycle calls them only where the divisors
// are nonzero (or where its stopping test can never pass anyway).
//
// Storage shared with the cycle:
//   gbasis  N x (kdim+1), column j the Krylov vector v_j
//   ghess   (kdim+1) x kdim Hessenberg matrix, reduced in place to R
//   grot    rotation k: cosine at 2k-1, sine at 2k; applied to the pair
//           (t1, t2) of entries k, k+1 it gives (c t1 - s t2, s t1 + c t2)
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

// Two-norm of x(1..n) in one pass, scaled only where squares would underflow
// (entries up to 8.232e-11) or overflow (entries from 1.304e19 / n on).
// n <= 0 gives 0.
double VNORM(int n, Vec<const double> x);

// Orthogonalises vnew = v_{l+1} in place against the last korth basis vectors
// up to v_l by modified Gram-Schmidt, writing the coefficients into
// ghess(., l), with a second pass when vnew has lost almost all its length.
// Returns the norm of the result in hnew; writes neither ghess(l+1, l) nor a
// normalised vnew (the cycle does both).
void ARNORTH(Vec<double> vnew, Mat<const double> gbasis, Mat<double> ghess, int l, int korth, double& hnew);

// y(1..l+1) holds the right-hand side of the least-squares problem (the
// cycle passes (rnorm, 0, ..., 0)); rotates it by the l rotations and solves
// R y = y(1..l) by back substitution.  y(l+1) keeps its rotated value, whose
// magnitude is the residual norm.
void HESSLSQ(Mat<const double> ghess, int l, Vec<const double> grot, Vec<double> y);

// Residual b - A x of the iterate that a full cycle of l steps produces,
// rebuilt from the basis and the rotations without a product.  v_{l+1} is
// taken unnormalised; hnew is its norm, sprod the product of the sines and
// rnorm the norm of the cycle's starting residual.
void GMRRESID(Mat<const double> gbasis, int l, Vec<const double> grot, Vec<double> grest, double hnew, double sprod,
              double rnorm);

}  // namespace tarnwick
