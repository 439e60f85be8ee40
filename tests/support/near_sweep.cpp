#include "support/near_sweep.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>

#include "fmm/nearfield.hpp"

namespace tarnwick::testing {
namespace {

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Point unit(const Point& a) {
  const double r = std::sqrt(dot(a, a));
  return {a[0] / r, a[1] / r, a[2] / r};
}

// Distance from x to the segment a b.
double segment_distance(const Point& x, const Point& a, const Point& b) {
  const Point ab = sub(b, a), ax = sub(x, a);
  const double t = std::clamp(dot(ax, ab) / dot(ab, ab), 0.0, 1.0);
  const Point foot = {a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]};
  const Point r = sub(x, foot);
  return std::sqrt(dot(r, r));
}

// A scalene triangle with its first node off the origin and its plane
// tilted, a target normal in general position, and the lengths that
// positions are measured in.
struct Triangle {
  Point p[3];
  Point n, nt;
  double len[3];  // edge k from node k to node k + 1
  double big;     // the longest edge: heights and distances from a vertex
  Triangle() : p{{0.2, -0.1, 0.3}, {1.1, 0.3, 0.1}, {0.4, 0.9, 0.6}} {
    n = unit(cross(sub(p[1], p[0]), sub(p[2], p[0])));
    nt = unit({0.3, -0.5, 0.8});
    for (int k = 0; k < 3; ++k) {
      const Point e = sub(p[(k + 1) % 3], p[k]);
      len[k] = std::sqrt(dot(e, e));
    }
    big = *std::max_element(len, len + 3);
  }
  // Unit vector along edge k, and the in-plane unit normal pointing into
  // the triangle.
  Point along(int k) const { return unit(sub(p[(k + 1) % 3], p[k])); }
  Point inward(int k) const { return cross(n, along(k)); }
  // The target's projection lies inside the triangle (or on its edges).
  bool over(const Point& x) const {
    for (int k = 0; k < 3; ++k)
      if (dot(sub(x, p[k]), inward(k)) < 0) return false;
    return true;
  }
};

struct Target {
  Point x;
  std::string where;
};

std::string describe(const char* what, int k, const char* a, double av, const char* b, double bv) {
  std::ostringstream s;
  s << what << ' ' << k + 1 << ", " << a << ' ' << av << ", " << b << ' ' << bv;
  return s.str();
}

// Positions along each edge's line (in edge lengths from its first node:
// before it, inside the edge, beyond it, some close to a vertex) and off it
// (in lengths of the longest edge, positive into the triangle).
void edge_targets(const Triangle& tr, double z, bool dense, std::vector<Target>& out) {
  std::vector<double> alongs = {-0.12, 1e-7, 0.002, 0.5, 0.998, 1 + 5e-4, 1.12};
  std::vector<double> offs = {0, 1e-12, -1e-12, 4.6e-6, -4.6e-6, -9.9e-5, 1e-3};
  if (dense) {
    alongs = {-0.5, -0.12, -0.0013, -5e-4, 1e-7, 2e-4, 0.0013, 0.3, 0.5, 0.77, 0.9987, 0.9995, 1.0008, 1.0013, 1.12, 1.6};
    offs.clear();
    for (const double o : {1e-15, 1e-12, 1e-9, 1e-7, 4.6e-6, 3e-5, 9.9e-5, 1.01e-4, 3e-4, 1e-3}) {
      offs.push_back(o);
      offs.push_back(-o);
    }
    offs.push_back(0);
  }
  for (int k = 0; k < 3; ++k) {
    const Point t = tr.along(k), m = tr.inward(k);
    for (const double a : alongs)
      for (const double o : offs) {
        Point x;
        for (int c = 0; c < 3; ++c) x[c] = tr.p[k][c] + a * tr.len[k] * t[c] + o * tr.big * m[c] + z * tr.n[c];
        out.push_back({x, describe("edge", k, "along", a, "off", o)});
      }
  }
}

// Points at a distance from each vertex (in lengths of the longest edge),
// in directions inside its angle, along and just beside its two edges, and
// beyond them outside the triangle.
void vertex_targets(const Triangle& tr, double z, bool dense, std::vector<Target>& out) {
  std::vector<double> dists = {1e-6, 2.3e-6, 4.6e-4, 8.8e-4, 0.01};
  std::vector<double> grazes = {1e-3};
  if (dense) {
    dists = {1e-6, 2.3e-6, 1e-5, 1e-4, 4.6e-4, 8.8e-4, 1e-3, 1.3e-3, 0.01, 0.1};
    grazes = {1e-5, 1e-3, 0.05};
  }
  const double pi = std::numbers::pi;
  for (int v = 0; v < 3; ++v) {
    const Point u1 = tr.along(v);                                  // towards the next vertex
    const Point w1 = cross(tr.n, u1);                              // a quarter turn on, into the angle
    const Point u2 = unit(sub(tr.p[(v + 2) % 3], tr.p[v]));        // towards the previous one
    const double angle = std::atan2(dot(u2, w1), dot(u2, u1));     // the vertex angle
    std::vector<double> turns = {0, angle / 2, angle, angle / 2 + pi, pi, angle + pi};  // from u1 towards u2
    for (const double g : grazes)
      for (const double t : {g, angle - g, angle + g, -g}) turns.push_back(t);
    for (const double r : dists)
      for (const double t : turns) {
        Point x;
        for (int c = 0; c < 3; ++c)
          x[c] = tr.p[v][c] + r * tr.big * (std::cos(t) * u1[c] + std::sin(t) * w1[c]) + z * tr.n[c];
        out.push_back({x, describe("vertex", v, "at", r, "turned", t)});
      }
  }
}

}  // namespace

