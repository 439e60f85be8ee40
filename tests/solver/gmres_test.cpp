#include "solver/gmres.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/runio.hpp"
#include "solver/gmreskernels.hpp"

namespace tarnwick {
namespace {

struct Lcg {
  std::uint64_t s;
  double next() {  // in [-1, 1)
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * 0x1p-52 - 1.0;
  }
};

// A dense n x n operator (row-major) behind the solver's callback, with a
// trace of the calls: 'A' for a product, 'P' for a preconditioner
// application.
struct Dense {
  int n = 0;
  std::vector<double> a;
  double& at(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
  double at(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
  std::vector<double> apply(const std::vector<double>& x) const {
    std::vector<double> y(n, 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) y[i] += at(i, j) * x[j];
    }
    return y;
  }
};

Dense identity(int n) {
  Dense d{n, std::vector<double>(static_cast<std::size_t>(n) * n, 0.0)};
  for (int i = 0; i < n; ++i) d.at(i, i) = 1.0;
  return d;
}

// Well conditioned and nonsymmetric: a varying diagonal from 2 to 5 and a
// random part of norm about `spread`.
Dense nonsymmetric(int n, double spread, std::uint64_t seed) {
  Lcg rng{seed};
  Dense d{n, std::vector<double>(static_cast<std::size_t>(n) * n)};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) d.at(i, j) = spread * rng.next() / std::sqrt(double(n));
    d.at(i, i) += 2.0 + 3.0 * i / n;
  }
  return d;
}

// M^-1 = the inverse of A's diagonal.
Dense jacobi(const Dense& a) {
  Dense m = identity(a.n);
  for (int i = 0; i < a.n; ++i) m.at(i, i) = 1.0 / a.at(i, i);
  return m;
}

std::vector<double> random_vector(int n, std::uint64_t seed) {
  Lcg rng{seed};
  std::vector<double> v(n);
  for (double& x : v) x = rng.next() + 0.5;
  return v;
}

double norm2(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// |b - A x| / |b|
double true_relres(const Dense& a, const std::vector<double>& b, const std::vector<double>& x) {
  std::vector<double> r = a.apply(x);
  for (int i = 0; i < a.n; ++i) r[i] = b[i] - r[i];
  return norm2(r) / norm2(b);
}

// Console and "output.log" text of whatever f writes.
template <class F>
std::pair<std::string, std::string> capture(F&& f) {
  std::FILE* log = std::tmpfile();
  run_files().log = log;
  testing::internal::CaptureStdout();
  f();
  std::string console = testing::internal::GetCapturedStdout();
  std::fflush(log);
  std::rewind(log);
  std::string text;
  char buf[4096];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, log)) > 0) text.append(buf, got);
  std::fclose(log);
  run_files().log = nullptr;
  return {console, text};
}

constexpr const char* call_line = "  Call Equation Solver GMRES ...\n";

struct Outcome {
  int ierrgm = 0;
  std::vector<double> x;
  std::vector<int> igpar;
  std::string console, log;
  std::string trace;  // 'A' product, 'P' preconditioner, in call order
};

// One solve of A x = b with M^-1 = m.  gwork is exactly lgwork long (the
// main program's rule unless given), so a write beyond it is an error under
// the sanitizers.
Outcome solve(const Dense& a, const Dense& m, const std::vector<double>& b, double tol, int mkryl, long long lgwork = -1) {
  const int n = a.n;
  if (lgwork < 0) lgwork = gmres_work_length(n, mkryl != 0 ? mkryl : 10);
  Outcome run;
  run.x.assign(n, 7.0);  // the solver must start from zero
  run.igpar.assign(100, -12345);
  std::vector<double> bb = b;
  std::vector<double> gwork(static_cast<std::size_t>(lgwork), std::nan(""));
  std::vector<double> bscale(n, 1.0), xscale(n, 1.0);
  auto callback = [&run, n](const Dense& op, char tag) {
    return [&run, &op, n, tag](Vec<double> in, Vec<double> out) {
      run.trace.push_back(tag);
      EXPECT_EQ(in.n, n);
      EXPECT_EQ(out.n, n);
      EXPECT_NE(in.data(), out.data());
      const std::vector<double> y = op.apply(std::vector<double>(in.data(), in.data() + n));
      for (int i = 1; i <= n; ++i) out(i) = y[i - 1];
    };
  };
  const GmresCallback matvec = callback(a, 'A');
  const GmresCallback precon = callback(m, 'P');
  auto [console, log] = capture([&] {
    run.ierrgm = GMRES(n, Vec<double>{bb.data(), n}, Vec<double>{run.x.data(), n}, tol, mkryl,
                       Vec<int>{run.igpar.data(), 100}, Vec<double>{gwork.data(), static_cast<int>(lgwork)},
                       static_cast<int>(lgwork), Vec<double>{bscale.data(), n}, Vec<double>{xscale.data(), n}, matvec,
                       precon);
  });
  run.console = console;
  run.log = log;
  return run;
}

