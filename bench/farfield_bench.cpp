// Time per call of the far-field conversions and of the direct translation,
// as a product calls them (scratch kept by the caller), for the expansion
// orders and quadratures a run uses.  One thread.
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

// The quadrature as a product keeps it, a source expansion, and the
// per-thread scratch of the conversions: what one call in a product has.
struct Setup {
  int p;
  PlaneWaves q;
  ConversionScratch sc;
  std::vector<cplx> mp, loc, xs;
  Setup(int p_, int nout) : p(p_), q(nout, p_), sc(q), mp(some_expansion(p_)), loc(mp.size()), xs(q.nsample) {}
};

void BM_M2X(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    m2x_packed(s.q, 0.5, ConstExpansion{s.mp.data(), s.p}, s.xs.data(), s.sc);
    benchmark::DoNotOptimize(s.xs.data());
  }
}

void BM_X2L(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  m2x_packed(s.q, 0.5, ConstExpansion{s.mp.data(), s.p}, s.xs.data(), s.sc);
  for (auto _ : state) {
    x2l_packed(s.q, 0.5, s.xs.data(), Expansion{s.loc.data(), s.p}, false, s.sc);
    benchmark::DoNotOptimize(s.loc.data());
  }
}

void BM_M2L(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  std::vector<cplx> mp = some_expansion(p), loc(mp.size());
  M2LScratch sc(p);
  const double ct[3] = {0.5, -1.0, 2.0}, cs[3] = {0, 0, 0};
  for (auto _ : state) {
    m2l_with(p, Expansion{loc.data(), p}, ct, ConstExpansion{mp.data(), p}, cs, sc);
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
