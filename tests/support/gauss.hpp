// Gauss-Legendre quadrature on [0, 1], and the reference integrals of the
// four boundary kernels over a flat triangle built on it, for the tests and
// the bench tools.  Nothing here uses the program's closed forms.
#pragma once

#include <array>
#include <vector>

namespace tarnwick::testing {

struct GaussRule {
  std::vector<double> x, w;  // n nodes, ascending, and their weights (summing to 1)
};

// The n-point rule, nodes found by Newton's method on the Legendre
// polynomial to full double precision.
GaussRule gauss_legendre01(int n);

using Point = std::array<double, 3>;

// The four kernels over the triangle T = (a, b, c) at the target x (unit
// normal nt), each divided by 4 pi, with n the unit right-hand normal of
// a, b, c and r = |x - y|:
//   g = int 1/r,  f = int (x-y).n / r^3,  k = -int (x-y).nt / r^3,
//   h = int nt.n / r^3 - 3 ((x-y).n)((x-y).nt) / r^5.
struct KernelIntegrals {
  double g, f, k, h;
};

// How finely the triangle is cut: every piece is integrated by the n x n
// Gauss product rule on the collapsed square once its distance from the
// target is at least `ratio` times its diameter; closer pieces are cut into
// four.  The rule's error on a piece falls like (1 / (2 ratio))^(2n).
struct QuadratureOptions {
  int n = 10;
  double ratio = 1.5;
  int max_depth = 40;
};

// x off the triangle (not on it, and not on its edges in its plane).
KernelIntegrals kernel_quadrature(const Point& a, const Point& b, const Point& c, const Point& x, const Point& nt,
                                  const QuadratureOptions& opt = {});

// x inside the triangle, in its plane (a collocation point on its own
// element), with nt the triangle's normal: g is the weakly singular
// integral and h the finite part of the hypersingular one, both in polar
// coordinates about x, which take the singularity out; f and k are the free
// terms +1/2 and -1/2 that the boundary equations give an element at its
// own point (their integrands vanish in the plane).
KernelIntegrals self_quadrature(const Point& a, const Point& b, const Point& c, const Point& x,
                                const QuadratureOptions& opt = {});

}  // namespace tarnwick::testing
