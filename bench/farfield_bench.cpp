// Time per call of the far-field conversions and of the direct translation,
// for the expansion orders and quadratures a run uses.  The thread count is
// the OpenMP run time's (OMP_NUM_THREADS).
//   build/bench/farfield_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fmm/m2l.hpp"
#include "fmm/planewave.hpp"

namespace tarnwick {
namespace {

// Coefficients of a plausible size for a cell of unit edge.
std::vector<cplx> some_expansion(int p) {
  std::mt19937 g(p);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<cplx> e(Expansion::size(p));
  for (int n = 0; n <= p; ++n)
    for (int m = 0; m <= n; ++m)
      e[Expansion::index(n, m)] = cplx(u(g), m ? u(g) : 0) / double(n + 1);
  return e;
}

struct Setup {
  int p, nout, nthmax;
  std::vector<double> rlam, wlam;
  std::vector<int> nang;
  std::vector<cplx> mp, loc, xexp;
  Setup(int p_, int nout_) : p(p_), nout(nout_), rlam(nout_), wlam(nout_), nang(nout_) {
    VWTS(Vec<double>{rlam.data(), nout}, Vec<double>{wlam.data(), nout},
         Vec<int>{nang.data(), nout}, nout);
    nthmax = *std::max_element(nang.begin(), nang.end());
    mp = some_expansion(p);
    loc.assign(mp.size(), 0);
    xexp.assign(std::size_t(nthmax) * nout, 0);
  }
  Vec<double> r() { return {rlam.data(), nout}; }
  Vec<double> w() { return {wlam.data(), nout}; }
  Vec<int> a() { return {nang.data(), nout}; }
  Mat<cplx> x() { return {xexp.data(), nthmax, nout}; }
};

void BM_M2X(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    M2X(0.5, s.w(), s.r(), s.a(), s.nout, Expansion{s.mp.data(), s.p}, s.x(), s.p, s.nthmax);
    benchmark::DoNotOptimize(s.xexp.data());
  }
}

void BM_X2L(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  M2X(0.5, s.w(), s.r(), s.a(), s.nout, Expansion{s.mp.data(), s.p}, s.x(), s.p, s.nthmax);
  for (auto _ : state) {
    X2L(0.5, s.r(), s.a(), s.nout, Expansion{s.loc.data(), s.p}, s.x(), s.p, s.nthmax);
    benchmark::DoNotOptimize(s.loc.data());
  }
}

void BM_M2L(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  std::vector<cplx> mp = some_expansion(p), loc(mp.size());
  const double ct[3] = {0.5, -1.0, 2.0}, cs[3] = {0, 0, 0};
  for (auto _ : state) {
    M2L(p, Expansion{loc.data(), p}, ct, Expansion{mp.data(), p}, cs);
    benchmark::DoNotOptimize(loc.data());
  }
}

BENCHMARK(BM_M2X)
    ->ArgNames({"p", "nout"})
    ->ArgsProduct({{8, 12, 18}, {8, 17, 26}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_X2L)
    ->ArgNames({"p", "nout"})
    ->ArgsProduct({{8, 12, 18}, {8, 17, 26}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_M2L)->ArgName("p")->Arg(8)->Arg(12)->Arg(18)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
