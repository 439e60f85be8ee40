#include "tree/splitcell.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tarnwick {
namespace {

// The order the partition leaves behind is the tree order of the elements,
// which every later array follows: the lower side in the order met, the rest
// as the exchanges leave it.
TEST(SplitCell, PartitionOrder) {
  std::vector<double> x = {5, 0, 0, 1, 0, 0, 4, 0, 0, 2, 0, 0, 2.5, 0, 0};  // xcol(1, e) = 5, 1, 4, 2, 2.5
  std::vector<int> s = {1, 2, 3, 4, 5};
  const int q = partition(Mat<double>{x.data(), 3, 5}, Vec<int>{s.data(), 5}, 5, 1, 2.5);
  EXPECT_EQ(q, 3);  // 2.5 lies on the bound and goes low
  EXPECT_EQ(s, (std::vector<int>{2, 4, 5, 1, 3}));
}

// Cutting at several bounds scans only what the earlier bounds left behind;
// the result must equal partitioning the whole stretch again for every bound.
TEST(SplitCell, CutAtBoundsEqualsRepeatedWholePartitions) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> coarse(0, 12);  // many ties on the bounds
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 1 + trial * 7;
    std::vector<double> xcol(3 * n);
    for (int e = 0; e < n; ++e) xcol[3 * e + 1] = coarse(gen) / 4.0;
    const Mat<double> xc{xcol.data(), 3, n};
    std::vector<double> b = {0.5, 1.0, 1.0, 2.25};
    const int k = static_cast<int>(b.size()) + 1;
    std::vector<int> fast(n), slow(n);
    for (int e = 0; e < n; ++e) fast[e] = slow[e] = n - e;
    std::vector<int> counts(k), want(k);
    cut_at_bounds(xc, Vec<int>{fast.data(), n}, n, 2, Vec<double>{b.data(), k - 1}, k, Vec<int>{counts.data(), k});
    int prev = 0;
    for (int i = 0; i < k - 1; ++i) {
      const int q = partition(xc, Vec<int>{slow.data(), n}, n, 2, b[i]);
      want[i] = q - prev;
      prev = q;
    }
    want[k - 1] = n - prev;
    EXPECT_EQ(fast, slow) << n;
    EXPECT_EQ(counts, want) << n;
  }
}

}  // namespace
}  // namespace tarnwick