struct Line {
  int iter;
  double relerr;
};

// The report lines of a log (the header's two lines skipped).
std::vector<Line> report_lines(const std::string& log) {
  std::vector<Line> lines;
  std::istringstream in(log);
  std::string s;
  while (std::getline(in, s)) {
    if (s.size() != 39 || s.find('D') == std::string::npos) continue;
    std::string num = s.substr(6, 16);
    const auto d = num.find('D');
    num[d] = 'E';
    lines.push_back({std::stoi(s.substr(1, 4)), std::stod(num)});
  }
  return lines;
}

// The number of inner steps of a trace: every product after the first.
int count(const std::string& trace, char c) { return static_cast<int>(std::count(trace.begin(), trace.end(), c)); }

TEST(Gmres, SolvesNonsymmetricSystemToTolerance) {
  const int n = 40;
  const Dense a = nonsymmetric(n, 1.5, 1);
  const std::vector<double> b = random_vector(n, 2);
  const double tol = 1e-10;
  const Outcome run = solve(a, jacobi(a), b, tol, 30);

  ASSERT_EQ(run.ierrgm, 0);
  // The true residual, not only the estimate: they agree to rounding.
  EXPECT_LE(true_relres(a, b, run.x), tol * 1.001);
  const std::vector<Line> lines = report_lines(run.log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().iter, 0);
  EXPECT_EQ(lines.front().relerr, 1.0);
  EXPECT_LE(lines.back().relerr, tol);
  EXPECT_GT(lines[lines.size() - 2].relerr, tol);
  const int steps = lines.back().iter;
  EXPECT_LT(steps, 30);  // one cycle

  // One product on x = 0, then per step a preconditioner application and a
  // product, and the preconditioner once more for the correction.
  std::string want = "A";
  for (int l = 0; l < steps; ++l) want += "PA";
  want += "P";
  EXPECT_EQ(run.trace, want);
  const std::vector<int> head{30, 30, 0, 1, 100, static_cast<int>(gmres_work_length(n, 30)), steps + 1};
  EXPECT_EQ(std::vector<int>(run.igpar.begin(), run.igpar.begin() + 7), head);
  EXPECT_EQ(run.igpar[7], -12345);
}

TEST(Gmres, RestartsUntilConverged) {
  const int n = 40;
  const int kdim = 4;
  const Dense a = nonsymmetric(n, 3.0, 3);
  const std::vector<double> b = random_vector(n, 4);
  const double tol = 1e-9;
  const Outcome run = solve(a, identity(n), b, tol, kdim);

  ASSERT_EQ(run.ierrgm, 0);
  EXPECT_LE(true_relres(a, b, run.x), tol * 1.001);

  // A restart shows its ITER twice: the last estimate of the old cycle and
  // the norm of the new starting residual, which is rebuilt from the basis
  // and so equals that estimate.
  const std::vector<Line> lines = report_lines(run.log);
  int restarts = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (lines[k].iter != lines[k - 1].iter) {
      EXPECT_EQ(lines[k].iter, lines[k - 1].iter + 1);
      continue;
    }
    ++restarts;
    EXPECT_EQ(lines[k].iter % kdim, 0);
    EXPECT_NEAR(lines[k].relerr, lines[k - 1].relerr, 1e-6 * lines[k].relerr);
  }
  EXPECT_GE(restarts, 3);
  const int steps = count(run.trace, 'A') - 1;
  EXPECT_EQ(steps, lines.back().iter);
  // Every cycle ends with a correction here (none converges at its first test).
  EXPECT_EQ(count(run.trace, 'P'), steps + restarts + 1);
  EXPECT_EQ(run.igpar[6], count(run.trace, 'P'));
}

