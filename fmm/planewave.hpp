// Plane-wave (exponential) expansions along +z: the quadrature they rest on,
// and the conversions multipole -> plane waves -> local expansion.
//
// A plane-wave expansion xexp(j, k) holds the sample at angle
// alpha_j = 2 pi j / nang(k), j = 1..nang(k), of quadrature node k = 1..nout,
// in a complex array of leading dimension nthmax (the largest nang) and nout
// columns.  Rows nang(k)+1..nthmax of column k hold no sample: the
// conversions neither write nor read them.  An expansion belongs to a centre
// and a length scale d, with decay lambda_k = rlam(k)/d.
//
// The conversions carry no factor 1/(4 pi) and no sign: whatever the moments
// carry reaches the local expansion unchanged.
#pragma once

#include <memory>
#include <vector>

#include "common/arrays.hpp"
#include "common/constants.hpp"

namespace tarnwick {

// Copies the quadrature of nout = 8, 17 or 26 nodes into rlam, wlam, nang
// (each at least nout entries).  Any other nout stops the run; nothing is
// written then.
void VWTS(Vec<double> rlam, Vec<double> wlam, Vec<int> nang, int nout);

// Multipole expansion mpole (order p, about some centre) -> plane-wave
// expansion xexp (nthmax x nout) about the same centre at length scale
// `scale`.  Overwrites exactly the samples j = 1..nang(k) of every column k.
void M2X(double scale, Vec<double> wlam, Vec<double> rlam, Vec<int> nang, int nout, Expansion mpole,
         Mat<cplx> xexp, int p, int nthmax);

// Plane-wave expansion xexp at length scale `scale` -> local expansion of
// order p about the same centre.  X2L overwrites every coefficient of
// `local`; X2LZ adds to it.  Note the order: output fifth, input sixth.
void X2L(double scale, Vec<double> rlam, Vec<int> nang, int nout, Expansion local, Mat<cplx> xexp,
         int p, int nthmax);
void X2LZ(double scale, Vec<double> rlam, Vec<int> nang, int nout, Expansion local, Mat<cplx> xexp,
          int p, int nthmax);

// Angle of sample j (1-based) of a node of nang samples, (j 2pi)/nang.  The
// conversions and the diagonal shift take every angle from here, so that
// their angles agree to the last bit.
inline double sample_angle(int j, int nang) { return (j * twopi) / nang; }

// The quadrature of nout nodes for expansions of order p, as the product
// keeps it for a run, with the packed layout of a plane-wave expansion that
// the product uses internally: the samples of node k at off[k-1] ..
// off[k-1] + nang(k) - 1 (nsample in all), no rows behind nang(k).  Built by
// VWTS, so a wrong nout stops the run here.
struct AngleTable;
struct PlaneWaves {
  int nout = 0, p = 0, nthmax = 0, nsample = 0;
  std::vector<double> rlam, wlam;
  std::vector<int> nang, off;
  std::unique_ptr<const AngleTable> angles;  // cos and sin of m alpha_j
  PlaneWaves(int nout, int p);
  ~PlaneWaves();
  PlaneWaves(PlaneWaves&&) noexcept;
};

// Scratch of the packed conversions, sized once per quadrature; one per
// thread.
struct ConversionScratch {
  std::vector<double> fbr, fbi;
  std::vector<cplx> f;
  std::vector<double> are, aim, gre, gim, pw;
  explicit ConversionScratch(const PlaneWaves& q);
};

// M2X and X2L/X2LZ (add = true) on packed expansions xs of q.nsample
// samples; the same arithmetic as the public routines, without allocating.
void m2x_packed(const PlaneWaves& q, double scale, ConstExpansion mpole, cplx* xs, ConversionScratch& sc);
void x2l_packed(const PlaneWaves& q, double scale, const cplx* xs, Expansion local, bool add, ConversionScratch& sc);

}  // namespace tarnwick
