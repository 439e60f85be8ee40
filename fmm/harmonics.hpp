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

namespace tarnwick {

// The same two recurrences for NB points at once, in structure-of-arrays
// form: the real and imaginary parts of coefficient (n, m) of point q at
// re[Expansion::index(n, m) * NB + q] and im[...].  Every value is formed by
// the operations regular_harmonics and DNHARM apply to one point, in the
// same order (the complex products spelt out as the compiler forms them),
// so the values are the same bits; the points run innermost, where they
// vectorise.
template <int NB>
void regular_harmonics_soa(int p, const double* x, const double* y, const double* z, const double* s, double* re,
                           double* im);
// dR of the harmonics in (re, im) along the unit vector (vx[q], vy[q], vz[q])
// of each point.
template <int NB>
void dnharm_soa(int p, const double* vx, const double* vy, const double* vz, const double* re, const double* im,
                double* dre, double* dim);

}  // namespace tarnwick
