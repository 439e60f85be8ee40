// Regular solid harmonics R(n,m) = r^n P_n^m(cos t) e^{im phi} / (n+m)! (no
// Condon-Shortley sign) in triangular expansion storage, and their derivative
// along a unit vector.
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

// Fills R(n,m), 0 <= m <= n <= R.p, of the vector (x, y, z), every term
// multiplied by the start value s (so that a quadrature weight costs no
// second pass).  Needs no trigonometry and holds at the origin.
void regular_harmonics(Expansion R, double x, double y, double z, double s);

// dR := derivative of the harmonics held in R along the unit vector v (three
// reals); linear in R.  dR(0,0), dR(1,0), dR(1,1) are always formed, so
// p >= 1 is assumed.
void DNHARM(Expansion dR, Expansion R, int p, const double* v);

}  // namespace tarnwick
