#include "support/gauss.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace tarnwick::testing {

GaussRule gauss_legendre01(int n) {
  GaussRule g;
  for (int i = 1; i <= n; ++i) {
    // The usual first guess of root i of P_n, then Newton's method.
    double t = std::cos(std::numbers::pi * (i - 0.25) / (n + 0.5));
    double dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = t;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (t * p1 - p0) / (t * t - 1);
      const double dt = p1 / dp;
      t -= dt;
      if (std::fabs(dt) < 1e-16) break;
    }
    g.x.push_back(0.5 * (1 - t));
    g.w.push_back(1.0 / ((1 - t * t) * dp * dp));
  }
  return g;
}

namespace {

// Each thread keeps the rules it has used: the dense tools call the
// quadrature millions of times from several threads.
const GaussRule& rule_of(int n) {
  thread_local std::map<int, GaussRule> rules;
  auto it = rules.find(n);
  if (it == rules.end()) it = rules.emplace(n, gauss_legendre01(n)).first;
  return it->second;
}

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point mid(const Point& a, const Point& b) { return {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Point& a) { return std::sqrt(dot(a, a)); }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Running sums in extended precision: the pieces of one integral can number
// thousands, and the reference must stay well below the values it checks.
struct Sums {
  long double g = 0, f = 0, k = 0, h = 0;
};

struct Target {
  Point x, nt, n;
  double nn;  // nt . n
};

// The integrand at y with the weight wt.
void add_point(const Target& t, const Point& y, double wt, Sums& s) {
  const Point d = sub(t.x, y);
  const double r2 = dot(d, d);
  const double r = std::sqrt(r2);
  const double r3 = r2 * r;
  const double dn = dot(d, t.n), dt = dot(d, t.nt);
  s.g += wt / r;
  s.f += wt * dn / r3;
  s.k -= wt * dt / r3;
  s.h += wt * (t.nn / r3 - 3 * dn * dt / (r3 * r2));
}

// The n x n product rule on the square collapsed onto the triangle:
// y = a + xi (b - a) + (1 - xi) eta (c - a), dA = (1 - xi) |(b-a) x (c-a)|.
void piece_rule(const Target& t, const Point& a, const Point& b, const Point& c, const GaussRule& gl, Sums& s) {
  const Point u = sub(b, a), v = sub(c, a);
  const double area2 = norm(cross(u, v));
  for (std::size_t i = 0; i < gl.x.size(); ++i) {
    const double xi = gl.x[i];
    for (std::size_t j = 0; j < gl.x.size(); ++j) {
      const double q = (1 - xi) * gl.x[j];
      const Point y = {a[0] + xi * u[0] + q * v[0], a[1] + xi * u[1] + q * v[1], a[2] + xi * u[2] + q * v[2]};
      add_point(t, y, gl.w[i] * gl.w[j] * (1 - xi) * area2, s);
    }
  }
}

void subdivide(const Target& t, const Point& a, const Point& b, const Point& c, const GaussRule& gl,
               const QuadratureOptions& opt, int depth, Sums& s) {
  const Point cen = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
  const double radius = std::max({norm(sub(a, cen)), norm(sub(b, cen)), norm(sub(c, cen))});
  const double diam = std::max({norm(sub(a, b)), norm(sub(b, c)), norm(sub(c, a))});
  if (norm(sub(t.x, cen)) - radius >= opt.ratio * diam || depth >= opt.max_depth) {
    piece_rule(t, a, b, c, gl, s);
    return;
  }
  const Point ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
  subdivide(t, a, ab, ca, gl, opt, depth + 1, s);
  subdivide(t, ab, b, bc, gl, opt, depth + 1, s);
  subdivide(t, ca, bc, c, gl, opt, depth + 1, s);
  subdivide(t, ab, bc, ca, gl, opt, depth + 1, s);
}

constexpr long double four_pi = 4 * std::numbers::pi_v<long double>;

}  // namespace

KernelIntegrals kernel_quadrature(const Point& a, const Point& b, const Point& c, const Point& x, const Point& nt,
                                  const QuadratureOptions& opt) {
  const Point nr = cross(sub(b, a), sub(c, a));
  const double len = norm(nr);
  Target t{x, nt, {nr[0] / len, nr[1] / len, nr[2] / len}, 0};
  t.nn = dot(t.nt, t.n);
  Sums s;
  subdivide(t, a, b, c, rule_of(opt.n), opt, 0, s);
  return {double(s.g / four_pi), double(s.f / four_pi), double(s.k / four_pi), double(s.h / four_pi)};
}

// With y = x + t w(eta), w(eta) = (p - x) + eta (q - p), over the triangle
// (x, p, q): dA = t |(p - x) x (q - p)| dt deta and r = t |w|.  The t
// integral of 1/r is then 1, and the finite part of the t integral of 1/r^3
// is -1 / |w|^2, so both leave a smooth eta integral.  Its nearest
// singularities lie the distance of x from the line p q off the foot of the
// perpendicular: the Gauss pieces are that distance over `ratio` long at
// the foot and grow with their distance from it in the same proportion, so
// that a sliver's long edge, at a tiny distance from its point, takes some
// tens of pieces instead of its length over that distance.
KernelIntegrals self_quadrature(const Point& a, const Point& b, const Point& c, const Point& x,
                                const QuadratureOptions& opt) {
  const GaussRule& gl = rule_of(opt.n);
  const Point* v[3] = {&a, &b, &c};
  long double g = 0, h = 0;
  for (int k = 0; k < 3; ++k) {
    const Point& p = *v[k];
    const Point& q = *v[(k + 1) % 3];
    const Point w0 = sub(p, x), dw = sub(q, p);
    const double jac = norm(cross(w0, dw));
    const double len = norm(dw);
    const double height = jac / (len * len);  // in units of the edge's length, as eta
    const double foot = std::clamp(-dot(w0, dw) / (len * len), 0.0, 1.0);
    auto piece = [&](double lo, double hi) {
      for (std::size_t i = 0; i < gl.x.size(); ++i) {
        const double eta = lo + (hi - lo) * gl.x[i];
        const Point w = {w0[0] + eta * dw[0], w0[1] + eta * dw[1], w0[2] + eta * dw[2]};
        const double wl = norm(w);
        g += gl.w[i] * (hi - lo) * jac / wl;
        h -= gl.w[i] * (hi - lo) * jac / (wl * wl * wl);
      }
    };
    // Outwards from the foot on either side, each piece at most 1 / ratio of
    // its distance from the singularities.
    for (const double dir : {1.0, -1.0}) {
      const double end = dir > 0 ? 1.0 - foot : foot;
      for (double t = 0; t < end;) {
        const double next = std::min(end, t + std::max(height, t) / opt.ratio);
        if (dir > 0)
          piece(foot + t, foot + next);
        else
          piece(foot - next, foot - t);
        t = next;
      }
    }
  }
  return {double(g / four_pi), 0.5, -0.5, double(h / four_pi)};
}

}  // namespace tarnwick::testing
