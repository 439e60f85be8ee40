// The views' bounds checks, where only they can see a wrong index: the
// sub-arrays of the pool share one allocation, a matrix's columns follow
// each other and an expansion's degrees too, so an index one past a bound
// still lands on valid memory and no sanitizer reports it.  The sanitized
// build keeps its asserts for this; a release build has none to test.
#include <gtest/gtest.h>

#include <vector>

#include "common/arrays.hpp"
#include "support/sanitizers.hpp"

#if TARNWICK_TEST_SANITIZED && defined(NDEBUG)
#error "the sanitized build is the suite's checking build: build it without NDEBUG"
#endif

namespace tarnwick {
namespace {

#ifndef NDEBUG
TEST(ArrayViews, IndexPastABoundStopsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<double> one_allocation(16);
  const Vec<double> first{one_allocation.data(), 4};  // the next piece starts behind it
  const Mat<double> m{one_allocation.data(), 3, 4};
  std::vector<cplx> coef(Expansion::size(3));
  const Expansion e{coef.data(), 2};  // room for a larger order
  EXPECT_DEATH(first(5) = 1.0, "Assertion");
  EXPECT_DEATH(m(4, 1) = 1.0, "Assertion");  // the place of m(1, 2)
  EXPECT_DEATH(e(3, 0) = 1.0, "Assertion");
  EXPECT_DEATH(e(1, 2) = 1.0, "Assertion");  // the place of e(2, 0)
}
#endif

}  // namespace
}  // namespace tarnwick
