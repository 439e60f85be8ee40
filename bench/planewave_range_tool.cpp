// Where the plane-wave quadrature holds: the error of its representation of
// 1/r between the points of two unit cubes whose centres lie (a, b, c) edges
// apart in the frame of a sweep direction (c along the direction, a and b
// sideways), for each of the three quadratures.
//
// The error is the largest relative error of the quadrature's 1/r over a
// grid of the box of difference vectors of the two cubes
// (tests/support/quadrature_error.hpp).
// This is the error of the plane waves alone: an expansion of order p adds its
// truncation on top, and tends to this as p grows.
//
// The offsets that a level of octants ever hands the sweep have c = 2 or 3 and
// |a|, |b| <= 3; the largest error among them is what each quadrature achieves
// wherever it is used as intended, and the product's far-field accuracy rests
// on it.
//
// Usage: planewave_range_tool [-g N] [table | usual | scan | OFFSET...]
//   -g N     N points per axis of the box of differences (default 17)
//   table    (default) along the direction (a = b = 0, c = 2..32) and
//            sideways (b = 0, c = 2..5, a = 0..9), with the usual maximum
//   usual    every usual offset
//   scan     every offset with 0 <= b <= a <= 9, c = 2..12
//   a,b,c    the given offsets
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fmm/planewave.hpp"
#include "support/quadrature_error.hpp"

namespace tarnwick {
namespace {

constexpr int nouts[] = {8, 17, 26};
int grid = 17;  // points per axis of the box of differences (-g N)

struct Offset {
  int a, b, c;
};

double worst_error(const PlaneWaves& q, const Offset& o) { return testing::quadrature_error(q, o.a, o.b, o.c, grid); }

std::vector<Offset> usual_offsets() {
  std::vector<Offset> v;
  for (int c = 2; c <= 3; ++c)
    for (int a = 0; a <= 3; ++a)
      for (int b = 0; b <= a; ++b) v.push_back({a, b, c});
  return v;
}

void print_rows(const std::vector<PlaneWaves>& qs, const std::vector<Offset>& offs) {
  std::printf("   a   b   c       nout 8      nout 17      nout 26\n");
  for (const Offset& o : offs) {
    std::printf("%4d%4d%4d", o.a, o.b, o.c);
    for (const PlaneWaves& q : qs) std::printf("  %11.2e", worst_error(q, o));
    std::printf("\n");
  }
}

void print_usual_maximum(const std::vector<PlaneWaves>& qs) {
  std::printf("usual offsets (c = 2, 3; |a|, |b| <= 3), largest error:");
  for (const PlaneWaves& q : qs) {
    double m = 0;
    for (const Offset& o : usual_offsets()) m = std::max(m, worst_error(q, o));
    std::printf("  %.2e", m);
  }
  std::printf("\n");
}

int run(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "-g") {
    grid = std::max(2, std::atoi(argv[2]));
    argc -= 2, argv += 2;
  }
  std::vector<PlaneWaves> qs;
  for (const int n : nouts) qs.emplace_back(n, 1);
  const std::string mode = argc > 1 ? argv[1] : "table";
  if (mode == "usual") {
    print_rows(qs, usual_offsets());
    print_usual_maximum(qs);
    return 0;
  }
  if (mode == "table") {
    std::vector<Offset> offs;
    for (const int c : {2, 3, 4, 5, 6, 8, 10, 14, 20, 32}) offs.push_back({0, 0, c});
    for (int c = 2; c <= 5; ++c)
      for (int a = 1; a <= 9; ++a) offs.push_back({a, 0, c});
    print_rows(qs, offs);
    print_usual_maximum(qs);
    return 0;
  }
  if (mode == "scan") {
    std::vector<Offset> offs;
    for (int c = 2; c <= 12; ++c)
      for (int a = 0; a <= 9; ++a)
        for (int b = 0; b <= a; ++b) offs.push_back({a, b, c});
    print_rows(qs, offs);
    return 0;
  }
  std::vector<Offset> offs;
  for (int i = 1; i < argc; ++i) {
    Offset o{};
    if (std::sscanf(argv[i], "%d,%d,%d", &o.a, &o.b, &o.c) != 3 || o.c < 2) {
      std::fprintf(stderr, "planewave_range_tool: offset a,b,c with c >= 2 expected, got %s\n", argv[i]);
      return 2;
    }
    offs.push_back(o);
  }
  print_rows(qs, offs);
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::run(argc, argv); }
