// Time of the edge check of a mesh (open edges, neighbours of opposite
// orientation) on spheres of 81920, 327680 and 1310720 triangles, with the
// nodes shared and with every triangle on nodes of its own (as an STL file
// gives them), which the check merges by their coordinates.  Arguments:
// refinement level of the icosphere (6, 7, 8), 1 for unmerged nodes.  The
// time per triangle shows how the check grows with the mesh.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "driver/meshcheck.hpp"
#include "support/meshes.hpp"

namespace tarnwick::testing {
namespace {

struct Arrays {
  std::vector<double> xyz;
  std::vector<int> nodes;
  int nelem = 0, nnode = 0;
};

Arrays arrays(int level, bool unmerged) {
  const Mesh m = icosphere(level);
  Arrays a;
  a.nelem = m.nelem();
  for (const auto& t : m.tri) {
    for (const int k : t) {
      if (unmerged) {
        a.xyz.insert(a.xyz.end(), m.xyz[k - 1].begin(), m.xyz[k - 1].end());
        a.nodes.push_back(static_cast<int>(a.xyz.size() / 3));
      } else {
        a.nodes.push_back(k);
      }
    }
  }
  if (!unmerged) {
    for (const auto& p : m.xyz) a.xyz.insert(a.xyz.end(), p.begin(), p.end());
  }
  a.nnode = static_cast<int>(a.xyz.size() / 3);
  return a;
}

const Arrays& sphere(int level, bool unmerged) {
  static std::map<std::pair<int, bool>, Arrays> cache;
  auto it = cache.find({level, unmerged});
  if (it == cache.end()) it = cache.emplace(std::pair{level, unmerged}, arrays(level, unmerged)).first;
  return it->second;
}

void BM_CheckEdges(benchmark::State& state) {
  const Arrays& a = sphere(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    const EdgeFaults f = check_edges(MeshEdges(Mat<const double>{a.xyz.data(), 3, a.nnode},
                                               Mat<const int>{a.nodes.data(), 3, a.nelem}, a.nelem, a.nnode));
    if (f.open_edges != 0 || f.flipped_edges != 0) state.SkipWithError("a closed sphere has faults");
  }
  state.counters["nelem"] = a.nelem;
  state.counters["triangles"] =
      benchmark::Counter(static_cast<double>(a.nelem), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CheckEdges)->ArgsProduct({{6, 7, 8}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::testing

BENCHMARK_MAIN();
