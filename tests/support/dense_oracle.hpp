// The dense matrix of the near-field coefficients c(t, s) of every pair of
// elements, formed by the closed forms pair by pair: what the fast product
// must reproduce when every pair were near.  O(N^2) time and memory.
#pragma once

#include <span>
#include <vector>

#include "common/arrays.hpp"
#include "support/gauss.hpp"
#include "support/meshes.hpp"

namespace tarnwick::testing {

// A mesh's element arrays as the program holds them, with 1-based views.
struct ElementArrays {
  int nelem = 0, nnode = 0;
  std::vector<double> xyz_, xcol_, dnorm_;  // 3 x nnode, 3 x nelem, 3 x nelem
  std::vector<int> nodes_, ibc_;            // 3 x nelem, nelem
  Mat<double> xyz() { return {xyz_.data(), 3, nnode}; }
  Mat<double> xcol() { return {xcol_.data(), 3, nelem}; }
  Mat<double> dnorm() { return {dnorm_.data(), 3, nelem}; }
  Mat<int> nodes() { return {nodes_.data(), 3, nelem}; }
  Vec<int> ibc() { return {ibc_.data(), nelem}; }
};

// Centroids and right-hand unit normals of the mesh; ibc per element (empty:
// every element type 1).
ElementArrays element_arrays(const Mesh& m, std::vector<int> ibc = {});

// Column-major N x N: entry (t, s) is c(t, s), the coefficient with which the
// unknown of element s enters the equation of element t (element order).
struct DenseMatrix {
  int n = 0;
  std::vector<double> a;
  double operator()(int t, int s) const { return a[(s - 1) * static_cast<std::size_t>(n) + (t - 1)]; }
};

// c(t, s) = -(alpha G + beta K') for a source of type 1, +(alpha F + beta H)
// for type 2, 0 otherwise; G and F only when alpha != 0, K' and H only when
// beta != 0; the height is 0 for t = s.
DenseMatrix dense_oracle(Mat<const double> xyz, Mat<const int> nodes, Mat<const double> xcol, Mat<const double> dnorm,
                         Vec<const int> ibc,
                         double alpha, double beta);
DenseMatrix dense_oracle(ElementArrays& e, double alpha, double beta);

// The same coefficients from the subdivided Gauss quadrature of the four
// integrals (support/gauss.hpp) instead of the closed forms, the element's
// own from the polar rule with the free terms: a reference that shares no
// formula with the program's near field.  Every pair costs a quadrature.
DenseMatrix quadrature_oracle(Mat<const double> xyz, Mat<const int> nodes, Mat<const double> xcol,
                              Mat<const double> dnorm, Vec<const int> ibc, double alpha, double beta,
                              const QuadratureOptions& opt = {});
DenseMatrix quadrature_oracle(ElementArrays& e, double alpha, double beta, const QuadratureOptions& opt = {});

// y = A x, x and y in element order (0-based spans of N entries).
std::vector<double> dense_apply(const DenseMatrix& A, std::span<const double> x);
// The same with x and y in tree order: position j holds element ielem[j-1].
std::vector<double> dense_apply_tree(const DenseMatrix& A, std::span<const int> ielem, std::span<const double> x);

}  // namespace tarnwick::testing