TEST(Gmres, RestartResidualIsTheResidualOfTheCorrectedIterate) {
  // One cycle from x = 0 that ends with a restart: the residual rebuilt from
  // the basis and the rotations must be b - A (the correction).
  for (int kdim : {1, 5}) {
    SCOPED_TRACE(kdim);
    const int n = 20;
    const Dense a = nonsymmetric(n, 2.0, 7);
    const Dense m = jacobi(a);
    const std::vector<double> b = random_vector(n, 8);
    std::vector<double> gwork(static_cast<std::size_t>(gmres_work_length(n, kdim)));
    const GmresWork gw = gmres_pieces(Vec<double>{gwork.data(), static_cast<int>(gwork.size())}, n, kdim);
    for (int i = 1; i <= n; ++i) gw.gres(i) = b[i - 1];
    auto op = [](const Dense& d) {
      return [&d](Vec<double> in, Vec<double> out) {
        const std::vector<double> y = d.apply(std::vector<double>(in.data(), in.data() + in.n));
        for (int i = 1; i <= out.n; ++i) out(i) = y[i - 1];
      };
    };
    int cycflag = -1, nprec = -1;
    capture([&] { GMRCYCLE(n, gw, kdim, kdim, 0, norm2(b), 1e-30, op(a), op(m), cycflag, nprec); });
    ASSERT_EQ(cycflag, 1);
    EXPECT_EQ(nprec, kdim + 1);
    const std::vector<double> ax = a.apply(std::vector<double>(gw.gcorr.data(), gw.gcorr.data() + n));
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(gw.grest(i), b[i - 1] - ax[i - 1], 1e-13) << i;
  }
}

TEST(Gmres, RestartLimit) {
  // A scaled rotation: GMRES(1) cuts every residual by the same factor
  // 3/sqrt(10) = 0.949, so 101 cycles end well above the tolerance.
  Dense a = identity(2);
  a.at(0, 1) = 3.0;
  a.at(1, 0) = -3.0;
  const std::vector<double> b{1.0, 0.5};
  const Outcome run = solve(a, identity(2), b, 1e-6, 1);

  EXPECT_EQ(run.ierrgm, 1);
  EXPECT_EQ(count(run.trace, 'A'), 1 + 101);
  EXPECT_EQ(count(run.trace, 'P'), 2 * 101);
  EXPECT_EQ(run.igpar[6], 202);
  const std::vector<Line> lines = report_lines(run.log);
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_EQ(lines.back().iter, 101);
  // The 101st correction reaches x.
  EXPECT_NEAR(true_relres(a, b, run.x), std::pow(3.0 / std::sqrt(10.0), 101), 1e-9);
  EXPECT_NEAR(lines.back().relerr, std::pow(3.0 / std::sqrt(10.0), 101), 1e-9);
}

TEST(Gmres, StallsLeaveXAtZero) {
  struct Case {
    const char* what;
    double a11, a12, a21, a22;
    std::vector<double> b;
    int mkryl;
    const char* log;
    const char* trace;
  };
  const Case cases[] = {
      // A rotation by 90 degrees: A r is orthogonal to r, so a cycle of one
      // step gains nothing.
      {"no decrease", 0.0, -1.0, 1.0, 0.0, {1.0, 0.0}, 1,
       R"( Generalized Minimum Residual(  1  1) for N, ITOL =     2    0
 ITER   Natural Err Est   Error Estimate
    0    0.1000000D+01    0.1000000D+01
    1    0.1000000D+01    0.1000000D+01
)",
       "APA"},
      // A v1 = 0: the first diagonal entry of R is zero, and the cycle stops
      // before its first estimate.
      {"zero diagonal", 1.0, 0.0, 0.0, 0.0, {0.0, 2.0}, 2,
       R"( Generalized Minimum Residual(  2  2) for N, ITOL =     2    0
 ITER   Natural Err Est   Error Estimate
    0    0.1000000D+01    0.1000000D+01
)",
       "APA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dense a = identity(2);
    a.at(0, 0) = c.a11;
    a.at(0, 1) = c.a12;
    a.at(1, 0) = c.a21;
    a.at(1, 1) = c.a22;
    const Outcome run = solve(a, identity(2), c.b, 1e-8, c.mkryl);
    EXPECT_EQ(run.ierrgm, 2);
    EXPECT_EQ(run.x, std::vector<double>(2, 0.0));
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(run.console, call_line + std::string(c.log));
    EXPECT_EQ(run.trace, c.trace);
    EXPECT_EQ(run.igpar[6], 1);
  }
}

