// Whole runs on hostile input: counts far beyond what "input.dat" holds,
// limits far beyond what the machine can hold, broken meshes, and the inputs
// the fuzzer found.  Each must end with a clear message and its exit status
// (or a correct result), without a crash and without running the machine out
// of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "common/alloc.hpp"
#include "support/meshes.hpp"
#include "support/run_program.hpp"
#include "support/sanitizers.hpp"

namespace tarnwick {
namespace {

using testing::read_file;
using testing::write_file;

// AddressSanitizer reserves terabytes of address space, so a limit on that
// cannot be combined with it, and it writes the shadow of every large array
// it hands out, so resident sizes say nothing about the program's own use.
using testing::sanitized;

using Outcome = testing::RunOutput;

// Runs the program on the two input texts with the environment's thread
// count; `limit_kb`, when not 0, caps the address space the run may use.
Outcome run_program(const std::string& fmm, const std::string& dat, long limit_kb = 0) {
  return testing::run_program(fmm, dat, testing::env_threads, limit_kb);
}

// The largest resident size any run of this test process has reached, in MB.
long peak_child_mb() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss / 1024;
}
// Well above what the small models here need, far below what committing the
// arrays of the hostile counts would take.
constexpr long modest_mb = 1000;
void expect_modest_memory() {
  if (!sanitized) {
    EXPECT_LT(peak_child_mb(), modest_mb);
  }
}

// The console and log text without the times, which differ per run.
std::string without_time(const std::string& text) {
  std::string out = text.substr(0, text.rfind(" Total CPU time"));
  const std::string cpu = "  CPU for computing the b vector =";
  const std::size_t at = out.find(cpu);
  if (at != std::string::npos) out.erase(at + cpu.size(), out.find('\n', at) - at - cpu.size());
  return out;
}

// The allocation error's line, whichever array it names.
bool is_alloc_refusal(const std::string& err) {
  const std::string head = "tarnwick: cannot allocate ", tail = " bytes): out of memory\n";
  return err.size() > head.size() + tail.size() && err.starts_with(head) && err.ends_with(tail) &&
         err.find('\n') == err.size() - 1;
}

testing::Model tetra() {
  testing::Model m;
  m.mesh = testing::tetrahedron();
  m.ibc = {1, 1, 2, 2};
  m.bcval = {1.0, 2.0, 3.0, 4.0};
  return m;
}

std::string fmm_text(void (*change)(testing::Params&)) {
  testing::Params q;
  change(q);
  return testing::input_fmm_text(q);
}

// "input.dat" with its counts line (line 2) replaced.
std::string with_counts(const testing::Model& m, const std::string& counts) {
  std::string text = testing::input_dat_text(m);
  const std::size_t a = text.find('\n') + 1;
  return text.replace(a, text.find('\n', a) - a, counts);
}

TEST(HostileInput, CountsBeyondTheFileEndAtItsEnd) {
  // The model arrays are sized by these counts before the file has shown
  // them; only what is read may cost memory.
  struct Case {
    const char* counts;
    const char* err;
  };
  const Case cases[] = {
      {"100000000 4 0", "tarnwick: error in file \"input.dat\", line 14: end of file while reading an integer\n"},
      {"4 700000000 0", "tarnwick: error in file \"input.dat\", line 9: expected an integer, found \"Elements\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counts);
    // With the restart length 10 (mkryl 0) the GMRES work array of these
    // counts still fits 32 bits.
    const Outcome r = run_program(fmm_text([](testing::Params& q) { q.mkryl = 0; }), with_counts(tetra(), c.counts));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.console.find("  Number of elements                 ="), std::string::npos);
  }
  expect_modest_memory();
}

TEST(HostileInput, LimitsFarAboveTheModelChangeNothing) {
  // maxcell, maxleaf and maxlev are ceilings: the arrays they size cost only
  // what the tree really uses, and the run is the same as with small ones.
  const std::string dat = testing::input_dat_text(tetra());
  const Outcome small = run_program(testing::input_fmm_text({}), dat);
  const Outcome large = run_program(fmm_text([](testing::Params& q) {
                                      q.maxcell = 100000000;
                                      q.maxleaf = 100000000;
                                      q.maxlev = 100000000;
                                    }),
                                    dat);
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(large.status, 0) << large.err;
  EXPECT_EQ(without_time(large.console), without_time(small.console));
  EXPECT_EQ(without_time(large.log), without_time(small.log));
  EXPECT_EQ(large.dat, small.dat);
  expect_modest_memory();
}

TEST(HostileInput, LimitsBeyondTheMachineAreRefused) {
  // Arrays sized by these limits could all be filled by the build; together
  // they exceed any machine of up to 50 GB, and the run is refused before it
  // starts the tree instead of being killed once memory runs out.
  if (machine_memory() > 50'000'000'000ULL) GTEST_SKIP() << "the machine could hold these limits";
  const Outcome r = run_program(fmm_text([](testing::Params& q) {
                                  q.maxcell = 700000000;
                                  q.maxleaf = 700000000;
                                  q.maxlev = 700000000;
                                }),
                                testing::input_dat_text(tetra()));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(is_alloc_refusal(r.err)) << r.err;
  EXPECT_EQ(r.console.find("number of tree levels"), std::string::npos);
  expect_modest_memory();
}

TEST(HostileInput, RestartLengthBeyondThePoolIsRefused) {
  // A GMRES work array that fits 32 bits as a count but not as bytes in the
  // pool is refused with one line, before anything is allocated for it.
  const Outcome r = run_program(fmm_text([](testing::Params& q) { q.mkryl = 46337; }),
                                testing::input_dat_text(tetra()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("gwork"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  expect_modest_memory();
}

TEST(HostileInput, AllocationFailureEndsWithAMessage) {
  // Memory the system will not give (here: an address-space limit) is an
  // allocation error with exit status 2, never an uncaught exception.
  if (sanitized) GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
  const Outcome r = run_program(fmm_text([](testing::Params& q) { q.maxcell = 200000000; }),
                                testing::input_dat_text(tetra()), 2000000);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(is_alloc_refusal(r.err)) << r.err;
}

TEST(HostileInput, ArraysHeldTogetherMustFitTheMachine) {
  // Each of two arrays fits by itself, but both could be filled only with
  // more memory than the machine has.
  const long long n = static_cast<long long>(machine_memory() / 8 * 3 / 5);
  const auto hold_both = [n] {
    ZeroedArray<double> a, b;
    allocate(a, n, "first");
    allocate(b, n, "second");
  };
  EXPECT_EXIT(hold_both(), ::testing::ExitedWithCode(2), "cannot allocate second \\([0-9]+ bytes\\): out of memory");
}

TEST(HostileInput, BrokenMeshesThatStillRun) {
  // Duplicated triangles (centroids no cut can separate) build a tree down
  // to the deepest level and then meet the leaf-block solver with two equal
  // rows, which it reports.
  testing::Model dup = tetra();
  for (int i = 0; i < 4; ++i) {
    dup.mesh.tri.push_back(dup.mesh.tri[i]);
    dup.ibc.push_back(1);
    dup.bcval.push_back(1.0);
  }
  std::swap(dup.mesh.tri[1][0], dup.mesh.tri[1][1]);
  struct Case {
    const char* what;
    std::string fmm;
    testing::Model model;
    const char* stats;  // levels, leaves and cells
    int status;
    const char* tail;  // how the console ends
  };
  const Case cases[] = {
      {"duplicates down to the deepest level", fmm_text([](testing::Params& q) {
         q.maxl = 1;
         q.maxlev = 200;
       }),
       dup,
       "  number of tree levels              =         200\n"
       "  number of leaves                   =           4\n"
       "  number of cells                    =         801\n",
       1, "  dlax error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run_program(c.fmm, testing::input_dat_text(c.model));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.console.find(c.stats), std::string::npos) << r.console;
    EXPECT_TRUE(r.console.ends_with(c.tail)) << r.console;
  }
}

TEST(HostileInput, NegativeMaxleafStopsAtTheFirstLeaf) {
  // Also a model that fits one leaf: it has that leaf.
  testing::Model m;
  m.mesh = testing::icosphere(1, 0.5);
  m.ibc.assign(m.mesh.nelem(), 1);
  m.bcval.assign(m.mesh.nelem(), 1.0);
  for (const auto& model : {m, tetra()}) {
    SCOPED_TRACE(model.mesh.nelem());
    const Outcome r = run_program(fmm_text([](testing::Params& q) {
                                    q.maxl = 4;
                                    q.maxleaf = -1;
                                  }),
                                  testing::input_dat_text(model));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "exceed maximum leaf number\n");
  }
}

TEST(HostileInput, FuzzerFindingsEndCleanly) {
  // Every input the fuzzer found a fault with, as it found it: "input.fmm",
  // a NUL byte, "input.dat".  Each must end with one of the program's own
  // statuses and no sanitizer report.
  const std::filesystem::path dir = std::filesystem::path(TARNWICK_SOURCE_DIR) / "tests/fuzz/regressions";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = read_file(entry.path().string());
    const std::size_t nul = bytes.find('\0');
    const std::string fmm = bytes.substr(0, nul);
    const std::string dat = nul == std::string::npos ? "" : bytes.substr(nul + 1);
    const Outcome r = run_program(fmm, dat);
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tarnwick
