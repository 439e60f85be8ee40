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
//           that it stays accurate for a target close to the line;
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
// needs no special formula beyond the vertex moves below.

namespace tarnwick {
namespace {

// An edge's line counts as passing through the projection below this fraction
// of the edge length; a vertex counts as reached below tol_vertex of it.
constexpr double tol_edge = 1e-4;
constexpr double tol_vertex = 1e-3;
// Below this a height, distance or angle cosine gap is treated as zero by K'.
constexpr double tol_zero = 1e-12;

// After a move the projection sits on a vertex, and what happens next depends
// on that vertex alone.  Four moves would land on four vertices of three, so
// one would repeat, and from there the moves repeat for ever (a sliver whose
// short edge lies nearly along a long one does this).  Three moves therefore
// end every sequence that ends at all.
constexpr int max_moves = 3;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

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

// int dl / r along the edge, with the length measured from the ends' positions.
double edge_log(const Edge& e, const Offsets& o) {
  const double len = std::fabs(e.sj - e.si);
  const double rs = o.r[e.i] + o.r[e.j];
  return std::log((len + rs) / (rs - len));
}

// The two arguments of the edge's angle phi = atan2(y, x).  The subtraction
// rule gives the tangent of the difference as a quotient whose denominator
// r_i r_j d^2 + s_i s_j z^2 can be negative; atan2 of numerator and
// denominator keeps that quadrant, where atan of the quotient would be off
// by pi.
void phi_args(const Edge& e, const Offsets& o, double z, double& y, double& x) {
  const double ri = o.r[e.i], rj = o.r[e.j];
  y = std::fabs(z) * e.d * (ri * e.sj - rj * e.si);
  x = ri * rj * e.d * e.d + e.si * e.sj * z * z;
}

double edge_phi_raw(const Edge& e, const Offsets& o, double z) {
  double y, x;
  phi_args(e, o, z, y, x);
  return std::atan2(y, x);
}

// The same angle, taken as +pi on the negative axis whatever the zero's sign
// (atan2(-0, x < 0) is -pi, and a signed zero from rounding must not flip
// the solid angle).  `raw` says whether the value is also the plain angle.
double edge_phi(const Edge& e, const Offsets& o, double z, bool& raw) {
  double y, x;
  phi_args(e, o, z, y, x);
  raw = !(x < 0 && y == 0);
  return raw ? std::atan2(y, x) : pi;
}

// Signed angle that the edge subtends at the projection.
double edge_theta(const Edge& e, const Offsets& o) {
  const int i = e.i, j = e.j;
  return std::atan2(o.dx[i] * o.dy[j] - o.dy[i] * o.dx[j], o.dx[i] * o.dx[j] + o.dy[i] * o.dy[j]);
}

constexpr int no_move = -1;

// The log and angle of every regular edge of G's last pass: K' follows at the
// same projection and needs the same two values of those edges.
struct EdgeCache {
  bool lam_ok[3] = {false, false, false}, phi_ok[3] = {false, false, false};
  double lam[3], phi[3];
};

// One pass of G over the three edges.  Returns the vertex onto which the
// projection must move (and the pass restart), or no_move with g complete.
// Without moving, only an edge whose line passes exactly through the
// projection is left out: there its angle and its share of the log term are
// exactly zero or cancel, while a nearby edge left out would cost a solid
// angle.
int g_pass(const SourceFrame& fr, double px, double py, double z, bool may_move, double& g, EdgeCache& cache) {
  cache = EdgeCache{};
  const Offsets o = offsets(fr, px, py, z);
  const double az = std::fabs(z);
  double s1 = 0, sth = 0;
  for (int k = 0; k < 3; ++k) {
    const Edge e = edge(fr, o, k);
    const double len = std::fabs(e.sj - e.si);
    if (may_move ? tol_edge * len < std::fabs(e.d) : e.d != 0) {
      bool raw;
      const double phi = edge_phi(e, o, z, raw);
      const double lam = edge_log(e, o);
      sth += edge_theta(e, o);
      s1 += e.d * lam + az * phi;
      cache.lam_ok[k] = true;
      cache.lam[k] = lam;
      cache.phi_ok[k] = raw;
      cache.phi[k] = phi;
      continue;
    }
    if (!may_move) continue;
    const double lim = tol_vertex * len;
    for (const int v : {e.i, e.j}) {
      const double dx = o.dx[v], dy = o.dy[v];
      if (std::fabs(dx) <= lim && std::fabs(dy) <= lim && !(dx == 0 && dy == 0)) return v;
    }
  }
  g = (s1 - az * std::fabs(sth)) / fourpi;
  return no_move;
}

// One pass of F, with its own test for reaching a vertex: the position along
// the edge, measured against the length from the vertices.
int f_pass(const SourceFrame& fr, double px, double py, double z, bool may_move, double& f) {
  const double sigma = z >= 0 ? 1.0 : -1.0;
  const Offsets o = offsets(fr, px, py, z);
  double sphi = 0, sth = 0;
  for (int k = 0; k < 3; ++k) {
    const Edge e = edge(fr, o, k);
    if (may_move ? tol_edge * e.l < std::fabs(e.d) : e.d != 0) {
      bool raw;
      const double phi = edge_phi(e, o, z, raw);
      sth += edge_theta(e, o);
      sphi += phi;
      continue;
    }
    if (!may_move) continue;
    const double lim = tol_vertex * e.l;
    if (std::fabs(e.si) <= lim && e.si != 0) return e.i;
    if (std::fabs(e.sj) <= lim && e.sj != 0) return e.j;
  }
  f = sigma * (std::fabs(sth) - sphi) / fourpi;
  return no_move;
}

// Runs a pass with vertex moves until it completes; (px, py) ends where the
// pass left the projection.  A move that would revisit a vertex can only
// cycle, so the pass then runs once more at the unmoved projection without
// moving; the kernel that follows uses that projection too.
template <class Pass>
double run_moving(Pass pass, const SourceFrame& fr, double& px, double& py, double z) {
  const double px0 = px, py0 = py;
  double value = 0;
  for (int moves = 0;; ++moves) {
    const int v = pass(fr, px, py, z, true, value);
    if (v == no_move) return value;
    if (moves == max_moves) {
      px = px0;
      py = py0;
      pass(fr, px, py, z, false, value);
      return value;
    }
    px = fr.vx[v];
    py = fr.vy[v];
  }
}

// K' forms the plane angles as acos of the normalised dot product, signed by
// the cross product, where G uses atan2.  The one test 1 - |c| > tol_zero
// then leaves out both collinear cases, angle 0 (p on the edge's line
// outside the edge) and pi (p on the edge), whose sign atan2 would take from
// a cross product that is only rounding.  The two functions also round
// differently, and the results are held to the last bit, so neither form
// may be swapped for the other.
double kprime(const SourceFrame& fr, const FrameTarget& tg, double px, double py, const EdgeCache& cache) {
  const double z = tg.z;
  const double sigma = z < -tol_zero ? -1.0 : 1.0;
  const Offsets o = offsets(fr, px, py, z);
  double rho[3];
  for (int k = 0; k < 3; ++k) rho[k] = std::sqrt(o.dx[k] * o.dx[k] + o.dy[k] * o.dy[k]);
  double sa = 0, sb = 0, sphi = 0, sth = 0;
  for (int k = 0; k < 3; ++k) {
    const Edge e = edge(fr, o, k);
    const double lam = cache.lam_ok[k] ? cache.lam[k] : edge_log(e, o);
    sa += e.a * lam;
    sb += e.b * lam;
    if (std::fabs(e.d) >= tol_zero) sphi += cache.phi_ok[k] ? cache.phi[k] : edge_phi_raw(e, o, z);
    const int i = e.i, j = e.j;
    if (rho[i] > tol_zero && rho[j] > tol_zero) {
      const double c = (o.dx[i] * o.dx[j] + o.dy[i] * o.dy[j]) / (rho[i] * rho[j]);
      if (1 - std::fabs(c) > tol_zero) {
        const double th = std::acos(c);
        sth += o.dx[i] * o.dy[j] - o.dy[i] * o.dx[j] < 0 ? -th : th;
      }
    }
  }
  return (-tg.ntx * sa - tg.nty * sb + tg.ntz * sigma * (sphi - std::fabs(sth))) / fourpi;
}

double hyper(const SourceFrame& fr, const FrameTarget& tg, double px, double py) {
  const double z = tg.z;
  const Offsets o = offsets(fr, px, py, z);
  double saw = 0, sbw = 0, sdw = 0;
  for (int k = 0; k < 3; ++k) {
    const Edge e = edge(fr, o, k);
    const double w = (e.d == 0 && z == 0) ? 0.0 : (e.sj / o.r[e.j] - e.si / o.r[e.i]) / (z * z + e.d * e.d);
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
  double px = tg.px, py = tg.py;
  EdgeCache cache;
  auto pass = [&cache](const SourceFrame& f, double x, double y, double z, bool may_move, double& v) {
    return g_pass(f, x, y, z, may_move, v, cache);
  };
  g = want_g ? run_moving(pass, fr, px, py, tg.z) : 0.0;
  kp = want_k ? kprime(fr, tg, px, py, cache) : 0.0;
}

void near_fh(const SourceFrame& fr, const FrameTarget& tg, bool want_f, bool want_h, double& f, double& h) {
  double px = tg.px, py = tg.py;
  f = want_f ? run_moving(f_pass, fr, px, py, tg.z) : 0.0;
  h = want_h ? hyper(fr, tg, px, py) : 0.0;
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
