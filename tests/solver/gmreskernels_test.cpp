#include "solver/gmreskernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnwick {
namespace {

Vec<double> view(std::vector<double>& v) { return Vec<double>{v.data(), static_cast<int>(v.size())}; }

// Deterministic numbers in [-1, 1) that do not depend on the library's
// distributions.
struct Lcg {
  std::uint64_t s;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * 0x1p-52 - 1.0;
  }
};

// An orthonormal basis of `ncol` columns of length n, column-major, from
// Gram-Schmidt run twice on random columns.
std::vector<double> orthonormal_basis(int n, int ncol, std::uint64_t seed) {
  Lcg rng{seed};
  std::vector<double> q(static_cast<std::size_t>(n) * ncol);
  for (double& v : q) v = rng.next();
  for (int j = 0; j < ncol; ++j) {
    double* qj = &q[static_cast<std::size_t>(j) * n];
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < j; ++i) {
        const double* qi = &q[static_cast<std::size_t>(i) * n];
        double d = 0.0;
        for (int k = 0; k < n; ++k) d += qi[k] * qj[k];
        for (int k = 0; k < n; ++k) qj[k] -= d * qi[k];
      }
    }
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += qj[k] * qj[k];
    s = std::sqrt(s);
    for (int k = 0; k < n; ++k) qj[k] /= s;
  }
  return q;
}

// Extended-precision reference norm: long double squares of entries near
// 1e300 or 1e-300 neither overflow nor underflow.
double reference_norm(const std::vector<double>& x) {
  long double s = 0.0L;
  for (double v : x) s += static_cast<long double>(v) * v;
  return static_cast<double>(std::sqrt(s));
}

TEST(Vnorm, AllRangesAgainstExtendedPrecision) {
  struct Case {
    const char* what;
    std::vector<double> x;
  };
  const Case cases[] = {
      {"ordinary", {3.0, -4.0, 12.0}},
      {"tiny only, growing", {1e-200, -3e-201, 2e-199, 0.0, 5e-200}},
      {"zeros, tiny, then ordinary", {0.0, -0.0, 1e-12, -2e-11, 1.0, -2.5, 3.0}},
      {"tiny first entry, ordinary rest", {-7e-15, 0.25, 0.5}},
      {"huge", {1e300, -2e300, 5e299}},
      {"ordinary then huge then smaller", {1.0, 2.0, 1e200, -3.0, 1e199}},
      {"tiny, ordinary, huge, tiny, larger huge", {1e-30, 2.0, 1e200, -3e-5, 1e201, 7.0}},
      // With n = 10 the middle range ends at 1.304e18: the scaled phase takes over.
      {"just above the huge threshold", {1.0, 1.0, 1.0, 1.0, 1.304e18, 1.0, 1.0, 1.0, 1.0, -1.0}},
      {"just below it", {1.0, 1.0, 1.0, 1.0, 1.3e18, 1.0, 1.0, 1.0, 1.0, -1.0}},
  };
  // A handful of roundings per entry.
  constexpr double rel = 1e-15;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> x = c.x;
    const double got = VNORM(static_cast<int>(x.size()), view(x));
    const double want = reference_norm(c.x);
    EXPECT_TRUE(std::isfinite(got));
    EXPECT_NEAR(got, want, rel * want);
  }
}

TEST(Vnorm, ZeroAndSingleTinyEntry) {
  std::vector<double> zeros(5, 0.0);
  EXPECT_EQ(VNORM(5, view(zeros)), 0.0);
  EXPECT_EQ(VNORM(0, view(zeros)), 0.0);
  EXPECT_EQ(VNORM(-3, view(zeros)), 0.0);
  // A single entry below the small threshold comes back exactly.
  std::vector<double> one{0.0, 0.0, -3e-12, 0.0};
  EXPECT_EQ(VNORM(4, view(one)), 3e-12);
  std::vector<double> at_cutlo{8.232e-11};
  EXPECT_EQ(VNORM(1, view(at_cutlo)), 8.232e-11);
  // Only the first n entries count.
  std::vector<double> tail{3.0, 4.0, 1e300};
  EXPECT_EQ(VNORM(2, view(tail)), 5.0);
}

