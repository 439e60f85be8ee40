#include "fmm/nearfield.hpp"

#include <cmath>

#include "common/constants.hpp"

// Where the formulas come from.  Put the target X at height z above the
// source plane, with projection p.  For edge k (vertex i to vertex j) let d
// be the signed distance of p from the edge's line (> 0 inside), s_i, s_j
// the positions of the ends along the line measured from the foot of p, and
// r_i, r_j the distances from X to the two vertices.  Three numbers per edge
// carry everything:
//   lam   = int_edge dl / r = ln((len + r_i + r_j) / (r_i + r_j - len)), the
//           asinh difference of the two ends written through r_i + r_j so
//           that it stays accurate for a target close to the line beyond
//           the edge (close to the edge itself see edge_log);
//   phi   = the edge's share of the solid angle: the difference of the
//           arctangents at the edge's two ends, folded into one angle by
//           the subtraction rule;
//   theta = the plane angle the edge subtends at p; the three sum to 2 pi
//           when p is inside the triangle and to 0 outside.
// The divergence theorem in the plane turns the area integrals into edge
// sums, and the solid angle the triangle subtends at X is
// Omega = |sum theta| - sum phi.  Then
//   4pi G  = sum d lam - |z| Omega          (in-plane part, height part)
//   4pi F  = sign(z) Omega                  (the double layer is the solid angle)
//   4pi K' = -(n_t in plane) . sum (a, b) lam - n_tz sign(z) Omega
//            (moving p moves every d by the outward edge normal (a, b); the
//            normal derivative of int 1/r is -z int 1/r^3 = -sign(z) Omega)
//   4pi H  = -z (n_t in plane) . sum (a, b) w - n_tz sum d w, with
//            w = (s_j/r_j - s_i/r_i) / (z^2 + d^2) = int_edge dl / r^3:
//            the gradient of F along n_t, again as edge sums.
// On the plane (z = 0) the height terms vanish, which is why the self term
// needs no special formula.  Every value is taken at the target's own
// projection; the sums stay finite and accurate everywhere except on the
// source's closure in its plane (an edge or a vertex, where K' and H have
// no finite value), which no collocation point of a valid mesh reaches.

