// libFuzzer target over the two input files: arbitrary bytes of "input.fmm"
// and "input.dat" go through the reading, the checks of the run parameters
// and the model, the warnings on the mesh and the tree, and the tree build,
// in-process.  The rotation tables, the pool and the solve are not run.
//
// One fuzzer input holds both files: the bytes before the first NUL are
// "input.fmm", the bytes after it "input.dat" (without a NUL, "input.dat" is
// empty).  A stop or a file or allocation error of the program unwinds back
// here through the exit hook, so every ending the program reports is a
// normal return; what the fuzzer looks for is a crash, a sanitizer report, a
// hang or runaway memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/freeread.hpp"
#include "common/runio.hpp"
#include "driver/stages.hpp"

namespace {

// Caps on the counts and limits that size the arrays and the work of the
// tree build; inputs beyond them are skipped before anything is allocated.
// Large counts are the end-to-end tests' business (tests/robust/).
constexpr int max_count = 4096;  // nelem, nnode, maxcell, maxleaf
constexpr int max_levels = 2000;  // maxlev: deep enough for cell edges to underflow

struct RunEnded {
  int status;
};

[[noreturn]] void unwind(int status) { throw RunEnded{status}; }

// An in-memory file of the given bytes.
std::FILE* memory_file(const std::string& bytes) {
  // fmemopen refuses a zero length; an empty file is /dev/null.
  if (bytes.empty()) return std::fopen("/dev/null", "r");
  return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
}

// What every tree the build returns must satisfy; a breach is a finding.
void check_tree(const tarnwick::RunInput& in, const tarnwick::TreeArrays& t) {
  const auto require = [](bool ok) {
    if (!ok) __builtin_trap();
  };
  const int nelem = in.nelem, ncell = t.ncell;
  require(ncell >= 1 && ncell <= in.maxcell && t.nlevel >= 1 && t.nlevel <= in.maxlev);
  require(t.nleaf >= 0 && t.nleaf <= std::max(in.maxleaf, 0) && t.iwork[0] == t.nleaf);
  // The tree order is a permutation of the elements.
  std::vector<int> seen(nelem + 1, 0);
  for (int i = 0; i < nelem; ++i) {
    const int e = t.ielem[i];
    require(e >= 1 && e <= nelem && seen[e]++ == 0);
  }
  require(t.levcel[0] == 1 && t.levcel[1] == 2 && t.levcel[t.nlevel + 1] == ncell + 1);
  require(t.ifirst[0] == 1 && t.nelcel[0] == nelem);
  // Every cell's stretch lies inside its parent's, parents come first.
  for (int c = 2; c <= ncell; ++c) {
    const int q = t.iparent[c - 1], f = t.ifirst[c - 1], n = t.nelcel[c - 1];
    require(q >= 1 && q < c && n >= 1);
    require(f >= t.ifirst[q - 1] && f + n <= t.ifirst[q - 1] + t.nelcel[q - 1]);
  }
  require(ncell == 1 ? t.lenlist == 0 : t.ilist.nrecord() == ncell - 1);
}

bool within_caps(const tarnwick::RunInput& in) {
  return in.nelem <= max_count && in.nnode <= max_count && in.maxcell <= max_count && in.maxleaf <= max_count &&
         in.maxlev <= max_levels;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnwick::set_exit_hook(unwind);
  // The console lines are still formatted and written, to nowhere.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  tarnwick::set_float_mode();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(bytes, '\0', size);
  const std::size_t split = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size;
  const std::string fmm_text(bytes, split);
  const std::string dat_text = nul ? std::string(bytes + split + 1, size - split - 1) : std::string();

  RunFiles& files = run_files();
  files.fmm = memory_file(fmm_text);
  files.dat = memory_file(dat_text);
  files.log = nullptr;
  files.out = nullptr;
  if (!files.fmm || !files.dat) __builtin_trap();

  int result = 0;
  try {
    FreeReader fmm(files.fmm, "input.fmm");
    FreeReader dat(files.dat, "input.dat");
    RunInput in;
    (void)read_input(fmm, dat, in);
    if (within_caps(in)) {
      ModelArrays model;
      read_model(in, dat, model);
      warn_mesh_faults(in, model);
      TreeArrays tree;
      build_tree(in, model, tree);
      check_tree(in, tree);
      warn_deep_leaves(in, model, tree);
      (void)root_size(view(tree));
    } else {
      result = -1;  // keep it out of the corpus
    }
  } catch (const RunEnded&) {
  }
  close_run_files();
  return result;
}
