// Cost of the near field: one coefficient in closed form (G with K', F with
// H), and one rebuild of a factored self block with its product, for leaves
// of 50, 100 and 300 elements.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "fmm/nearfield.hpp"
#include "fmm/newdirect.hpp"
#include "solver/leafprec.hpp"
#include "support/meshes.hpp"

namespace tarnwick {
namespace {

// The 100 elements of a refined sphere nearest to one point: every pair of
// them is a near-field pair.
struct Patch {
  std::vector<SourceFrame> frames;
  std::vector<std::array<double, 3>> x, n;
  Patch() {
    const testing::Mesh m = testing::icosphere(4, 0.5);
    std::vector<int> order(m.nelem());
    std::iota(order.begin(), order.end(), 1);
    auto dist = [&](int i) {
      const auto c = testing::centroid(m, i);
      return (c[0] - 0.5) * (c[0] - 0.5) + c[1] * c[1] + c[2] * c[2];
    };
    std::partial_sort(order.begin(), order.begin() + 100, order.end(), [&](int i, int j) { return dist(i) < dist(j); });
    for (int k = 0; k < 100; ++k) {
      const int e = order[k];
      const auto& t = m.tri[e - 1];
      x.push_back(testing::centroid(m, e));
      n.push_back(testing::normal(m, e));
      frames.push_back(source_frame(m.xyz[t[0] - 1].data(), m.xyz[t[1] - 1].data(), m.xyz[t[2] - 1].data(),
                                    n.back().data()));
    }
  }
};

void BM_NearCoefficient(benchmark::State& state) {
  static const Patch patch;
  const int type = static_cast<int>(state.range(0));
  const int np = static_cast<int>(patch.frames.size());
  for (auto _ : state) {
    double sum = 0;
    for (int s = 0; s < np; ++s)
      for (int t = 0; t < np; ++t)
        sum += near_coef(patch.frames[s], frame_target(patch.frames[s], patch.x[t].data(), patch.n[t].data(), s == t),
                         type, 1.0, 1.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(type == 1 ? "G+K'" : "F+H");
  state.counters["per_coef"] =
      benchmark::Counter(double(np) * np, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NearCoefficient)->Arg(1)->Arg(2);

// One self pair of a later product: the block rebuilt from its factors and
// applied to x.
void BM_SelfBlockRebuild(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(n);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> block(n * (n + 1)), x(n), y(n, 0.0), z(n, 1.0);
  for (int k = 0; k < n * n; ++k) block[k] = u(gen);
  for (int i = 0; i < n; ++i) block[i + i * n] += n;
  std::vector<int> ipiv(n), seg(n, 1), nodes(3, 1), ibc(1, 1);
  for (auto& v : x) v = u(gen);
  DLAX(1, n, Mat<double>{block.data(), n, n}, Vec<int>{ipiv.data(), n}, Vec<double>{block.data() + n * n, n},
       Vec<double>{z.data(), n});
  double dummy[3] = {0, 0, 0};
  double coef = 0;
  for (auto _ : state) {
    int ipos = 1, ncoef = 1;
    NEWDIRECT(Vec<int>{seg.data(), n}, Vec<int>{seg.data(), n}, Mat<int>{nodes.data(), 3, 1},
              Mat<double>{dummy, 3, 1}, Mat<double>{dummy, 3, 1}, n, n, Mat<double>{dummy, 3, 1},
              Vec<double>{y.data(), n}, Vec<double>{x.data(), n}, Vec<int>{ibc.data(), 1},
              Vec<double>{block.data(), n * n}, Vec<double>{&coef, 1}, 1, 1, ipos, 0, 2, ncoef, 1,
              Vec<int>{ipiv.data(), n}, 1.0, 1.0);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_SelfBlockRebuild)->Arg(50)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// The factor product alone, from leaves of the usual sizes to the largest
// that pile up at the deepest level.
void BM_RebuildBlock(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(n);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> f(n * n), q(n * n), lf(n * n), uf(n * n);
  for (auto& v : f) v = u(gen);
  std::vector<int> ipiv(n);
  std::iota(ipiv.begin(), ipiv.end(), 1);
  for (auto _ : state) {
    rebuild_block(n, Vec<double>{f.data(), n * n}, Vec<int>{ipiv.data(), n}, Mat<double>{q.data(), n, n},
                  Mat<double>{lf.data(), n, n}, Mat<double>{uf.data(), n, n});
    benchmark::DoNotOptimize(q.data());
  }
}
BENCHMARK(BM_RebuildBlock)->Arg(50)->Arg(100)->Arg(200)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
