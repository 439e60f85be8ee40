// Whole runs of the program on generated models: the input files written to
// a scratch folder, build/tarnwick run there, and its console, log and result
// files read back; plus the harmonic potentials whose exact boundary values
// the results are judged by.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/meshes.hpp"
#include "support/run_program.hpp"

namespace tarnwick::testing {

using P3 = std::array<double, 3>;

// Runs the program on a model in a fresh scratch folder (see
// support/run_program.hpp for the thread count).
inline RunOutput run_program(const Model& model, const Params& params, int threads = 1) {
  return run_program(input_fmm_text(params), input_dat_text(model), threads);
}

// A harmonic potential and its gradient.
struct Harmonic {
  const char* name;
  std::function<double(const P3&)> u;
  std::function<P3(const P3&)> grad;
};

inline Harmonic linear_potential() {
  return {"linear", [](const P3& x) { return 1 + 2 * x[0] - x[1] + 0.5 * x[2]; },
          [](const P3&) { return P3{2, -1, 0.5}; }};
}

// x^2 - y^2 + 2xy - 3yz + z: every term harmonic.
inline Harmonic quadratic_potential() {
  return {"quadratic",
          [](const P3& x) { return x[0] * x[0] - x[1] * x[1] + 2 * x[0] * x[1] - 3 * x[1] * x[2] + x[2]; },
          [](const P3& x) {
            return P3{2 * x[0] + 2 * x[1], -2 * x[1] + 2 * x[0] - 3 * x[2], -3 * x[1] + 1};
          }};
}

// 1/|x - x0|: harmonic everywhere but at x0.
inline Harmonic point_potential(P3 x0) {
  return {"point", [x0](const P3& x) { return 1 / std::hypot(x[0] - x0[0], x[1] - x0[1], x[2] - x0[2]); },
          [x0](const P3& x) {
            const P3 d{x[0] - x0[0], x[1] - x0[1], x[2] - x0[2]};
            const double r = std::hypot(d[0], d[1], d[2]);
            const double r3 = r * r * r;
            return P3{-d[0] / r3, -d[1] / r3, -d[2] / r3};
          }};
}

// Exact potential and normal derivative at every collocation point.
struct Exact {
  std::vector<double> u, q;
};

inline Exact exact_values(const Mesh& mesh, const Harmonic& h) {
  Exact ex;
  for (int i = 1; i <= mesh.nelem(); ++i) {
    const P3 c = centroid(mesh, i), n = normal(mesh, i), g = h.grad(c);
    ex.u.push_back(h.u(c));
    ex.q.push_back(g[0] * n[0] + g[1] * n[1] + g[2] * n[2]);
  }
  return ex;
}

// The model with type 1 (potential given) where `dirichlet` says so and type
// 2 (normal derivative given) elsewhere, the given values exact.
inline Model harmonic_model(const Mesh& mesh, const Exact& ex, const std::function<bool(const P3&)>& dirichlet,
                            double alpha, double beta) {
  Model m;
  m.mesh = mesh;
  m.alpha = alpha;
  m.beta = beta;
  for (int i = 1; i <= mesh.nelem(); ++i) {
    const bool d = dirichlet(centroid(mesh, i));
    m.ibc.push_back(d ? 1 : 2);
    m.bcval.push_back(d ? ex.u[i - 1] : ex.q[i - 1]);
  }
  return m;
}

// Worst error of the solved unknowns (normal derivatives of type-1 elements,
// potentials of the others), each relative to the largest exact value of its
// kind; and the worst change of a given value, relative the same way.
struct Errors {
  double q = 0, u = 0, given = 0;
};

inline Errors solve_errors(const Model& m, const Exact& ex, const RunOutput& r) {
  Errors e;
  double qmax = 0, umax = 0;
  for (std::size_t i = 0; i < ex.q.size(); ++i) {
    qmax = std::max(qmax, std::fabs(ex.q[i]));
    umax = std::max(umax, std::fabs(ex.u[i]));
  }
  for (std::size_t i = 0; i < ex.q.size() && i < r.u.size(); ++i) {
    if (m.ibc[i] == 1) {
      e.q = std::max(e.q, std::fabs(r.q[i] - ex.q[i]) / qmax);
      e.given = std::max(e.given, std::fabs(r.u[i] - m.bcval[i]) / umax);
    } else {
      e.u = std::max(e.u, std::fabs(r.u[i] - ex.u[i]) / umax);
      e.given = std::max(e.given, std::fabs(r.q[i] - m.bcval[i]) / qmax);
    }
  }
  return e;
}

}  // namespace tarnwick::testing
