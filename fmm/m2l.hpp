// Direct multipole-to-local translation between two cells, and the unfolding
// of an expansion into all orders -n..n that it and the child-to-parent
// translation share.
#pragma once

#include <vector>

#include "common/arrays.hpp"

namespace tarnwick {

// local (order p, about ctgt) += the local expansion of the multipole
// expansion mpole (order p, about csrc), for targets near ctgt.  ctgt and
// csrc are three reals each and must differ.  Every target degree takes every
// source degree, so the irregular harmonics of ctgt - csrc are built to order
// 2p.  Reads mpole and the centres, adds into local, keeps nothing.
void M2L(int p, Expansion local, const double* ctgt, ConstExpansion mpole, const double* csrc);

// Scratch of M2L for order p, kept by a caller that translates many times.
struct M2LScratch {
  static constexpr int pad = 4;  // the sums' last group of four orders reads this far behind a row
  std::vector<cplx> s;
  std::vector<double> sre, sim, mre, mim, are, aim;
  explicit M2LScratch(int p);
};
void m2l_with(int p, Expansion local, const double* ctgt, ConstExpansion mpole, const double* csrc, M2LScratch& sc);

// X(n, m) for n = 0..p and every order m = -n..n, real and imaginary parts
// apart, row n starting at n*n: re[n*n + n + m].  Negative orders through
// X(n,-m) = (-1)^m conj(X(n,m)), which is exact.  re and im hold (p+1)^2.
void unfold_orders(ConstExpansion X, int p, double* re, double* im);

}  // namespace tarnwick
