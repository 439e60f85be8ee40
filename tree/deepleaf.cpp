/*
 * Builds the message for a deepest-level leaf that holds more than maxl elements. It first takes
 * the bounding box of the leaf's element centroids, reached through the tree order ielem. A box of
 * zero extent means the centroids coincide. Otherwise it names the element of the whole model that
 * lies farthest from the box's middle.
 */
#include "tree/deepleaf.hpp"

#include <algorithm>
#include <cmath>

#include "common/format.hpp"

namespace tarnwick {

std::string deep_leaf_text(Mat<const double> xcol, int nelem, Vec<const int> ielem, int first, int n,
                           double root_edge, int maxlev, int maxl) {
  double lo[3], hi[3];
  // Seeding lo and hi from the first element needs no infinities, but it reads ielem(first) even
  // when n is 0.
  for (int j = 1; j <= 3; ++j) lo[j - 1] = hi[j - 1] = xcol(j, ielem(first));
  for (int t = first; t < first + n; ++t) {
    for (int j = 1; j <= 3; ++j) {
      lo[j - 1] = std::min(lo[j - 1], xcol(j, ielem(t)));
      hi[j - 1] = std::max(hi[j - 1], xcol(j, ielem(t)));
    }
  }
  // The box's largest edge is zero only when all centroids agree on every axis.
  const double span = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  std::string text = "a leaf on the deepest level, maxlev = " + std::to_string(maxlev) + ", holds " +
                     std::to_string(n) + " elements, more than maxl = " + std::to_string(maxl) +
                     ", and a lower maxl cannot split it";
  if (span == 0.0) {
    return text + ": the centroids of its elements coincide, which no level separates (elements on top of each "
                  "other)";
  }
  int far = 0;
  double far2 = -1;
  // Scans all nelem elements in file order, not only the leaf's own. far2 starts at -1, so element
  // 1 always sets the first value. The strict test keeps the earliest element on ties.
  for (int i = 1; i <= nelem; ++i) {
    double d2 = 0;
    for (int j = 1; j <= 3; ++j) {
      const double d = xcol(j, i) - (lo[j - 1] + hi[j - 1]) / 2;
      d2 += d * d;
    }
    if (d2 > far2) far2 = d2, far = i;
  }
  return text + ": either the model needs more levels, or an element far from the rest widens the tree (the " +
         "leaf's elements span " + rough_real(span) + ", the root cell " + rough_real(root_edge) +
         ", and the element farthest from them, element " + std::to_string(far) + " of file input.dat, lies " +
         rough_real(std::sqrt(far2)) + " away); raise maxlev in file input.fmm, or remove such an element";
}

}  // namespace tarnwick
