// Build time of the cell tree with its interaction lists for spheres of
// 20480, 81920 and 327680 triangles, leaves of at most 50 and 100 elements;
// the list stage alone is timed as well.  Arguments: refinement level of the
// icosphere (5, 6, 7), maxl.
#include <benchmark/benchmark.h>

#include <map>

#include "support/built_tree.hpp"
#include "support/meshes.hpp"
#include "tree/lists.hpp"

namespace tarnwick::testing {
namespace {

const TreeInput& sphere(int level) {
  static std::map<int, TreeInput> cache;
  auto it = cache.find(level);
  if (it == cache.end()) it = cache.emplace(level, tree_input(icosphere(level))).first;
  return it->second;
}

TreeLimits limits(int maxl) { return TreeLimits{.maxl = maxl, .maxlev = 20, .maxcell = 1000000, .maxleaf = 1000000}; }

void BM_BuildTree(benchmark::State& state) {
  const TreeLimits lim = limits(static_cast<int>(state.range(1)));
  // The arrays are allocated once, as the main program does before the call;
  // each call starts the element order afresh.
  BuiltTree t = allocate_tree(sphere(static_cast<int>(state.range(0))), lim);
  for (auto _ : state) {
    QuietConsole quiet;
    run_buildtree(t, lim);
  }
  state.counters["nelem"] = t.nelem;
  state.counters["ncell"] = t.ncell;
  state.counters["nleaf"] = t.nleaf;
  state.counters["nlevel"] = t.nlevel;
  state.counters["lenlist"] = t.lenlist;
}

void BM_ListStage(benchmark::State& state) {
  const int maxl = static_cast<int>(state.range(1));
  BuiltTree t;
  {
    QuietConsole quiet;
    t = build_tree(sphere(static_cast<int>(state.range(0))), limits(maxl));
  }
  const ListTree tree(t.levcel_v(), t.iparent_v(), t.nelcel_v(), t.ccent_v(), t.csize_v(), t.maxl, t.nlevel, t.ncell);
  ListStore lists;
  int lenlist = 0;
  for (auto _ : state) {
    make_lists(tree, lists, lenlist);
    benchmark::DoNotOptimize(lists.words.data());
  }
  state.counters["nelem"] = t.nelem;
  state.counters["words"] = static_cast<double>(lists.words.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const int level : {5, 6, 7}) {
    for (const int maxl : {50, 100}) b->Args({level, maxl});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BuildTree)->Apply(sizes);
BENCHMARK(BM_ListStage)->Apply(sizes);

}  // namespace
}  // namespace tarnwick::testing

BENCHMARK_MAIN();
