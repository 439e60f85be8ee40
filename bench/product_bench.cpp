// Time of one fast multipole product on icosphere models of growing size
// (maxl 50, the store on, potentials given on the upper half and normal
// derivatives on the lower, the threads OMP_NUM_THREADS gives): the first
// product, which computes the near field and fills the stores, and the best
// of several later ones, with the later product's time per element and the
// size of the work pool.  The product is O(N): the time per element should
// stay flat as N grows.
//
//   build/bench/product_bench [--p P] [--nout N] [--repeat R] [--terse] [level ...]
//
// Levels are icosphere refinements (default 5 6 7: 20480, 81920, 327680
// triangles); p defaults to 12 and nout to 17; the later product is run R
// times (default 3) and the fastest counts.  --terse prints one line
// "triangles first later" per level, for bench/speed.sh, which builds this
// file against an earlier revision too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/product.hpp"

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> levels;
  int p = 12, nout = 17, repeat = 3;
  bool terse = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--p") && i + 1 < argc) {
      p = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--nout") && i + 1 < argc) {
      nout = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--terse")) {
      terse = true;
    } else {
      levels.push_back(std::atoi(argv[i]));
    }
  }
  if (levels.empty()) levels = {5, 6, 7};
  if (!terse) {
    std::printf("p %d, nout %d\n%10s %8s %8s %12s %12s %14s %12s %10s\n", p, nout, "triangles", "levels", "cells",
                "setup (s)", "first (s)", "later (s)", "later us/el", "pool MB");
  }
  double first_per_el = 0;
  for (const int lev : levels) {
    const Mesh m = icosphere(lev, 1.0);
    std::vector<int> ibc(m.nelem());
    for (int i = 1; i <= m.nelem(); ++i) ibc[i - 1] = centroid(m, i)[2] >= 0 ? 1 : 2;
    auto t0 = std::chrono::steady_clock::now();
    Product prod(m, ibc, {.maxl = 50, .p = p, .nout = nout, .alpha = 1, .beta = 0, .ireuse = 1});
    const double setup = seconds_since(t0);
    const std::vector<double> x = random_vector(m.nelem(), 7);
    t0 = std::chrono::steady_clock::now();
    prod.apply(x, true);
    const double first = seconds_since(t0);
    double later = 1e300;
    for (int r = 0; r < repeat; ++r) {
      t0 = std::chrono::steady_clock::now();
      prod.apply(x, false);
      later = std::min(later, seconds_since(t0));
    }
    if (terse) {
      std::printf("%d %.4f %.4f\n", m.nelem(), first, later);
      std::fflush(stdout);
      continue;
    }
    const double per_el = 1e6 * later / m.nelem();
    if (first_per_el == 0) first_per_el = per_el;
    std::printf("%10d %8d %8d %12.3f %12.3f %14.3f %12.2f %10.1f   (x%.2f)\n", m.nelem(), prod.tree().nlevel,
                prod.tree().ncell, setup, first, later, per_el, prod.pool_slots() * 16.0 / 1e6, per_el / first_per_el);
  }
}
