/*
 * Counts elements that stick out of their leaf cell by more than k_reach_limit of the leaf's edge,
 * on some axis, tracking each leaf's level as the table's cells ascend.
 */
#include "tree/reach.hpp"

#include <cmath>

namespace tarnwick {

int count_far_reaching(Mat<const double> xyz, Mat<const int> nodes, Vec<const int> ielem,
                       OffVec<const int> levcel, Vec<const int> ifirst, Vec<const int> nelcel,
                       Mat<const double> ccent, OffMat<const double> csize, ConstLeafTable leaves, int nlevel) {
  if (nlevel < 2) return 0;
  const int nleaf = leaves.count();
  int count = 0;
  int l = 1;
  // Leaves come in ascending cell order, so their levels never go back.
  for (int k = 1; k <= nleaf; ++k) {
    const int c = leaves.cell(k);
    while (l < nlevel && c >= levcel(l + 1)) ++l;
    for (int t = ifirst(c); t < ifirst(c) + nelcel(c); ++t) {
      const int e = ielem(t);
      bool far = false;
      for (int j = 1; j <= 3 && !far; ++j) {
        for (int a = 1; a <= 3; ++a) {
          const double h = csize(a, l);
          // Overhang beyond the box face: with h = 1, a node 1.1 from the centre lies 0.6 out,
          // above 0.5, so its element counts once.
          if (std::fabs(xyz(a, nodes(j, e)) - ccent(a, c)) - h / 2 > k_reach_limit * h) far = true;
        }
      }
      count += far;
    }
  }
  return count;
}

}  // namespace tarnwick