// Basis v_1..v_l (orthonormal) in the first l columns of an n x (l+1) array,
// the new vector in column l+1, as the cycle lays them out.
struct Arnoldi {
  int n, l;
  std::vector<double> basis, hess;
  Mat<double> b() { return Mat<double>{basis.data(), n, l + 1}; }
  Mat<double> h() { return Mat<double>{hess.data(), l + 1, l}; }
  Vec<double> vnew() { return b().col(l + 1); }

  Arnoldi(int n_, int l_, std::uint64_t seed) : n(n_), l(l_), basis(orthonormal_basis(n_, l_ + 1, seed)) {
    hess.assign(static_cast<std::size_t>(l + 1) * l, 0.0);
  }
  // vnew := sum coef_i v_i + w * v_{l+1}
  void set_new(const std::vector<double>& coef, double w) {
    std::vector<double> v(n, 0.0);
    for (int k = 1; k <= n; ++k) {
      v[k - 1] = w * b()(k, l + 1);
      for (int i = 1; i <= l; ++i) v[k - 1] += coef[i - 1] * b()(k, i);
    }
    for (int k = 1; k <= n; ++k) vnew()(k) = v[k - 1];
  }
  // max_k | original_k - (sum H(i,l) v_i + vnew)_k |
  double reconstruction_error(const std::vector<double>& original) {
    double err = 0.0;
    for (int k = 1; k <= n; ++k) {
      double s = vnew()(k);
      for (int i = 1; i <= l; ++i) s += h()(i, l) * b()(k, i);
      err = std::max(err, std::fabs(s - original[k - 1]));
    }
    return err;
  }
};

TEST(Arnorth, SplitsVectorIntoBasisPartAndRemainder) {
  Arnoldi a(9, 4, 11);
  // Keep the exact direction of v_5 to compare the remainder against.
  std::vector<double> v5(9);
  for (int k = 1; k <= 9; ++k) v5[k - 1] = a.b()(k, 5);
  const std::vector<double> coef{0.5, -2.0, 0.0, 1.25};
  a.set_new(coef, 0.75);
  std::vector<double> original(a.vnew().p, a.vnew().p + 9);
  double hnew = -1.0;
  ARNORTH(a.vnew(), a.b(), a.h(), 4, 4, hnew);
  constexpr double tol = 1e-14;  // rounding of a few dot products of length 9
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(a.h()(i, 4), coef[i - 1], tol) << i;
  EXPECT_NEAR(hnew, 0.75, tol);
  for (int k = 1; k <= 9; ++k) EXPECT_NEAR(a.vnew()(k), 0.75 * v5[k - 1], tol);
  EXPECT_LT(a.reconstruction_error(original), tol);
  // Nothing beyond column l of H is touched.
  EXPECT_EQ(a.h()(5, 4), 0.0);
}

TEST(Arnorth, OrthogonalVectorIsLeftAlone) {
  // Unit basis vectors: every coefficient is exactly 0, so no update.
  const int n = 4, l = 2;
  std::vector<double> basis{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 4};
  std::vector<double> hess(static_cast<std::size_t>(l + 1) * l, -9.0);
  Mat<double> b{basis.data(), n, l + 1};
  Mat<double> h{hess.data(), l + 1, l};
  double hnew = 0.0;
  ARNORTH(b.col(3), b, h, l, l, hnew);
  EXPECT_EQ(h(1, 2), 0.0);
  EXPECT_EQ(h(2, 2), 0.0);
  EXPECT_EQ(hnew, 5.0);
  EXPECT_EQ(basis[10], 3.0);
  EXPECT_EQ(basis[11], 4.0);
  EXPECT_EQ(h(1, 1), -9.0);  // other columns untouched
}

