// Gauss-Legendre quadrature on [0, 1], for the tests' reference integrals.
#pragma once

#include <vector>

namespace tarnwick::testing {

struct GaussRule {
  std::vector<double> x, w;  // n nodes, ascending, and their weights (summing to 1)
};

// The n-point rule, nodes found by Newton's method on the Legendre
// polynomial to full double precision.
GaussRule gauss_legendre01(int n);

}  // namespace tarnwick::testing
