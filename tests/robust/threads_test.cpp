// The thread count must not change an answer: every parallel loop hands
// whole cells to the threads and keeps each sum in the order one thread
// gives it, so "output.dat" is the same byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/meshes.hpp"

namespace tarnwick {
namespace {

std::string results_with_threads(const std::string& fmm, const std::string& dat, int threads) {
  const std::string dir = testing::scratch_dir("threads");
  testing::write_file(dir + "/input.fmm", fmm);
  testing::write_file(dir + "/input.dat", dat);
  const std::string cmd = "cd '" + dir + "' && OMP_NUM_THREADS=" + std::to_string(threads) +
                          " '" TARNWICK_EXE "' >console.txt 2>stderr.txt";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << testing::read_file(dir + "/stderr.txt");
  const std::string out = testing::read_file(dir + "/output.dat") + testing::read_file(dir + "/output.plt");
  std::filesystem::remove_all(dir);
  return out;
}

TEST(Threads, ResultsDoNotDependOnTheThreadCount) {
  // A mixed problem on both equations, deep enough for every route of the
  // product: near field, lists 3 and 4, plane waves on three levels.
  testing::Model model;
  model.mesh = testing::icosphere(3, 0.5);
  testing::scale(model.mesh, 1.5, 1, 1);
  model.alpha = 1;
  model.beta = 1;
  std::mt19937 gen(3);
  for (int i = 1; i <= model.mesh.nelem(); ++i) {
    model.ibc.push_back(1 + static_cast<int>(gen() % 2));
    model.bcval.push_back(std::uniform_real_distribution<double>(-1, 1)(gen));
  }
  testing::Params q;
  q.maxl = 15;
  q.p = 10;
  q.nout = 17;
  q.tol = 1e-8;
  const std::string fmm = testing::input_fmm_text(q), dat = testing::input_dat_text(model);
  const std::string one = results_with_threads(fmm, dat, 1);
  EXPECT_FALSE(one.empty());
  for (const int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(results_with_threads(fmm, dat, threads) == one);
  }
}

}  // namespace
}  // namespace tarnwick