TEST(Arnorth, SecondPassOnVectorInTheSpan) {
  // A basis that has lost a little orthogonality, as a long Arnoldi run
  // does: v3 leans towards v2 by delta.  vnew = 2 v1 - 0.5 v3 lies in the
  // span, but one pass of Gram-Schmidt leaves -0.5 delta v2 behind and books
  // it as a coefficient of v2.  That remainder is far below a thousandth of
  // the vector's length, so the second pass runs and takes it back out.
  constexpr double delta = 1e-13;
  Arnoldi a(8, 3, 5);
  for (int k = 1; k <= 8; ++k) a.b()(k, 3) += delta * a.b()(k, 2);
  a.set_new({2.0, 0.0, -0.5}, 0.0);
  std::vector<double> original(a.vnew().p, a.vnew().p + 8);

  double hnew = -1.0;
  ARNORTH(a.vnew(), a.b(), a.h(), 3, 3, hnew);
  // One pass alone would leave H(2,3), hnew and the remainder at
  // 0.5 delta = 5e-14; rounding of the basis is a few 1e-16.
  constexpr double tol = 2e-15;
  EXPECT_NEAR(a.h()(1, 3), 2.0, tol);
  EXPECT_NEAR(a.h()(2, 3), 0.0, tol);
  EXPECT_NEAR(a.h()(3, 3), -0.5, tol);
  EXPECT_GE(hnew, 0.0);
  EXPECT_LT(hnew, tol);
  for (int k = 1; k <= 8; ++k) EXPECT_LT(std::fabs(a.vnew()(k)), tol);
  // The decomposition stays exact through both passes.
  EXPECT_LT(a.reconstruction_error(original), tol);
}

// Givens QR of an (l+1) x l Hessenberg matrix, with the rotation rule
// (t1, t2) -> (c t1 - s t2, s t1 + c t2); returns R in place and the
// rotations in the cycle's storage.
void givens_qr(Mat<double> h, int l, Vec<double> rot) {
  for (int j = 1; j <= l; ++j) {
    for (int i = 1; i <= j - 1; ++i) {
      const double c = rot(2 * i - 1), s = rot(2 * i);
      const double t1 = h(i, j), t2 = h(i + 1, j);
      h(i, j) = c * t1 - s * t2;
      h(i + 1, j) = s * t1 + c * t2;
    }
    const double r = std::hypot(h(j, j), h(j + 1, j));
    const double c = h(j, j) / r, s = -h(j + 1, j) / r;
    rot(2 * j - 1) = c;
    rot(2 * j) = s;
    h(j, j) = r;
  }
}

TEST(Hesslsq, SolvesTheHessenbergLeastSquaresProblem) {
  for (int l : {1, 2, 6}) {
    SCOPED_TRACE(l);
    Lcg rng{static_cast<std::uint64_t>(100 + l)};
    const int ld = l + 1;
    std::vector<double> hess(static_cast<std::size_t>(ld) * l, 0.0);
    Mat<double> h{hess.data(), ld, l};
    for (int j = 1; j <= l; ++j) {
      for (int i = 1; i <= j + 1; ++i) h(i, j) = rng.next() + (i == j ? 2.0 : 0.0);
    }
    const std::vector<double> h0 = hess;
    std::vector<double> rot(2 * l);
    givens_qr(h, l, view(rot));

    const double rnorm = 1.7;
    std::vector<double> y(ld, 0.0);
    y[0] = rnorm;
    HESSLSQ(h, l, view(rot), view(y));

    // Least squares: the residual rnorm e1 - H y is orthogonal to the columns
    // of H, and its length is |y(l+1)|.
    const Mat<const double> hh{h0.data(), ld, l};
    std::vector<double> r(ld, 0.0);
    r[0] = rnorm;
    for (int j = 1; j <= l; ++j) {
      for (int i = 1; i <= ld; ++i) r[i - 1] -= hh(i, j) * y[j - 1];
    }
    double rr = 0.0;
    for (int i = 1; i <= ld; ++i) rr += r[i - 1] * r[i - 1];
    for (int j = 1; j <= l; ++j) {
      double d = 0.0;
      for (int i = 1; i <= ld; ++i) d += hh(i, j) * r[i - 1];
      EXPECT_NEAR(d, 0.0, 1e-14) << j;
    }
    EXPECT_NEAR(std::sqrt(rr), std::fabs(y[l]), 1e-14);
  }
}

TEST(Hesslsq, OneStep) {
  // l = 1: y1 = c1 rnorm / R(1,1), y2 = s1 rnorm.
  std::vector<double> hess{4.0, 99.0};
  std::vector<double> rot{0.6, -0.8};
  std::vector<double> y{2.0, 0.0};
  HESSLSQ(Mat<double>{hess.data(), 2, 1}, 1, view(rot), view(y));
  EXPECT_DOUBLE_EQ(y[0], 0.6 * 2.0 / 4.0);
  EXPECT_DOUBLE_EQ(y[1], -0.8 * 2.0);
}

}  // namespace
}  // namespace tarnwick
