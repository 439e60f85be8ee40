// Non-owning views over plain arrays with the program's index conventions:
// 1-based, column-major, with an explicit lower bound where the method's
// notation uses one (levels from 0, orders from -p).  Views are two or three
// words and are passed by value; writes through them reach the caller.
#pragma once

#include <cassert>
#include <complex>
#include <cstddef>
#include <type_traits>

#include "common/constants.hpp"

namespace tarnwick {

using cplx = std::complex<double>;

// 1-based vector.
template <class T>
struct Vec {
  T* p = nullptr;
  int n = 0;

  T& operator()(int i) const {
    assert(1 <= i && i <= n);
    return p[i - 1];
  }
  // The tail that starts at element i, as a new 1-based view (the way a
  // routine receives "x from position i on").
  Vec<T> from(int i) const {
    assert(1 <= i && i <= n + 1);
    return Vec<T>{p + (i - 1), n - i + 1};
  }
  T* data() const { return p; }
  // A view of T reads as a view of const T, so that inputs can be declared
  // read-only without a cast at the caller.  (A conversion function rather
  // than a constructor keeps the view an aggregate: Vec<T>{p, n}.)
  operator Vec<const T>() const
    requires(!std::is_const_v<T>)
  {
    return Vec<const T>{p, n};
  }
};

// Vector with an arbitrary lower bound, e.g. levcel(0:maxlev+1).
template <class T>
struct OffVec {
  T* p = nullptr;
  int lo = 0;
  int hi = -1;

  T& operator()(int i) const {
    assert(lo <= i && i <= hi);
    return p[i - lo];
  }
  operator OffVec<const T>() const
    requires(!std::is_const_v<T>)
  {
    return OffVec<const T>{p, lo, hi};
  }
};

// 1-based column-major matrix with leading dimension ld.
template <class T>
struct Mat {
  T* p = nullptr;
  int ld = 0;
  int ncol = 0;

  T& operator()(int i, int j) const {
    assert(1 <= i && i <= ld && 1 <= j && j <= ncol);
    return p[(i - 1) + std::ptrdiff_t(j - 1) * ld];
  }
  // Column j as a 1-based vector of ld entries.
  Vec<T> col(int j) const {
    assert(1 <= j && j <= ncol);
    return Vec<T>{p + std::ptrdiff_t(j - 1) * ld, ld};
  }
  operator Mat<const T>() const
    requires(!std::is_const_v<T>)
  {
    return Mat<const T>{p, ld, ncol};
  }
};

// Column-major matrix whose columns start at jlo, e.g. csize(3, 0:maxlev).
template <class T>
struct OffMat {
  T* p = nullptr;
  int ld = 0;
  int jlo = 0;
  int jhi = -1;

  T& operator()(int i, int j) const {
    assert(1 <= i && i <= ld && jlo <= j && j <= jhi);
    return p[(i - 1) + std::ptrdiff_t(j - jlo) * ld];
  }
  operator OffMat<const T>() const
    requires(!std::is_const_v<T>)
  {
    return OffMat<const T>{p, ld, jlo, jhi};
  }
};

// One expansion of order p in triangular storage: coefficient (n, m),
// 0 <= m <= n <= p, at 0-based offset n(n+1)/2 + m.  Negative orders are not
// stored; they follow from X(n,-m) = (-1)^m conj(X(n,m)).  C is cplx, or
// const cplx for an expansion that is only read (ConstExpansion).
template <class C>
struct ExpansionOf {
  C* c = nullptr;
  int p = 0;

  static constexpr int size(int p) { return (p + 1) * (p + 2) / 2; }
  static constexpr int index(int n, int m) { return n * (n + 1) / 2 + m; }

  C& operator()(int n, int m) const {
    assert(0 <= m && m <= n && n <= p);
    return c[index(n, m)];
  }
  // Any order -n..n, negative ones through the conjugation rule.
  cplx get(int n, int m) const {
    if (m >= 0) return (*this)(n, m);
    const cplx v = std::conj((*this)(n, -m));
    return (m & 1) ? -v : v;
  }
  operator ExpansionOf<const C>() const
    requires(!std::is_const_v<C>)
  {
    return ExpansionOf<const C>{c, p};
  }
};
using Expansion = ExpansionOf<cplx>;
using ConstExpansion = ExpansionOf<const cplx>;

// Expansions of many cells, one column of Expansion::size(p) coefficients per
// cell (1-based cell numbers).
template <class C>
struct ExpansionSetOf {
  C* c = nullptr;
  int p = 0;
  int ncell = 0;

  ExpansionOf<C> operator()(int cell) const {
    assert(1 <= cell && cell <= ncell);
    return ExpansionOf<C>{c + std::ptrdiff_t(cell - 1) * ExpansionOf<C>::size(p), p};
  }
  operator ExpansionSetOf<const C>() const
    requires(!std::is_const_v<C>)
  {
    return ExpansionSetOf<const C>{c, p, ncell};
  }
};
using ExpansionSet = ExpansionSetOf<cplx>;
using ConstExpansionSet = ExpansionSetOf<const cplx>;

// Rotation table rotmat(-p:p, -p:p, 0:p, 6), column-major.
template <class C>
struct RotTableOf {
  C* c = nullptr;
  int p = 0;

  static constexpr std::ptrdiff_t size(int p) {
    return std::ptrdiff_t(ndirs) * (p + 1) * (2 * p + 1) * (2 * p + 1);
  }
  C& operator()(int m1, int m2, int n, int k) const {
    assert(-p <= m1 && m1 <= p && -p <= m2 && m2 <= p && 0 <= n && n <= p && 1 <= k && k <= ndirs);
    const std::ptrdiff_t w = 2 * p + 1;
    return c[(m1 + p) + w * (m2 + p) + w * w * n + w * w * (p + 1) * (k - 1)];
  }
  operator RotTableOf<const C>() const
    requires(!std::is_const_v<C>)
  {
    return RotTableOf<const C>{c, p};
  }
};
using RotTable = RotTableOf<cplx>;
using ConstRotTable = RotTableOf<const cplx>;

// (-1)^k for any integer k.
constexpr int sign_pow(int k) { return (k & 1) ? -1 : 1; }

}  // namespace tarnwick
