#include "driver/readmodel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/constants.hpp"
#include "common/runio.hpp"

namespace tarnwick {
namespace {

std::string where(const FreeReader& dat, long line) { return ", file " + dat.name() + ", line " + std::to_string(line); }

}  // namespace

void READMODEL(Mat<double> xcol, Mat<double> xyz, Vec<double> bcval, Vec<int> ibc, Vec<double> corner,
               double& side, Mat<double> dnorm, Mat<int> nodes, const int& nelem, const int& nnode, FreeReader& dat) {
  dat.skip_line();

  // The whole node table is one read, so groups may run across lines freely.
  // A node number selects the column it is stored in; checking it here keeps
  // every later xyz(:, k) inside the array.
  dat.begin();
  for (int g = 1; g <= nnode; ++g) {
    const int k = dat.next_int();
    const long kline = dat.line();
    if (k < 1 || k > nnode) {
      stop("node number " + std::to_string(k) + " is outside 1.." + std::to_string(nnode) + " in the node table" +
           where(dat, kline));
    }
    double x[3];
    for (double& c : x) c = dat.next_real();
    if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) {
      stop("node " + std::to_string(k) + " has a coordinate that is not a finite number" + where(dat, dat.line()));
    }
    for (int j = 1; j <= 3; ++j) xyz(j, k) = x[j - 1];
  }
  dat.end();

  dat.skip_line();

  double lo[3] = {0, 0, 0};
  double hi[3] = {0, 0, 0};
  for (int i = 1; i <= nelem; ++i) {
    dat.begin();
    (void)dat.next_int();  // the file's element number plays no part
    const long line = dat.line();
    for (int j = 1; j <= 3; ++j) {
      const int k = dat.next_int();
      if (k < 1 || k > nnode) {
        stop("element " + std::to_string(i) + " has node number " + std::to_string(k) + ", outside 1.." +
             std::to_string(nnode) + where(dat, dat.line()));
      }
      nodes(j, i) = k;
    }
    ibc(i) = dat.next_int();
    // Any other type would leave its element out of every product as a
    // source and end the solve in a singular leaf block, far from this line.
    if (ibc(i) != 1 && ibc(i) != 2) {
      stop("element " + std::to_string(i) + " has boundary-condition type " + std::to_string(ibc(i)) +
           "; only 1 (potential given) and 2 (normal derivative given) are accepted" + where(dat, dat.line()));
    }
    bcval(i) = dat.next_real();
    dat.end();

    const Vec<double> p1 = xyz.col(nodes(1, i));
    const Vec<double> p2 = xyz.col(nodes(2, i));
    const Vec<double> p3 = xyz.col(nodes(3, i));
    for (int j = 1; j <= 3; ++j) xcol(j, i) = (p1(j) + p2(j) + p3(j)) / 3.0;

    const double nx = (p2(2) - p1(2)) * (p3(3) - p1(3)) - (p3(2) - p1(2)) * (p2(3) - p1(3));
    const double ny = (p2(3) - p1(3)) * (p3(1) - p1(1)) - (p3(3) - p1(3)) * (p2(1) - p1(1));
    const double nz = (p2(1) - p1(1)) * (p3(2) - p1(2)) - (p2(2) - p1(2)) * (p3(1) - p1(1));
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A degenerate triangle has no normal; every later stage would carry NaN.
    if (len == 0.0) stop("element " + std::to_string(i) + " is a triangle of zero area" + where(dat, line));
    dnorm(1, i) = nx / len;
    dnorm(2, i) = ny / len;
    dnorm(3, i) = nz / len;

    for (int j = 0; j < 3; ++j) {
      const double c = xcol(j + 1, i);
      if (i == 1) {
        lo[j] = hi[j] = c;
      } else if (c <= lo[j]) {
        lo[j] = c;
      } else if (c > hi[j]) {
        hi[j] = c;
      }
    }
  }

  // The cube shares the centre of the bounding box; the 5 % margin keeps the
  // outermost collocation points off the faces of the root cell.
  side = box_margin * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  for (int j = 1; j <= 3; ++j) corner(j) = (lo[j - 1] + hi[j - 1] - side) / 2.0;
}

}  // namespace tarnwick
