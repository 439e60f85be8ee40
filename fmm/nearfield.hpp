// Closed-form integrals of the four kernels over one flat constant triangle T
// (unit normal n) at one target point X (unit normal n_t), r = |X - Y|:
//   G  =  1/4pi  int_T 1/r                                   single layer
//   F  =  1/4pi  int_T (X-Y).n / r^3                         double layer
//   K' = -1/4pi  int_T (X-Y).n_t / r^3                       n_t . grad G
//   H  =  1/4pi  int_T n_t.n/r^3 - 3 ((X-Y).n)((X-Y).n_t)/r^5  n_t . grad F
// At the element's own centroid G is the weakly singular integral, H its
// finite part, and F = +1/2, K' = -1/2 carry the free term.
//
// Everything is done edge by edge in a frame of the source triangle: origin
// at its first node, e1 along its first edge, e2 = n x e1, third axis the
// stored normal.  The stored normal must be the right-hand normal of the node
// order (vertices counter-clockwise in the frame); with the reverse normal the
// values are not the integrals.
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

// Frame of one source triangle, formed once and used for all its targets.
struct SourceFrame {
  double o[3];   // first node
  double e1[3];  // unit vector along the first edge
  double e2[3];  // n x e1
  double n[3];   // the stored unit normal
  double vx[3];  // in-plane vertices; vertex 1 is (0, 0)
  double vy[3];
};

// One target seen from a source frame.
struct FrameTarget {
  double px, py;       // projection onto the source plane
  double z;            // height above it (exactly 0 for the source itself)
  double ntx, nty, ntz;  // target normal in the frame
};

// Frame of the triangle p1, p2, p3 with the unit normal n as given.
SourceFrame source_frame(const double* p1, const double* p2, const double* p3, const double* n);
// Frame of element e of the model (nodes from xyz, normal from dnorm).
SourceFrame source_frame(Mat<const double> xyz, Mat<const int> nodes, Mat<const double> dnorm, int e);

// The target point x with unit normal nt; `self` when x is the source
// element's own collocation point, which puts it exactly into the plane.
FrameTarget frame_target(const SourceFrame& fr, const double* x, const double* nt, bool self);

// G (when want_g) and K' (when want_k); F (when want_f) and H (when
// want_h).  A value not asked for is 0.
void near_gk(const SourceFrame& fr, const FrameTarget& tg, bool want_g, bool want_k, double& g, double& kp);
void near_fh(const SourceFrame& fr, const FrameTarget& tg, bool want_f, bool want_h, double& f, double& h);

// The coefficient c with which a source of boundary-condition type `type`
// enters the target's equation: -(alpha G + beta K') for type 1,
// +(alpha F + beta H) for type 2, 0 for any other type; G and F are formed
// only when alpha != 0, K' and H only when beta != 0.
double near_coef(const SourceFrame& fr, const FrameTarget& tg, int type, double alpha, double beta);

}  // namespace tarnwick
