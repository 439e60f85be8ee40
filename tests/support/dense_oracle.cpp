/*
 * Builds the reference matrices and products the tests compare the fast method against.
 * element_arrays flattens a Mesh into column-major node, centroid, normal and connectivity arrays.
 * dense_oracle fills column s with source s's near-field coefficient at every target from the
 * program's closed forms, and quadrature_oracle fills the same layout from the Gauss integrals.
 * dense_apply and dense_apply_tree multiply by the result, the latter converting between tree
 * order and element order through ielem. Columns are independent, so each OpenMP thread writes
 * whole columns of one shared buffer.
 */
#include "support/dense_oracle.hpp"

#include <cstddef>
#include <utility>

#include "fmm/nearfield.hpp"

namespace tarnwick::testing {

ElementArrays element_arrays(const Mesh& m, std::vector<int> ibc) {
  ElementArrays e;
  e.nelem = m.nelem();
  e.nnode = m.nnode();
  for (const auto& p : m.xyz) e.xyz_.insert(e.xyz_.end(), p.begin(), p.end());
  for (int i = 1; i <= e.nelem; ++i) {
    const auto c = centroid(m, i);
    const auto n = normal(m, i);
    e.xcol_.insert(e.xcol_.end(), c.begin(), c.end());
    e.dnorm_.insert(e.dnorm_.end(), n.begin(), n.end());
    e.nodes_.insert(e.nodes_.end(), m.tri[i - 1].begin(), m.tri[i - 1].end());
  }
  // A non-empty ibc is taken as given, so its length should equal nelem.
  e.ibc_ = ibc.empty() ? std::vector<int>(e.nelem, 1) : std::move(ibc);
  return e;
}

DenseMatrix dense_oracle(Mat<const double> xyz, Mat<const int> nodes, Mat<const double> xcol, Mat<const double> dnorm,
                         Vec<const int> ibc,
                         double alpha, double beta) {
  DenseMatrix A;
  // The size comes from ibc alone; the other views must hold at least that many elements.
  A.n = ibc.n;
  const int n = A.n;
  A.a.assign(static_cast<std::size_t>(n) * n, 0.0);
  // Each thread fills its own columns (sources).
#pragma omp parallel for schedule(static)
  for (int s = 1; s <= n; ++s) {
    const SourceFrame fr = source_frame(xyz, nodes, dnorm, s);
    // Column s starts at (s-1)*n, as DenseMatrix::operator() reads it: with n = 4, s = 2 fills
    // a[4..7].
    double* col = A.a.data() + static_cast<std::size_t>(s - 1) * n;
    for (int t = 1; t <= n; ++t) {
      // t == s tells frame_target that the target is the source's own collocation point.
      col[t - 1] = near_coef(fr, frame_target(fr, &xcol(1, t), &dnorm(1, t), t == s), ibc(s), alpha, beta);
    }
  }
  return A;
}

DenseMatrix dense_oracle(ElementArrays& e, double alpha, double beta) {
  return dense_oracle(e.xyz(), e.nodes(), e.xcol(), e.dnorm(), e.ibc(), alpha, beta);
}

DenseMatrix quadrature_oracle(Mat<const double> xyz, Mat<const int> nodes, Mat<const double> xcol,
                              Mat<const double> dnorm, Vec<const int> ibc, double alpha, double beta,
                              const QuadratureOptions& opt) {
  DenseMatrix A;
  A.n = ibc.n;
  const int n = A.n;
  A.a.assign(static_cast<std::size_t>(n) * n, 0.0);
  auto point = [](Mat<const double> m, int k) { return Point{m(1, k), m(2, k), m(3, k)}; };
  // Each thread fills its own columns (sources); a source's cost varies with
  // how many targets lie close to it.
#pragma omp parallel for schedule(dynamic, 8)
  for (int s = 1; s <= n; ++s) {
    // nodes holds 1-based node numbers, read through the 1-based xyz view.
    const Point a = point(xyz, nodes(1, s)), b = point(xyz, nodes(2, s)), c = point(xyz, nodes(3, s));
    double* col = A.a.data() + static_cast<std::size_t>(s - 1) * n;
    for (int t = 1; t <= n; ++t) {
      const Point x = point(xcol, t);
      // The diagonal needs the polar self rule, since x lies on its own triangle; other pairs use
      // the subdivided rule with the target's normal.
      const KernelIntegrals q =
          t == s ? self_quadrature(a, b, c, x, opt) : kernel_quadrature(a, b, c, x, point(dnorm, t), opt);
      const int type = ibc(s);
      // On the diagonal, q.f = 0.5 and q.k = -0.5 are the free terms, so a type 1 diagonal entry
      // is -(alpha g - beta/2).
      col[t - 1] = type == 1 ? -(alpha * q.g + beta * q.k) : type == 2 ? alpha * q.f + beta * q.h : 0.0;
    }
  }
  return A;
}

DenseMatrix quadrature_oracle(ElementArrays& e, double alpha, double beta, const QuadratureOptions& opt) {
  return quadrature_oracle(e.xyz(), e.nodes(), e.xcol(), e.dnorm(), e.ibc(), alpha, beta, opt);
}

std::vector<double> dense_apply(const DenseMatrix& A, std::span<const double> x) {
  const int n = A.n;
  std::vector<double> y(n, 0.0);
  for (int s = 0; s < n; ++s) {
    const double* col = A.a.data() + static_cast<std::size_t>(s) * n;
    // Accumulates by columns so the inner loop walks contiguous memory.
    for (int t = 0; t < n; ++t) y[t] += col[t] * x[s];
  }
  return y;
}

std::vector<double> dense_apply_tree(const DenseMatrix& A, std::span<const int> ielem, std::span<const double> x) {
  const int n = A.n;
  std::vector<double> xe(n), ytree(n);
  // ielem[j] is the 1-based element at tree position j. With ielem = {3, 1, 2}, x[0] lands in
  // xe[2] and ytree[0] is read back from ye[2]. ielem must be a permutation of 1..n.
  for (int j = 0; j < n; ++j) xe[ielem[j] - 1] = x[j];
  const std::vector<double> ye = dense_apply(A, xe);
  for (int j = 0; j < n; ++j) ytree[j] = ye[ielem[j] - 1];
  return ytree;
}

}  // namespace tarnwick::testing