TEST(Gmres, WorkArrayLength) {
  const int n = 6, mkryl = 3;
  const Dense a = nonsymmetric(n, 1.0, 9);
  const std::vector<double> b = random_vector(n, 10);
  const long long need = gmres_work_length(n, mkryl);
  EXPECT_EQ(need, n * (mkryl + 6) + mkryl * (mkryl + 3) + 1);

  const Outcome short_run = solve(a, identity(n), b, 1e-10, mkryl, need - 1);
  EXPECT_EQ(short_run.ierrgm, -1);
  EXPECT_EQ(short_run.x, std::vector<double>(n, 0.0));
  EXPECT_EQ(short_run.trace, "");
  EXPECT_EQ(short_run.log, "");
  EXPECT_EQ(short_run.console, call_line);
  EXPECT_EQ(short_run.igpar[5], need);
  EXPECT_EQ(short_run.igpar[6], -12345);

  const Outcome exact = solve(a, identity(n), b, 1e-10, mkryl, need);
  EXPECT_EQ(exact.ierrgm, 0);
  EXPECT_EQ(exact.igpar[5], need);
  EXPECT_LE(true_relres(a, b, exact.x), 1.001e-10);
}

TEST(Gmres, ZeroRightHandSideIsSolvedAtOnce) {
  // r0 = 0: the first test passes with a relative residual of 0 (not 0/0),
  // after the one product that every solve starts with.
  const int n = 3;
  const Outcome run = solve(nonsymmetric(n, 1.0, 11), identity(n), std::vector<double>(n, 0.0), 1e-8, 2);
  EXPECT_EQ(run.ierrgm, 0);
  EXPECT_EQ(run.x, std::vector<double>(n, 0.0));
  EXPECT_EQ(run.log, R"( Generalized Minimum Residual(  2  2) for N, ITOL =     3    0
 ITER   Natural Err Est   Error Estimate
    0    0.0000000D+00    0.0000000D+00
)");
  EXPECT_EQ(run.trace, "A");
}

TEST(Gmres, ANonFiniteResidualEndsTheSolveAtOnce) {
  // An overflow never washes out of the Krylov vectors: the solve ends at
  // the first residual norm that is not finite, with its report line, and
  // x keeps nothing of that cycle.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    const char* what;
    double a11, m11;  // entry (1, 1) of A and of M^-1
    std::vector<double> b;
    const char* log;
    const char* trace;
  };
  const Case cases[] = {
      // inf * 0 in the first product, on x = 0.
      {"first product", inf, 1.0, {1.0, 1.0},
       R"( Generalized Minimum Residual(  2  2) for N, ITOL =     2    0
 ITER   Natural Err Est   Error Estimate
    0              NaN              NaN
)",
       "A"},
      {"preconditioner", 2.0, nan, {1.0, 1.0},
       R"( Generalized Minimum Residual(  2  2) for N, ITOL =     2    0
 ITER   Natural Err Est   Error Estimate
    0    0.1000000D+01    0.1000000D+01
    1              NaN              NaN
)",
       "APA"},
      // |b| overflows: against it every residual would pass.
      {"right-hand side", 2.0, 1.0, {1.5e308, 1.5e308}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dense a = identity(2), m = identity(2);
    a.at(0, 0) = c.a11;
    m.at(0, 0) = c.m11;
    const Outcome run = solve(a, m, c.b, 1e-8, 2);
    EXPECT_EQ(run.ierrgm, gmres_not_finite);
    EXPECT_EQ(run.x, std::vector<double>(2, 0.0));
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(run.trace, c.trace);
  }
}

