/*
 * Starts the built program through the shell in a folder holding its two inputs, with an optional
 * thread count and address-space cap. It then reads back every file the run leaves and parses the
 * per-element results. run_program wraps run_in with a scratch folder made before the run and
 * removed after it.
 */
#include "support/run_program.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/meshes.hpp"

namespace tarnwick::testing {
namespace {

// Potential and normal derivative per element from "output.dat" (I10,2E20.8).
void parse_output_dat(RunOutput& r) {
  std::istringstream in(r.dat);
  std::string line;
  // The first two lines of output.dat are skipped; every later line yields one u and one q.
  for (int skip = 0; skip < 2 && std::getline(in, line); ++skip) {
  }
  while (std::getline(in, line)) {
    // Zero-based columns 10 to 29 and 30 to 49, after the leading I10 field.
    r.u.push_back(field(line, 10, 20));
    r.q.push_back(field(line, 30, 20));
  }
}

}  // namespace

double field(const std::string& line, std::size_t from, std::size_t width) {
  // strtod gives 0 for a blank or non-numeric field; substr shortens a field cut off by the line's
  // end and throws only when from lies beyond it.
  return std::strtod(line.substr(from, width).c_str(), nullptr);
}

RunOutput run_in(const std::string& dir, int threads, long limit_kb) {
  const std::string limit = limit_kb > 0 ? "ulimit -v " + std::to_string(limit_kb) + " && " : "";
  // A positive count sets OMP_NUM_THREADS; default_threads runs under env -u so none of the three
  // settings reach the program; env_threads (0) adds nothing.
  const std::string omp = threads > 0                  ? "OMP_NUM_THREADS=" + std::to_string(threads) + " "
                          : threads == default_threads ? "env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "
                                                       : "";
  const std::string cmd = "cd '" + dir + "' && " + limit + omp + "'" TARNWICK_EXE "' >console.txt 2>stderr.txt";
  const int rc = std::system(cmd.c_str());
  RunOutput r;
  // A run ended by a signal gives -1 instead of an exit status.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.console = read_file(dir + "/console.txt");
  r.err = read_file(dir + "/stderr.txt");
  // Checked apart from reading the log's text.
  r.has_log = std::filesystem::exists(dir + "/output.log");
  r.log = read_file(dir + "/output.log");
  r.dat = read_file(dir + "/output.dat");
  r.plt = read_file(dir + "/output.plt");
  parse_output_dat(r);
  return r;
}

RunOutput run_program(const std::string& fmm, const std::string& dat, int threads, long limit_kb) {
  const std::string dir = scratch_dir("run");
  write_file(dir + "/input.fmm", fmm);
  write_file(dir + "/input.dat", dat);
  RunOutput r = run_in(dir, threads, limit_kb);
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace tarnwick::testing
