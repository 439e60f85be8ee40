// Accuracy of the closed-form near-field kernels where a target's projection
// lies on or near the line of a source edge: targets at heights 0.1 to 10
// edge lengths above and below a triangle, whose projections lie 0 to 1e-3
// edge lengths off each edge's line, inside the edge and beyond either
// vertex, against the independent subdivided Gauss quadrature.  Prints, per
// height, the worst difference of each kernel relative to the largest value
// of that kernel over the targets at that height, and the worst target.
//   build/bench/nearfield_sweep_tool [--all] [HEIGHT ...]
// --all adds targets within 1e-3 of a vertex, where the projection is moved
// onto it; heights (in edge lengths) replace the default 0.1 to 10.  At
// height 0 only targets off the triangle are taken.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fmm/nearfield.hpp"
#include "support/gauss.hpp"

namespace tarnwick::testing {
namespace {

struct Sample {
  int edge;
  double along, off, height;  // along the edge and off its line in edge lengths, height in them too
  KernelIntegrals got, want;
};

int run(bool all, std::vector<double> heights) {
  // A scalene triangle, its first node off the origin and its plane tilted,
  // and a target normal in general position.
  const Point p[3] = {{0.2, -0.1, 0.3}, {1.1, 0.3, 0.1}, {0.4, 0.9, 0.6}};
  const Point nt0 = {0.3, -0.5, 0.8};
  const double ntl = std::sqrt(nt0[0] * nt0[0] + nt0[1] * nt0[1] + nt0[2] * nt0[2]);
  const Point nt = {nt0[0] / ntl, nt0[1] / ntl, nt0[2] / ntl};
  Point u = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  Point v = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  Point n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (auto& c : n) c /= nl;
  const SourceFrame fr = source_frame(p[0].data(), p[1].data(), p[2].data(), n.data());

  if (heights.empty()) heights = {0.1, 0.3, 1, 3, 7, 10};
  const double offs[] = {0, 1e-15, 1e-12, 1e-9, 1e-7, 4.6e-6, 3e-5, 9.9e-5, 1.01e-4, 3e-4, 1e-3};
  std::vector<double> alongs = {-0.5, -0.12, -0.0013, 0.0013, 0.3, 0.5, 0.77, 0.9987, 1.0013, 1.12, 1.6};
  if (all) alongs.insert(alongs.end(), {-5e-4, 2e-4, 0.9995, 1.0008});
  const QuadratureOptions opt{12, 2.0};
  std::printf("height   worst |G-q|/max   |F-q|/max   |K'-q|/max  |H-q|/max   (worst target: edge, along, off)\n");
  for (const double hgt : heights) {
    std::vector<Sample> ss;
    for (int k = 0; k < 3; ++k) {
      const Point& a = p[k];
      const Point& b = p[(k + 1) % 3];
      Point t = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
      for (auto& c : t) c /= len;
      // Inward in-plane normal of the edge.
      const Point m = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
      for (const double along : alongs)
        for (const double off : offs)
          for (const double so : {1.0, -1.0})
            for (const double sz : {1.0, -1.0}) {
              if (off == 0 && so < 0) continue;
              // In the plane the target must lie off the triangle and its edges.
              if (hgt == 0 && (sz < 0 || (along >= 0 && along <= 1 && (off < 1e-6 || so > 0)))) continue;
              Point x;
              for (int c = 0; c < 3; ++c)
                x[c] = a[c] + len * (along * t[c] + so * off * m[c] + sz * hgt * n[c]);
              Sample s{k + 1, along, so * off, sz * hgt, {}, {}};
              const FrameTarget tg = frame_target(fr, x.data(), nt.data(), false);
              near_gk(fr, tg, true, true, s.got.g, s.got.k);
              near_fh(fr, tg, true, true, s.got.f, s.got.h);
              s.want = kernel_quadrature(p[0], p[1], p[2], x, nt, opt);
              ss.push_back(s);
            }
    }
    double mx[4] = {0, 0, 0, 0}, worst[4] = {0, 0, 0, 0};
    const Sample* at[4] = {nullptr, nullptr, nullptr, nullptr};
    auto vals = [](const KernelIntegrals& k) { return std::array<double, 4>{k.g, k.f, k.k, k.h}; };
    for (const auto& s : ss)
      for (int q = 0; q < 4; ++q) mx[q] = std::max(mx[q], std::fabs(vals(s.want)[q]));
    // In the plane F is 0 off the triangle: measure it against the others.
    if (hgt == 0) mx[1] = std::max({mx[0], mx[2], mx[3]});
    for (const auto& s : ss)
      for (int q = 0; q < 4; ++q) {
        const double e = std::fabs(vals(s.got)[q] - vals(s.want)[q]) / mx[q];
        if (e >= worst[q]) {
          worst[q] = e;
          at[q] = &s;
        }
      }
    std::printf("%6.3g   %9.2e   %9.2e   %9.2e   %9.2e\n", hgt, worst[0], worst[1], worst[2], worst[3]);
    const char* names[4] = {"G", "F", "K'", "H"};
    for (int q = 0; q < 4; ++q)
      if (worst[q] > 1e-10)
        std::printf("         %-2s worst at edge %d, along %g, off %g, height %g: %.12g vs %.12g\n", names[q],
                    at[q]->edge, at[q]->along, at[q]->off, at[q]->height, vals(at[q]->got)[q], vals(at[q]->want)[q]);
  }
  return 0;
}

}  // namespace
}  // namespace tarnwick::testing

int main(int argc, char** argv) {
  bool all = false;
  std::vector<double> heights;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--all") == 0)
      all = true;
    else
      heights.push_back(std::atof(argv[a]));
  }
  return tarnwick::testing::run(all, heights);
}