TEST(Gmres, RestartLengthFromMkryl) {
  struct Case {
    int n, mkryl;
    const char* header;
  };
  const Case cases[] = {
      {12, 0, " Generalized Minimum Residual( 10 10) for N, ITOL =    12    0"},
      {4, 0, " Generalized Minimum Residual(  4  4) for N, ITOL =     4    0"},
      // More than N: the full Krylov space, and the least-squares vector
      // uses all N + 1 entries of its piece.
      {5, 9, " Generalized Minimum Residual(  5  5) for N, ITOL =     5    0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const Dense a = nonsymmetric(c.n, 2.0, 13);
    const std::vector<double> b = random_vector(c.n, 14);
    const Outcome run = solve(a, jacobi(a), b, 1e-12, c.mkryl);
    EXPECT_EQ(run.ierrgm, 0);
    EXPECT_EQ(run.log.substr(0, run.log.find('\n')), c.header);
    const int kdim = c.mkryl == 0 ? std::min(10, c.n) : std::min(c.mkryl, c.n);
    EXPECT_EQ(run.igpar[5], gmres_work_length(c.n, kdim));
    EXPECT_LE(true_relres(a, b, run.x), 1.001e-12);
  }
}

TEST(Gmres, ZeroToleranceAndTolerancesBelowTheFloorMeanTheDefault) {
  EXPECT_EQ(UNITRND(), 1.1102230246251565e-16);
  EXPECT_EQ(500 * UNITRND(), 5.551115123125783e-14);
  // Taken literally, tol = 0 would only pass on an exactly zero estimate.
  // A tolerance below the floor, taken literally, is met only after
  // hundreds of futile steps, by an estimate that has parted from the true
  // residual.  Both run as the floor does, step for step.
  const int n = 30;
  const Dense a = nonsymmetric(n, 1.0, 15);
  const std::vector<double> b = random_vector(n, 16);
  const Outcome floor = solve(a, identity(n), b, 5.551115123125783e-14, 10);
  EXPECT_EQ(floor.ierrgm, 0);
  const std::vector<Line> lines = report_lines(floor.log);
  EXPECT_GT(lines.back().relerr, 0.0);
  EXPECT_LE(lines.back().relerr, 5.551115123125783e-14);
  for (const double tol : {0.0, 1e-300, 5.5e-14}) {
    SCOPED_TRACE(tol);
    const Outcome run = solve(a, identity(n), b, tol, 10);
    EXPECT_EQ(run.ierrgm, 0);
    EXPECT_EQ(run.trace, floor.trace);
    EXPECT_EQ(run.x, floor.x);
  }
}

TEST(Gmres, ReportOfAHappyBreakdown) {
  // A = 2 I, b = e1: the first step spans the solution exactly, hnew = 0,
  // and the estimate is exactly 0.
  Dense a = identity(3);
  for (int i = 0; i < 3; ++i) a.at(i, i) = 2.0;
  const Outcome run = solve(a, identity(3), std::vector<double>{1.0, 0.0, 0.0}, 1e-8, 3);
  const char* report = R"( Generalized Minimum Residual(  3  3) for N, ITOL =     3    0
 ITER   Natural Err Est   Error Estimate
    0    0.1000000D+01    0.1000000D+01
    1    0.0000000D+00    0.0000000D+00
)";
  EXPECT_EQ(run.ierrgm, 0);
  EXPECT_EQ(run.log, report);
  EXPECT_EQ(run.console, call_line + std::string(report));
  EXPECT_EQ(run.x, (std::vector<double>{0.5, 0.0, 0.0}));
  EXPECT_EQ(run.trace, "APAP");
}

TEST(Gmres, TestLinesAndWideFields) {
  double relerr = 0.0;
  bool pass = false;
  auto [console, log] = capture([&] {
    pass = GMRTEST(123456, 0, 1.234567e-5, 1.0, 1e-3, 1000, 1000, relerr);
    EXPECT_TRUE(pass);
    pass = GMRTEST(123456, 12345, 3.0, 2.0, 1e-3, 1000, 1000, relerr);
    EXPECT_FALSE(pass);
    EXPECT_EQ(relerr, 1.5);
    // NaN never passes, whatever the tolerance.
    pass = GMRTEST(7, 9999, std::nan(""), 1.0, std::numeric_limits<double>::infinity(), 1, 1, relerr);
    EXPECT_FALSE(pass);
    EXPECT_TRUE(std::isnan(relerr));
    // A zero residual is solved, also against b = 0 and at tol 0.
    pass = GMRTEST(7, 3, 0.0, 0.0, 0.0, 1, 1, relerr);
    EXPECT_TRUE(pass);
    EXPECT_EQ(relerr, 0.0);
  });
  const char* want = R"( Generalized Minimum Residual(******) for N, ITOL = *****    0
 ITER   Natural Err Est   Error Estimate
    0    0.1234567D-04    0.1234567D-04
 ****    0.1500000D+01    0.1500000D+01
 9999              NaN              NaN
    3    0.0000000D+00    0.0000000D+00
)";
  EXPECT_EQ(log, want);
  EXPECT_EQ(console, want);
}

}  // namespace
}  // namespace tarnwick