std::vector<double> sweep_heights(bool dense) {
  if (!dense) return {0, 8e-13, -8e-13, 1e-5, 0.025, -0.1, 0.7, -3, 10};
  std::vector<double> h = {0};
  for (const double z : {1e-15, 5e-13, 1e-9, 1e-5, 0.025, 0.1, 0.3, 1.0, 3.0, 10.0}) {
    h.push_back(z);
    h.push_back(-z);
  }
  return h;
}

SweepResult near_sweep(double height, const SweepOptions& opt) {
  const Triangle tr;
  const double z = height * tr.big;
  std::vector<Target> targets;
  if (opt.edges) edge_targets(tr, z, opt.dense, targets);
  if (opt.vertices) vertex_targets(tr, z, opt.dense, targets);

  const SourceFrame fr = source_frame(tr.p[0].data(), tr.p[1].data(), tr.p[2].data(), tr.n.data());
  // Subdivided down to pieces a rounding's height across: a target 1e-15
  // above the triangle needs some fifty halvings.
  const QuadratureOptions qopt{12, 2.0, 64};
  struct Sample {
    const Target* t;
    std::array<double, 4> got, want;
  };
  std::vector<Sample> ss;
  for (const Target& t : targets) {
    // The coordinates of a target fix it only to their rounding, about
    // 1e-16 of the triangle's size, and the kernels change with the
    // distance d from the edges like 1/d, 1/d^2 in H: closer to an edge
    // than 1e-6 of the triangle neither side can know the value to 1e-9 of
    // the sweep.  On the triangle itself no value is finite.
    double edge_dist = 1e300;
    for (int k = 0; k < 3; ++k) edge_dist = std::min(edge_dist, segment_distance(t.x, tr.p[k], tr.p[(k + 1) % 3]));
    if (edge_dist < 1e-6 * tr.big || (height == 0 && tr.over(t.x))) continue;
    const FrameTarget tg = frame_target(fr, t.x.data(), tr.nt.data(), false);
    Sample s{&t, {}, {}};
    near_gk(fr, tg, true, true, s.got[0], s.got[2]);
    near_fh(fr, tg, true, true, s.got[1], s.got[3]);
    // The quadrature about the target: its points near the target then
    // carry the rounding of their own small offsets, not that of the
    // triangle's coordinates, which would be a large part of a small height.
    const KernelIntegrals q =
        kernel_quadrature(sub(tr.p[0], t.x), sub(tr.p[1], t.x), sub(tr.p[2], t.x), {0, 0, 0}, tr.nt, qopt);
    s.want = {q.g, q.f, q.k, q.h};
    ss.push_back(s);
  }

  SweepResult res;
  res.count = static_cast<int>(ss.size());
  double big[4] = {0, 0, 0, 0};
  for (const auto& s : ss)
    for (int q = 0; q < 4; ++q) big[q] = std::max(big[q], std::fabs(s.want[q]));
  if (height == 0) big[1] = std::max({big[0], big[2], big[3]});
  for (const auto& s : ss)
    for (int q = 0; q < 4; ++q) {
      const double e = std::fabs(s.got[q] - s.want[q]) / big[q];
      if (e >= res.worst[q]) {
        res.worst[q] = e;
        res.at[q] = s.t->where;
        res.got[q] = s.got[q];
        res.want[q] = s.want[q];
      }
    }
  return res;
}

}  // namespace tarnwick::testing
