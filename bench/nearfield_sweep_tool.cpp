// Accuracy of the closed-form near-field kernels where they are hardest:
// targets about a scalene triangle whose projections lie on or near its
// edges' lines and near its vertices, inside and outside it, in its plane,
// a rounding's height off it and up to ten edge lengths away, against the
// independent subdivided Gauss quadrature (tests/support/near_sweep.*).
// Prints, per height, the worst difference of each kernel relative to the
// largest value of that kernel over the targets at that height, and the
// worst target of each kernel that is off by more than 1e-10.
//   build/bench/nearfield_sweep_tool [--edges | --vertices] [HEIGHT ...]
// --edges or --vertices takes only that family of targets; heights (in
// lengths of the longest edge, signed) replace the default set.  A few
// seconds per height.  Below about 1e-12 the quadrature's own H carries the
// rounding of its terms, which grow like 1 / height (2e-7 of the sweep at
// 1e-15): there the closed forms' H is to be judged by its continuity with
// the values at 1e-12 and above.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/near_sweep.hpp"

int main(int argc, char** argv) {
  using namespace tarnwick::testing;
  SweepOptions opt;
  opt.dense = true;
  std::vector<double> heights;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--edges") == 0)
      opt.vertices = false;
    else if (std::strcmp(argv[a], "--vertices") == 0)
      opt.edges = false;
    else
      heights.push_back(std::atof(argv[a]));
  }
  if (heights.empty()) heights = sweep_heights(true);
  std::printf("  height  targets   |G-q|/max   |F-q|/max   |K'-q|/max  |H-q|/max\n");
  const char* names[4] = {"G", "F", "K'", "H"};
  for (const double h : heights) {
    const SweepResult r = near_sweep(h, opt);
    std::printf("%8.3g  %7d   %9.2e   %9.2e   %9.2e   %9.2e\n", h, r.count, r.worst[0], r.worst[1], r.worst[2],
                r.worst[3]);
    for (int q = 0; q < 4; ++q)
      if (r.worst[q] > 1e-10)
        std::printf("          %-2s worst at %s: %.12g vs %.12g\n", names[q], r.at[q].c_str(), r.got[q], r.want[q]);
    std::fflush(stdout);
  }
  return 0;
}
