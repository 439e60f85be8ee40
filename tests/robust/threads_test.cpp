// The thread count must not change an answer: every parallel loop hands
// whole cells to the threads and keeps each sum in the order one thread
// gives it, so the result files are the same byte for byte.  Nor must the
// program's own choice of the threads' waiting behaviour.
#include <gtest/gtest.h>

#include <random>

#include "e2e/run_model.hpp"

namespace tarnwick::testing {
namespace {

TEST(Threads, ResultsDoNotDependOnTheThreadCount) {
  // A mixed problem on both equations, deep enough for every route of the
  // product: near field, lists 3 and 4, plane waves on three levels.
  Model model;
  model.mesh = icosphere(3, 0.5);
  scale(model.mesh, 1.5, 1, 1);
  model.alpha = 1;
  model.beta = 1;
  std::mt19937 gen(3);
  for (int i = 1; i <= model.mesh.nelem(); ++i) {
    model.ibc.push_back(1 + static_cast<int>(gen() % 2));
    model.bcval.push_back(std::uniform_real_distribution<double>(-1, 1)(gen));
  }
  Params q;
  q.maxl = 15;
  q.p = 10;
  q.nout = 17;
  q.tol = 1e-8;
  const RunOutput one = run_program(model, q, 1);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(static_cast<int>(one.u.size()), model.mesh.nelem());
  // default_threads: every core, with the waiting behaviour the program
  // sets for itself when the environment leaves it open.
  for (const int threads : {2, 8, default_threads}) {
    SCOPED_TRACE(threads);
    const RunOutput many = run_program(model, q, threads);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(many.dat == one.dat);
    EXPECT_TRUE(many.plt == one.plt);
  }
}

}  // namespace
}  // namespace tarnwick::testing
