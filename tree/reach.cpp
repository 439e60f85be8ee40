#include "tree/reach.hpp"

#include <cmath>

namespace tarnwick {

int count_far_reaching(Mat<double> xyz, Mat<int> nodes, Vec<int> ielem, OffVec<int> levcel, Vec<int> ifirst,
                       Vec<int> nelcel, Mat<double> ccent, OffMat<double> csize, Vec<int> iwork, int nlevel) {
  if (nlevel < 2) return 0;
  const int nleaf = iwork(1);
  int count = 0;
  int l = 1;
  // Leaves come in ascending cell order, so their levels never go back.
  for (int k = 1; k <= nleaf; ++k) {
    const int c = iwork(3 * k - 1);
    while (l < nlevel && c >= levcel(l + 1)) ++l;
    for (int t = ifirst(c); t < ifirst(c) + nelcel(c); ++t) {
      const int e = ielem(t);
      bool far = false;
      for (int j = 1; j <= 3 && !far; ++j) {
        for (int a = 1; a <= 3; ++a) {
          const double h = csize(a, l);
          if (std::fabs(xyz(a, nodes(j, e)) - ccent(a, c)) - h / 2 > k_reach_limit * h) far = true;
        }
      }
      count += far;
    }
  }
  return count;
}

}  // namespace tarnwick
