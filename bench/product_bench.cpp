// Time of one fast multipole product on icosphere models of growing size
// (maxl 50, p 12, nout 17, the threads OMP_NUM_THREADS gives): the first
// product, which computes the near field and fills the stores, a later one,
// the later product's time per element, and the size of the work pool.  The
// product is O(N): the time per element should stay flat as N grows.
//
//   build/bench/product_bench [level ...]   (icosphere levels, default 5 6 7)
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  for (int i = 1; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
  if (levels.empty()) levels = {5, 6, 7};
  std::printf("%10s %8s %8s %12s %12s %14s %12s %10s\n", "triangles", "levels", "cells", "setup (s)", "first (s)",
              "later (s)", "later us/el", "pool MB");
  double first_per_el = 0;
  for (const int lev : levels) {
    const Mesh m = icosphere(lev, 1.0);
    auto t0 = std::chrono::steady_clock::now();
    Product prod(m, {}, {.maxl = 50, .p = 12, .nout = 17, .alpha = 1, .beta = 0, .ireuse = 1});
    const double setup = seconds_since(t0);
    std::vector<double> x(m.nelem(), 1.0);
    t0 = std::chrono::steady_clock::now();
    prod.apply(x, true);
    const double first = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    prod.apply(x, false);
    const double later = seconds_since(t0);
    const double per_el = 1e6 * later / m.nelem();
    if (first_per_el == 0) first_per_el = per_el;
    std::printf("%10d %8d %8d %12.3f %12.3f %14.3f %12.2f %10.1f   (x%.2f)\n", m.nelem(), prod.tree().nlevel,
                prod.tree().ncell, setup, first, later, per_el, prod.pool_slots() * 16.0 / 1e6, per_el / first_per_el);
  }
}
