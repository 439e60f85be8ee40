// Whole runs of build/tarnwick: in a folder the test has prepared, or in a
// fresh scratch folder holding two input texts.  The one way the tests start
// the program, so that every end-to-end test reads its outputs alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct RunOutput {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string console, err, log, dat, plt;
  bool has_log = false;
  std::vector<double> u, q;  // per element, from "output.dat"
};

// Thread count that leaves OMP_NUM_THREADS as the environment sets it.
constexpr int env_threads = 0;
// Thread count of a run whose environment sets no thread settings at all:
// neither the count nor the waiting behaviour (the program's own defaults).
constexpr int default_threads = -1;

// Runs the program in `dir` with `threads` OpenMP threads (env_threads: as
// the environment says; default_threads: as the program chooses) and, when limit_kb is not 0, the address space
// capped at limit_kb; reads back the console, standard error, the log and
// both result files.  The suite runs many tests at once, and a team of
// busy-waiting threads per run on shared cores would turn seconds into
// minutes without testing anything more: the default is one thread.
RunOutput run_in(const std::string& dir, int threads = 1, long limit_kb = 0);

// The same in a fresh scratch folder holding "input.fmm" and "input.dat",
// removed afterwards.
RunOutput run_program(const std::string& fmm, const std::string& dat, int threads = 1, long limit_kb = 0);

// A fixed-width field of a line (columns from 0) as a number.
double field(const std::string& line, std::size_t from, std::size_t width);

}  // namespace tarnwick::testing
