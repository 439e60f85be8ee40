// Point sources and the potentials that expansions of them stand for, built
// on the reference harmonics: the physics the translations are checked
// against.  The potential of a charge q at y is q/|x - y| (no 1/(4 pi)).
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "common/arrays.hpp"
#include "support/harmonics_ref.hpp"

namespace tarnwick::testing {

using Point = std::array<double, 3>;

struct Charge {
  Point y;
  double q;
};

inline Point minus(const Point& a, const Point& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// n points uniform in the cube of the given edge about `centre`.
inline std::vector<Point> points_in_cube(int n, const Point& centre, double edge, std::mt19937& g) {
  std::uniform_real_distribution<double> u(-0.5 * edge, 0.5 * edge);
  std::vector<Point> pts(n);
  for (Point& x : pts) x = {centre[0] + u(g), centre[1] + u(g), centre[2] + u(g)};
  return pts;
}

// n charges in the cube, strengths uniform in [qlo, qhi].
inline std::vector<Charge> charges_in_cube(int n, const Point& centre, double edge, double qlo,
                                           double qhi, std::mt19937& g) {
  std::uniform_real_distribution<double> uq(qlo, qhi);
  std::vector<Charge> cs;
  for (const Point& y : points_in_cube(n, centre, edge, g)) cs.push_back({y, uq(g)});
  return cs;
}

inline double direct_potential(const std::vector<Charge>& cs, const Point& x) {
  double phi = 0;
  for (const Charge& c : cs) {
    const Point d = minus(x, c.y);
    phi += c.q / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  return phi;
}

// Multipole moments M(n,m) = sum q R(n,m)(y - c), triangular storage.
inline std::vector<cplx> charge_moments(const std::vector<Charge>& cs, const Point& c, int p) {
  std::vector<cplx> m(Expansion::size(p));
  for (const Charge& ch : cs) {
    const Point v = minus(ch.y, c);
    for (int n = 0; n <= p; ++n)
      for (int k = 0; k <= n; ++k) m[Expansion::index(n, k)] += ch.q * regular_ref(n, k, v);
  }
  return m;
}

// sum_{n,m} conj(S(n,m)(x - c)) M(n,m), all orders -n..n.
inline double multipole_potential(Expansion M, const Point& c, const Point& x) {
  const Point v = minus(x, c);
  double phi = 0;
  for (int n = 0; n <= M.p; ++n)
    for (int m = -n; m <= n; ++m) phi += (std::conj(irregular_ref(n, m, v)) * M.get(n, m)).real();
  return phi;
}

// sum_{n,m} L(n,m) R(n,m)(x - c), all orders -n..n.
inline double local_potential(Expansion L, const Point& c, const Point& x) {
  const Point v = minus(x, c);
  double phi = 0;
  for (int n = 0; n <= L.p; ++n)
    for (int m = -n; m <= n; ++m) phi += (L.get(n, m) * regular_ref(n, m, v)).real();
  return phi;
}

}  // namespace tarnwick::testing