namespace tarnwick {
namespace {

// Within this fraction of the edge length of the edge's line the edge's
// angles are formed from the offsets that keep their accuracy (see
// near_line_angles).
constexpr double tol_edge = 1e-4;
// The edge log's denominator and H's edge integral are differences that
// cancel near an edge or its line; once one falls below this fraction of
// its terms it is formed another way.  Above it the plain difference still
// holds about twelve digits, and below it is rare enough in a mesh's near
// field that the extra division and the branch cost nothing.
constexpr double tol_cancel = 1e-4;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The side of the source plane a height lies on; a zero of either sign (the
// source's own point among them) counts as the upper side.
double side(double z) { return z >= 0 ? 1.0 : -1.0; }

// The target's offsets to the three vertices at the projection (px, py).
struct Offsets {
  double dx[3], dy[3];  // D_k = v_k - p
  double r[3];          // distance from the target to vertex k
};

Offsets offsets(const SourceFrame& fr, double px, double py, double z) {
  Offsets o;
  for (int k = 0; k < 3; ++k) {
    o.dx[k] = fr.vx[k] - px;
    o.dy[k] = fr.vy[k] - py;
    o.r[k] = std::sqrt(o.dx[k] * o.dx[k] + z * z + o.dy[k] * o.dy[k]);
  }
  return o;
}

// Quantities of edge i -> j (0-based, j = i + 1 mod 3) at the current offsets.
struct Edge {
  int i, j;
  double l;       // length from the vertices
  double a, b;    // outward in-plane unit normal
  double d;       // signed distance of the projection from the line, > 0 inside
  double si, sj;  // positions of the ends along the line, from the foot of p
};

Edge edge(const SourceFrame& fr, const Offsets& o, int i) {
  Edge e;
  e.i = i;
  e.j = (i + 1) % 3;
  const int j = e.j;
  const double ey = fr.vy[j] - fr.vy[i];
  const double ex = fr.vx[i] - fr.vx[j];
  e.l = std::sqrt(ey * ey + ex * ex);
  e.a = ey / e.l;
  e.b = ex / e.l;
  e.d = e.a * o.dx[i] + e.b * o.dy[i];
  e.si = e.a * o.dy[i] - e.b * o.dx[i];
  e.sj = e.a * o.dy[j] - e.b * o.dx[j];
  return e;
}

// int dl / r along the edge, with the length measured from the ends'
// positions and d the projection's distance from the line.  Close to the
// edge itself r_i + r_j - len cancels; there it is summed from
// (r_i + s_i) + (r_j - s_j), each end's term taken from whichever of r + s
// and h^2 / (r - s) (h^2 = d^2 + z^2) adds numbers of one sign.
double edge_log(const Edge& e, const Offsets& o, double d, double z) {
  const double len = std::fabs(e.sj - e.si);
  const double ri = o.r[e.i], rj = o.r[e.j];
  const double rs = ri + rj;
  double den = rs - len;
  if (den < tol_cancel * rs) {
    const double h2 = d * d + z * z;
    den = (e.si >= 0 ? ri + e.si : h2 / (ri - e.si)) + (e.sj <= 0 ? rj - e.sj : h2 / (rj + e.sj));
  }
  return std::log((len + rs) / den);
}

// The two arguments of the edge's angle phi = atan2(y, x), with d the
// projection's distance from the line.  The subtraction rule gives the
// tangent of the difference as a quotient whose denominator
// r_i r_j d^2 + s_i s_j z^2 can be negative; atan2 of numerator and
// denominator keeps that quadrant, where atan of the quotient would be off
// by pi.
void phi_args(const Edge& e, const Offsets& o, double d, double z, double& y, double& x) {
  const double ri = o.r[e.i], rj = o.r[e.j];
  y = std::fabs(z) * d * (ri * e.sj - rj * e.si);
  x = ri * rj * d * d + e.si * e.sj * z * z;
}

// Signed angle that the edge subtends at the projection.
double edge_theta(const Edge& e, const Offsets& o) {
  const int i = e.i, j = e.j;
  return std::atan2(o.dx[i] * o.dy[j] - o.dy[i] * o.dx[j], o.dx[i] * o.dx[j] + o.dy[i] * o.dy[j]);
}

// The angles of an edge whose line passes within tol_edge of its length of
// the projection.  They are kept: only exactly on the line do they vanish
// (outside the edge) or cancel (over it, where both are pi), and far above
// the plane G is a small difference in which even a tiny angle counts.  Two
// things keep them accurate there:
//  - d comes from the end nearer the projection, whose offset, and so its
//    rounding, is the smaller;
//  - both angles jump by 2 pi where the projection crosses the edge itself,
//    and must jump together: the cross product of theta is d times the edge
//    length, so it takes its sign from d, as phi's numerator does.
// Returns false when the line passes exactly through the projection (d is
// 0, or the projection sits on a vertex, where phi would be 0 / 0): the edge
// then adds nothing to the angles, and d lam is 0.
bool near_line_angles(const Edge& e, const Offsets& o, double z, double& d, double& theta, double& phi) {
  const int i = e.i, j = e.j;
  const int v = o.dx[i] * o.dx[i] + o.dy[i] * o.dy[i] <= o.dx[j] * o.dx[j] + o.dy[j] * o.dy[j] ? i : j;
  if (o.dx[v] == 0 && o.dy[v] == 0) return false;
  d = e.a * o.dx[v] + e.b * o.dy[v];
  if (d == 0) return false;
  const double cross = o.dx[i] * o.dy[j] - o.dy[i] * o.dx[j];
  theta = std::atan2(std::copysign(cross, d), o.dx[i] * o.dx[j] + o.dy[i] * o.dy[j]);
  double y, x;
  phi_args(e, o, d, z, y, x);
  phi = std::atan2(y, x);
  return true;
}

// The three edges at one projection, formed once for the kernels there.
struct Edges {
  Edge e[3];
  Edges(const SourceFrame& fr, const Offsets& o) : e{edge(fr, o, 0), edge(fr, o, 1), edge(fr, o, 2)} {}
};

// What G's pass leaves for K' at the same projection: the solid angle, and
// the log of every edge.
struct PassSums {
  double omega = 0;
  double lam[3];
};

enum class Kind { g, f };

// One pass of G (with the edge logs) or F (without) over the three edges,
// at the target's own projection.  Near an edge's line, and so near a
// vertex, the edge keeps its terms through near_line_angles, which keeps
// them accurate at every point off the source's closure.  Moving the
// projection instead (onto a nearby vertex, say) trades the integral for
// another one, which in the plane differs by up to a vertex angle over 4 pi
// in F.
template <Kind kind>
double pass(const Offsets& o, const Edges& es, double z, PassSums& ps) {
  const double az = std::fabs(z);
  double s1 = 0, sth = 0, sphi = 0;
  for (int k = 0; k < 3; ++k) {
    const Edge& e = es.e[k];
    const double len = kind == Kind::g ? std::fabs(e.sj - e.si) : e.l;
    double d = e.d, theta, phi;
    if (tol_edge * len < std::fabs(e.d)) {
      double y, x;
      phi_args(e, o, d, z, y, x);
      phi = std::atan2(y, x);
      theta = edge_theta(e, o);
    } else if (!near_line_angles(e, o, z, d, theta, phi)) {
      // The line passes through the projection: d = 0, and only K' needs
      // the log.
      if constexpr (kind == Kind::g) ps.lam[k] = edge_log(e, o, 0.0, z);
      continue;
    }
    sth += theta;
    sphi += phi;
    if constexpr (kind == Kind::g) {
      const double lam = edge_log(e, o, d, z);
      s1 += d * lam + az * phi;
      ps.lam[k] = lam;
    }
  }
  ps.omega = std::fabs(sth) - sphi;
  return kind == Kind::g ? (s1 - az * std::fabs(sth)) / fourpi : side(z) * ps.omega / fourpi;
}

// K' = n_t . grad G: the in-plane part from the edge logs, the normal part
// -sign(z) Omega from the solid angle of G's pass.  The sign is F's: a height
// that is only rounding comes with a projection off the source, where Omega
// is itself of the order of the height and either sign gives the integral.
double kprime(const FrameTarget& tg, const Edges& es, const PassSums& ps) {
  double sa = 0, sb = 0;
  for (int k = 0; k < 3; ++k) {
    sa += es.e[k].a * ps.lam[k];
    sb += es.e[k].b * ps.lam[k];
  }
  return (-tg.ntx * sa - tg.nty * sb - tg.ntz * side(tg.z) * ps.omega) / fourpi;
}

// The edge integral of 1 / r^3 is w = (s_j / r_j - s_i / r_i) / h^2.  With
// both ends on one side of the foot the difference cancels as h shrinks,
// and the error it leaves in d w and z w grows like rounding / h: within
// tol_edge of the edge length from the line (in the plane, or nearly) the
// cancelling difference is formed with h^2 taken out, which also keeps w
// finite on the line in the plane.
double hyper(const FrameTarget& tg, const Offsets& o, const Edges& es) {
  const double z = tg.z;
  double saw = 0, sbw = 0, sdw = 0;
  for (int k = 0; k < 3; ++k) {
    const Edge& e = es.e[k];
    const double ri = o.r[e.i], rj = o.r[e.j];
    const double ci = e.si / ri, cj = e.sj / rj;
    const double h2 = z * z + e.d * e.d;
    const double band = tol_edge * e.l;
    double w;
    if (h2 < band * band && cj - ci < tol_cancel * (std::fabs(cj) + std::fabs(ci)))
      w = ((e.sj - e.si) * (e.sj + e.si)) / ((ri * e.sj + rj * e.si) * ri * rj);
    else
      w = h2 == 0 ? 0.0 : (cj - ci) / h2;  // h = 0: on the edge itself in the plane, no finite value
    saw += e.a * w;
    sbw += e.b * w;
    sdw += e.d * w;
  }
  return (-z * (tg.ntx * saw + tg.nty * sbw) - tg.ntz * sdw) / fourpi;
}

}  // namespace

SourceFrame source_frame(const double* p1, const double* p2, const double* p3, const double* n) {
  SourceFrame fr;
  double u[3];
  for (int c = 0; c < 3; ++c) {
    fr.o[c] = p1[c];
    fr.n[c] = n[c];
    u[c] = p2[c] - p1[c];
  }
  const double len = std::sqrt(dot3(u, u));
  for (int c = 0; c < 3; ++c) fr.e1[c] = u[c] / len;
  fr.e2[0] = n[1] * fr.e1[2] - n[2] * fr.e1[1];
  fr.e2[1] = n[2] * fr.e1[0] - n[0] * fr.e1[2];
  fr.e2[2] = n[0] * fr.e1[1] - n[1] * fr.e1[0];
  fr.vx[0] = 0;
  fr.vy[0] = 0;
  const double* pk[2] = {p2, p3};
  for (int k = 1; k < 3; ++k) {
    double w[3];
    for (int c = 0; c < 3; ++c) w[c] = pk[k - 1][c] - p1[c];
    fr.vx[k] = dot3(fr.e1, w);
    fr.vy[k] = dot3(fr.e2, w);
  }
  return fr;
}

SourceFrame source_frame(Mat<const double> xyz, Mat<const int> nodes, Mat<const double> dnorm, int e) {
  return source_frame(&xyz(1, nodes(1, e)), &xyz(1, nodes(2, e)), &xyz(1, nodes(3, e)), &dnorm(1, e));
}

FrameTarget frame_target(const SourceFrame& fr, const double* x, const double* nt, bool self) {
  double w[3];
  for (int c = 0; c < 3; ++c) w[c] = x[c] - fr.o[c];
  FrameTarget tg;
  tg.px = dot3(fr.e1, w);
  tg.py = dot3(fr.e2, w);
  tg.z = self ? 0.0 : dot3(fr.n, w);
  tg.ntx = dot3(fr.e1, nt);
  tg.nty = dot3(fr.e2, nt);
  tg.ntz = dot3(fr.n, nt);
  return tg;
}

void near_gk(const SourceFrame& fr, const FrameTarget& tg, bool want_g, bool want_k, double& g, double& kp) {
  g = kp = 0.0;
  if (!want_g && !want_k) return;
  const Offsets o = offsets(fr, tg.px, tg.py, tg.z);
  const Edges es(fr, o);
  PassSums ps;
  const double value = pass<Kind::g>(o, es, tg.z, ps);
  if (want_g) g = value;
  if (want_k) kp = kprime(tg, es, ps);
}

void near_fh(const SourceFrame& fr, const FrameTarget& tg, bool want_f, bool want_h, double& f, double& h) {
  f = h = 0.0;
  if (!want_f && !want_h) return;
  const Offsets o = offsets(fr, tg.px, tg.py, tg.z);
  const Edges es(fr, o);
  if (want_f) {
    PassSums ps;
    f = pass<Kind::f>(o, es, tg.z, ps);
  }
  if (want_h) h = hyper(tg, o, es);
}

double near_coef(const SourceFrame& fr, const FrameTarget& tg, int type, double alpha, double beta) {
  double u, v;
  if (type == 1) {
    near_gk(fr, tg, alpha != 0, beta != 0, u, v);
    return -(alpha * u + beta * v);
  }
  if (type == 2) {
    near_fh(fr, tg, alpha != 0, beta != 0, u, v);
    return alpha * u + beta * v;
  }
  return 0.0;
}

}  // namespace tarnwick
