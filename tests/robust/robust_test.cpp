// Whole runs on hostile input: counts far beyond what "input.dat" holds,
// limits far beyond what the machine can hold, broken meshes, and the inputs
// the fuzzer found.  Each must end with a clear message and its exit status
// (or a correct result), without a crash and without running the machine out
// of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

std::string fmm_text(int maxl, int maxlev) {
  testing::Params q;
  q.maxl = maxl;
  q.maxlev = maxlev;
  return testing::input_fmm_text(q);
}

// The tetrahedron with every triangle given twice, the second time on nodes
// of its own at the same places.
testing::Model doubled_tetra() {
  testing::Model m = tetra();
  for (int k = 0; k < 4; ++k) m.mesh.xyz.push_back(m.mesh.xyz[k]);
  for (int i = 0; i < 4; ++i) {
    const auto t = m.mesh.tri[i];
    m.mesh.tri.push_back({t[0] + 4, t[1] + 4, t[2] + 4});
    m.ibc.push_back(1);
    m.bcval.push_back(1.0);
  }
  return m;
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
      {"100000000 4 0",
       "tarnwick: error in file \"input.dat\", line 14: end of file while reading an integer for the number of "
       "element 5 of nelem = 100000000\n"},
      {"4 700000000 0",
       "tarnwick: error in file \"input.dat\", line 9: expected an integer for the node number of node group 5 of "
       "nnode = 700000000, found \"Elements\"\n"},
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

TEST(HostileInput, RestartLengthBeyondTheElementsCostsNothing) {
  // The solver caps the restart length at nelem, and the pool is sized for
  // the capped length: a restart length far beyond the model (whose GMRES
  // work array would not fit the pool's 32-bit positions) runs as the
  // largest one the model can use, memory line included.
  const std::string dat = testing::input_dat_text(tetra());
  const Outcome capped = run_program(fmm_text([](testing::Params& q) { q.mkryl = 4; }), dat);
  const Outcome r = run_program(fmm_text([](testing::Params& q) { q.mkryl = 46337; }), dat);
  ASSERT_EQ(capped.status, 0) << capped.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_time(r.console), without_time(capped.console));
  EXPECT_EQ(without_time(r.log), without_time(capped.log));
  EXPECT_EQ(r.dat, capped.dat);
  expect_modest_memory();
}

TEST(HostileInput, AllocationFailureEndsWithAMessage) {
  // Memory the system will not give (here: an address-space limit) is an
  // allocation error with exit status 2, never an uncaught exception, and
  // the message names the limit that sized the array.
  if (sanitized) GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
  struct Case {
    void (*change)(testing::Params&);
    const char* limit;  // which of the arrays it sizes fails first depends on the libraries
  };
  const Case cases[] = {
      {[](testing::Params& q) { q.maxcell = 200000000; }, " for maxcell = 200000000 in file input.fmm ("},
      {[](testing::Params& q) { q.maxleaf = 200000000; }, " for maxleaf = 200000000 in file input.fmm ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const Outcome r = run_program(fmm_text(c.change), testing::input_dat_text(tetra()), 2000000);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(is_alloc_refusal(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.limit), std::string::npos) << r.err;
  }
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
  // Duplicated triangles (centroids no cut can separate), on nodes of their
  // own so that the reader cannot tell them from the first ones, build a
  // tree down to the deepest level and then meet the leaf-block solver with
  // two equal rows, which it reports.
  testing::Model dup = doubled_tetra();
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

// A leaf on the deepest level with more than maxl elements costs every
// product its pairs of elements directly, and a lower maxl cannot split it:
// the run says what can, after the tree is built, or when the leaf's self
// block overflows the store.  A small tetrahedron far from a sphere (a
// stray element, as CAD exports have) widens the root so much that the
// levels run out before they split the sphere.
TEST(HostileInput, LeavesStuckOnTheDeepestLevelAreExplained) {
  const auto with_stray = [](int level) {
    testing::Model m;
    m.mesh = testing::icosphere(level, 0.5);
    testing::Mesh stray = testing::tetrahedron();
    testing::scale(stray, 0.05, 0.05, 0.05);
    testing::translate(stray, 1e4, 1e4, 1e4);
    const int base = m.mesh.nnode();
    m.mesh.xyz.insert(m.mesh.xyz.end(), stray.xyz.begin(), stray.xyz.end());
    for (const auto& t : stray.tri) m.mesh.tri.push_back({t[0] + base, t[1] + base, t[2] + base});
    m.ibc.assign(m.mesh.nelem(), 1);
    m.bcval.assign(m.mesh.nelem(), 1.0);
    return m;
  };
  // Coincident elements: no level separates them.
  const testing::Model twice = doubled_tetra();
  const std::string deep = "a leaf on the deepest level, maxlev = ";
  const std::string stray = ", and a lower maxl cannot split it: either the model needs more levels, or an element "
                            "far from the rest widens the tree (the leaf's elements span ";
  struct Case {
    const char* what;
    testing::Model model;
    int maxl, maxlev, status;
    std::vector<std::string> err_parts;  // in this order
  };
  const Case cases[] = {
      {"the sphere in one leaf", with_stray(2), 50, 5, 0,
       {"Warning: " + deep + "5, holds 320 elements, more than maxl = 50" + stray,
        "the element farthest from them, element 32",
        "raise maxlev in file input.fmm, or remove such an element.  Every product integrates all pairs of elements "
        "of such leaves directly (1 leaf, 102720 reals of self blocks).\n"}},
      {"a self block beyond the store", with_stray(5), 50, 10, 1,
       {"exceed rwork's maximum size: " + deep + "10, holds 20480 elements, more than maxl = 50" + stray,
        "raise maxlev in file input.fmm, or remove such an element\n"}},
      {"coincident elements", twice, 1, 3, 1,
       {"Warning: " + deep + "3, holds 2 elements, more than maxl = 1, and a lower maxl cannot split it: the "
        "centroids of its elements coincide, which no level separates (elements on top of each other).  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run_program(fmm_text(c.maxl, c.maxlev), testing::input_dat_text(c.model));
    EXPECT_EQ(r.status, c.status) << r.err;
    std::size_t at = 0;
    for (const auto& part : c.err_parts) {
      at = r.err.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\nin: " << r.err;
    }
    EXPECT_TRUE(r.err.starts_with(c.err_parts.front())) << r.err;
  }
}

// Replaces lines of a text (numbered from 1); a line past the end is added.
std::string with_lines(std::string text, std::initializer_list<std::pair<int, std::string>> lines) {
  for (const auto& [n, line] : lines) {
    std::size_t start = 0;
    for (int k = 1; k < n; ++k) start = text.find('\n', start) + 1;
    if (start == 0 || start >= text.size()) {
      text += line + "\n";
    } else {
      text.replace(start, text.find('\n', start) - start, line);
    }
  }
  return text;
}

// Faults of the model and of the run parameters that used to run to a
// wrong answer, a hang of GMRES or a bare " dlax error", each refused with
// status 1 and one line naming the value, the file and what is accepted.
// The tetrahedron's "input.dat" has its nodes on lines 5 to 8 and its
// elements on lines 10 to 13.
TEST(HostileInput, FaultsOfTheModelAndTheParametersAreRefused) {
  const std::string dat = testing::input_dat_text(tetra());
  const std::string fmm = testing::input_fmm_text({});
  // Many triangles round node 1 (the fan of a disc), so that one node
  // starts every element; the last element repeats an early one.
  testing::Model fan;
  fan.mesh.xyz.push_back({0, 0, 0});
  const int nfan = 3000;
  for (int k = 0; k < nfan; ++k) {
    const double a = 2 * M_PI * k / nfan;
    fan.mesh.xyz.push_back({std::cos(a), std::sin(a), 0});
    fan.mesh.tri.push_back({1, 2 + k, 2 + (k + 1) % nfan});
  }
  fan.mesh.tri.push_back({fan.mesh.tri[6][2], 1, fan.mesh.tri[6][1]});
  fan.ibc.assign(fan.mesh.nelem(), 1);
  fan.bcval.assign(fan.mesh.nelem(), 1.0);
  struct Case {
    const char* what;
    std::string fmm, dat;
    std::string err;
    bool echoed;  // the summary is out before the refusal
  };
  const Case cases[] = {
      // The node table: node 4 is never given, node 3 twice.  Before, node 4
      // stood at the origin.
      {"a node listed twice", fmm, with_lines(dat, {{8, "3 0.1 0.2 0.3"}}),
       "node number 3 is given twice in the node table, file input.dat, line 8", true},
      // Degenerate triangles: node 4 on the edge from node 1 to node 2 (and
      // rounded off it), or 1e-13 off its midpoint.
      {"a node on an edge", fmm,
       with_lines(dat, {{5, "1 0.1 0.2 0.3"}, {6, "2 0.7 0.5 0.9"}, {8, "4 0.4 0.35 0.6"}}),
       "element 2 is a triangle of negligible area: its height is at most 1e-10 of its longest edge, file input.dat, "
       "line 11",
       true},
      {"a sliver 1e-13 high", fmm, with_lines(dat, {{8, "4 0.35355339059327373 1e-13 0"}}),
       "element 2 is a triangle of negligible area: its height is at most 1e-10 of its longest edge, file input.dat, "
       "line 11",
       true},
      // Repeated elements, in any order of their nodes; the first repeat in
      // file order is named, with the element it repeats.
      {"a repeated element, rotated", fmm,
       with_lines(with_counts(tetra(), "6 4 0"), {{14, "5 4 2 1 2 0.5"}, {15, "6 3 1 2 1 0.5"}}),
       "elements 2 and 5 have the same three nodes, file input.dat, lines 11 and 14", true},
      {"a repeated element, reversed, after an element spread over two lines", fmm,
       with_lines(with_counts(tetra(), "5 4 0"), {{11, "2 1 4"}, {12, "2 1 1.0"}, {13, "3 1 3 4 1 3.0"},
                                                  {14, "4 2 4 3 1 4.0"}, {15, "5 4 3 1 2 0.5"}}),
       "elements 3 and 5 have the same three nodes, file input.dat, lines 13 and 15", true},
      {"a repeated element in a fan round one node", fmm, testing::input_dat_text(fan),
       "elements 7 and 3001 have the same three nodes, file input.dat, lines 3013 and 6007", true},
      // Values read as the given value of an element.
      {"a given value that is not a number", fmm, with_lines(dat, {{12, "3 1 3 4 1 nan"}}),
       "element 3 has the given value NaN; only finite numbers are accepted, file input.dat, line 12", true},
      {"an infinite given value", fmm, with_lines(dat, {{13, "4 2 4 3 2 -Inf"}}),
       "element 4 has the given value -Infinity; only finite numbers are accepted, file input.dat, line 13", true},
      // The run parameters, refused before the summary.
      {"maxl 0", fmm_text([](testing::Params& q) { q.maxl = 0; }), dat,
       "maxl has to be at least 1, found 0, change it in file input.fmm", false},
      {"maxl below 0", fmm_text([](testing::Params& q) { q.maxl = -5; }), dat,
       "maxl has to be at least 1, found -5, change it in file input.fmm", false},
      {"tol 1", fmm_text([](testing::Params& q) { q.tol = 1; }), dat,
       "tol has to be at least 0 and below 1, found 1.00000000000000, change it in file input.fmm", false},
      {"tol infinite", fmm_text([](testing::Params& q) { q.tol = INFINITY; }), dat,
       "tol has to be at least 0 and below 1, found Infinity, change it in file input.fmm", false},
      {"tol below 0", fmm_text([](testing::Params& q) { q.tol = -1e-6; }), dat,
       "tol has to be at least 0 and below 1, found -1.000000000000000E-006, change it in file input.fmm", false},
      {"tol not a number", fmm_text([](testing::Params& q) { q.tol = NAN; }), dat,
       "tol has to be at least 0 and below 1, found NaN, change it in file input.fmm", false},
      {"alpha not a number", fmm, with_lines(dat, {{3, "NaN 0"}}),
       "alpha has to be a finite number, found NaN, change it in file input.dat", false},
      {"beta infinite", fmm, with_lines(dat, {{3, "1 inf"}}),
       "beta has to be a finite number, found Infinity, change it in file input.dat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run_program(c.fmm, c.dat);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.console.find("  Number of elements") != std::string::npos, c.echoed) << r.console;
    EXPECT_EQ(r.console.find("number of tree levels"), std::string::npos) << r.console;
  }
}

// The values of the parameters that mean something run as before: tol 0
// (the solver's own tolerance), mkryl 0 (the solver's restart length),
// ireuse 0 or below (store nothing), maxl 1.
TEST(HostileInput, ParameterValuesWithAMeaningRun) {
  const std::string dat = testing::input_dat_text(tetra());
  for (const auto change : {+[](testing::Params& q) { q.tol = 0; }, +[](testing::Params& q) { q.mkryl = 0; },
                            +[](testing::Params& q) { q.ireuse = -3; }, +[](testing::Params& q) { q.maxl = 1; }}) {
    const std::string fmm = fmm_text(change);
    SCOPED_TRACE(fmm);
    const Outcome r = run_program(fmm, dat);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// The tetrahedron without its fourth element, under the conventional
// equation.
constexpr const char* open_tetra_warning =
    "Warning: 3 edges belong to one element only (elements 1, 2, 3, by their place in file input.dat): the surface "
    "is open, and with alpha not 0 the conventional equation, which holds on closed surfaces only, spoils the "
    "results; close the mesh (an element missing, nelem short of the mesh), or for an open surface (a plate, a "
    "crack face) take alpha = 0 and beta = 1.  A non-conforming mesh (a node in the middle of a neighbour's edge) "
    "leaves such edges as well.\n";

// A tolerance below the solver's floor gets the floor, as tol 0 does, and
// one warning; the echo shows the value read.
TEST(HostileInput, ToleranceBelowTheFloorIsTheFloor) {
  const std::string dat = testing::input_dat_text(tetra());
  const Outcome zero = run_program(fmm_text([](testing::Params& q) { q.tol = 0; }), dat);
  const Outcome tiny = run_program(fmm_text([](testing::Params& q) { q.tol = 1e-300; }), dat);
  ASSERT_EQ(zero.status, 0) << zero.err;
  EXPECT_EQ(tiny.status, 0);
  EXPECT_EQ(tiny.err,
            "Warning: tol = 1.000000000000000E-300 in file input.fmm is below 5.6e-14 (500 times the unit roundoff), "
            "the smallest tolerance the solver can rely on reaching; it is taken as that, as tol = 0 is.\n");
  const auto echo_as_zero = [](std::string text) {
    const std::string tiny_echo = "Tolerance for convergence          =   0.100-299";
    const std::size_t at = text.find(tiny_echo);
    const std::string zero_echo = "Tolerance for convergence          =   0.000D+00";
    return at == std::string::npos ? text : text.replace(at, tiny_echo.size(), zero_echo);
  };
  EXPECT_EQ(echo_as_zero(without_time(tiny.console)), without_time(zero.console));
  EXPECT_EQ(echo_as_zero(without_time(tiny.log)), without_time(zero.log));
  EXPECT_EQ(tiny.dat, zero.dat);
}

// The forms a text file takes on other systems: a byte-order mark reads as
// if it were not there; lines that end in CR alone are named as such; and
// element lines behind the last element that nelem counts are told on
// standard error, while other text there (field points, notes) is not.
TEST(HostileInput, FormsOfTheInputFiles) {
  const std::string dat = testing::input_dat_text(tetra());
  const std::string fmm = testing::input_fmm_text({});
  const Outcome plain = run_program(fmm, dat);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string bom = "\xEF\xBB\xBF";
  {
    const Outcome r = run_program(bom + fmm, bom + dat);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_time(r.console), without_time(plain.console));
    EXPECT_EQ(r.dat, plain.dat);
  }
  const auto cr_only = [](std::string text) {
    for (char& ch : text) ch = ch == '\n' ? '\r' : ch;
    return text;
  };
  const std::string cr_message =
      "the lines of this file end in a carriage return (CR) alone; only LF and CR LF end a line, convert the file "
      "to one of them\n";
  {
    const Outcome r = run_program(cr_only(fmm), dat);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnwick: error in file \"input.fmm\", line 1: " + cr_message);
  }
  {
    const Outcome r = run_program(fmm, cr_only(dat));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnwick: error in file \"input.dat\", line 1: " + cr_message);
  }
  {
    // A stray CR in a file of LF lines is a blank: a missing record is told
    // as such.
    const Outcome r = run_program(fmm.substr(0, fmm.find('\n')) + " maxl\rmaxlev p nout tol\n", dat);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tarnwick: error in file \"input.fmm\", line 2: end of file while reading an integer for maxia (value 1 "
              "of maxia, maxcell, maxleaf, mkryl, ireuse)\n");
  }
  {
    // Bytes no text holds are shown escaped and cut short, and the message
    // says what the file looks like.
    struct Case {
      const char* what;
      std::string fmm;
      std::string err;
    };
    std::string utf16;
    for (const char ch : fmm) utf16 += std::string(1, ch) + '\0';
    const Case cases[] = {
        {"UTF-16 with a byte-order mark", "\xFF\xFE" + utf16,
         "line 1: expected an integer for maxl (value 1 of maxl, maxlev, p, nout, tol), found "
         "\"\\xFF\\xFE2\\x000\\x00\"; the file looks like UTF-16 text, which is not read: save it as UTF-8 or ASCII"},
        {"binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0\n", 25),
         "line 1: expected an integer for maxl (value 1 of maxl, maxlev, p, nout, tol), found "
         "\"\\x7FELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x03\\x00>\\x00\\x01\\x00"
         "\\x00\\x00\"; the file looks binary, not like text"},
        {"a long word", std::string(50, 'w') + fmm,
         "line 1: expected an integer for maxl (value 1 of maxl, maxlev, p, nout, tol), found \"" +
             std::string(40, 'w') + "...\""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const Outcome r = run_program(c.fmm, dat);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "tarnwick: error in file \"input.fmm\", " + c.err + "\n");
    }
  }
  struct Case {
    const char* what;
    std::string dat;
    std::string err;
  };
  const Case cases[] = {
      // The mesh read is open as well.
      {"one element line more than nelem counts", with_counts(tetra(), "3 4 0"),
       "Warning: line 13 of file input.dat reads as another element line, but the nelem = 3 elements end on line "
       "12, and nothing after that is read; if the mesh has more elements, nelem has to count them.\n" +
           std::string(open_tetra_warning)},
      {"field points and a note behind the elements",
       with_lines(with_counts(tetra(), "4 4 2"),
                  {{14, ""}, {15, "1 0.1 0.2 0.3"}, {16, "2 0 0 0"}, {17, "end of the model"}}),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run_program(fmm, c.dat);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// Mistakes of a mesh that the reader cannot refuse, since a model may mean
// them, are told on standard error and the run goes on: an open surface
// under the conventional equation, neighbours of opposite orientation.  A
// mesh whose nodes were never merged is neither.
TEST(HostileInput, MeshFaultsAreToldAndTheRunGoesOn) {
  testing::Model open = tetra();
  open.mesh.tri.pop_back();
  open.ibc.pop_back();
  open.bcval.pop_back();
  testing::Model open_hyper = open;
  open_hyper.alpha = 0;
  open_hyper.beta = 1;
  testing::Model turned = tetra();
  std::swap(turned.mesh.tri[1][1], turned.mesh.tri[1][2]);
  testing::Model unmerged = tetra();
  unmerged.mesh.xyz.clear();
  for (auto& t : unmerged.mesh.tri) {
    for (int& k : t) {
      unmerged.mesh.xyz.push_back(tetra().mesh.xyz[k - 1]);
      k = unmerged.mesh.nnode();
    }
  }
  struct Case {
    const char* what;
    testing::Model model;
    std::string err;
  };
  const Case cases[] = {
      {"open, conventional equation", open, open_tetra_warning},
      {"open, hypersingular equation alone", open_hyper, ""},
      {"a face turned over", turned,
       "Warning: 3 pairs of neighbouring elements run through their common edge in the same direction (elements 1 "
       "and 2, 2 and 3, 2 and 4, by their place in file input.dat), so their normals point to opposite sides of the "
       "surface; the nodes of every element have to run counter-clockwise seen from the side its normal points to, "
       "out of the problem's domain.\n"},
      {"nodes never merged", unmerged, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run_program(testing::input_fmm_text({}), testing::input_dat_text(c.model));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(static_cast<int>(r.u.size()), c.model.mesh.nelem());
  }
}

// The bundled example moved by s along x, y and z gives the answer of the
// example where it is.  Numbers near s carry a rounding of about 1e-16 s,
// in the nodes and in all that is computed from them (centroids, offsets),
// which moves the normal derivatives by the measured 7.1e-8 (s = 1e4) and
// 1.2e-6 (s = 1e6) of their largest value, in proportion to s (1.4e-5 at
// s = 1e7); the bounds leave two to three times that.  (With the lists'
// tolerance fixed at 1e-12, s = 1e4 was 62 times the largest value off,
// s = 1e6 18 times.)
TEST(HostileInput, ModelFarFromTheOriginGivesTheSameAnswer) {
  const std::string src = std::string(TARNWICK_SOURCE_DIR) + "/examples/sphere/";
  const std::string fmm = read_file(src + "input.fmm");
  const std::string dat = read_file(src + "input.dat");
  const Outcome here = run_program(fmm, dat);
  ASSERT_EQ(here.status, 0) << here.err;
  const auto largest = [](const std::vector<double>& v) {
    double m = 0;
    for (const double x : v) m = std::max(m, std::abs(x));
    return m;
  };
  struct Case {
    double s, bound;
  };
  const Case cases[] = {{1e4, 2e-7}, {1e6, 3e-6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    // The node lines follow the head and the heading: "k x y z".
    std::istringstream in(dat);
    std::ostringstream out;
    out.precision(17);
    std::string line;
    int nnode = 0;
    for (int n = 1; std::getline(in, line); ++n) {
      if (n == 2) nnode = std::stoi(line.substr(line.find(' ')));
      if (n >= 5 && n < 5 + nnode) {
        std::istringstream node(line);
        int k = 0;
        double x, y, z;
        node >> k >> x >> y >> z;
        out << k << " " << x + c.s << " " << y + c.s << " " << z + c.s << "\n";
      } else {
        out << line << "\n";
      }
    }
    const Outcome there = run_program(fmm, out.str());
    ASSERT_EQ(there.status, 0) << there.err;
    EXPECT_EQ(there.err, "");
    ASSERT_EQ(there.q.size(), here.q.size());
    for (const auto& [a, b] : {std::pair{&here.u, &there.u}, std::pair{&here.q, &there.q}}) {
      double worst = 0;
      for (std::size_t i = 0; i < a->size(); ++i) worst = std::max(worst, std::abs((*a)[i] - (*b)[i]));
      EXPECT_LE(worst, c.bound * largest(*a));
    }
  }
}

// Given values or coupling constants so large, or a model so small, that
// the arithmetic leaves double precision: the run used to end as "stalled"
// with every unknown written as 0 (or Infinity) and status 0.  It stops
// with one line that says what overflowed and what to look at, the log ends
// with the same line, and neither result file holds anything.
TEST(HostileInput, ArithmeticBeyondDoublePrecisionStopsWithoutResults) {
  // The sphere of radius size / 2 with the types given above and below
  // z = 0 and given (1 + z / size) as given values: normal derivatives up to
  // given / size.
  struct Sphere {
    double given = 1, alpha = 1, beta = 0, size = 1;
    int type_above = 1, type_below = 2;
    bool exterior = false;
  };
  const auto model = [](const Sphere& s) {
    testing::Model m;
    m.mesh = testing::icosphere(1, 0.5);
    testing::scale(m.mesh, s.size, s.size, s.size);
    if (s.exterior) testing::flip(m.mesh);
    for (int i = 1; i <= m.mesh.nelem(); ++i) {
      const double z = testing::centroid(m.mesh, i)[2];
      m.ibc.push_back(z < 0 ? s.type_below : s.type_above);
      m.bcval.push_back(s.given * (1 + z / s.size));
    }
    m.alpha = s.alpha;
    m.beta = s.beta;
    return testing::input_dat_text(m);
  };
  struct Case {
    const char* what;
    std::string dat;
    const char* err;     // the start of the line
    const char* advice;  // and what it says to look at
  };
  const Case cases[] = {
      {"given values near the largest double", model({.given = 1e308}),
       "the right-hand side overflowed: the given values in file input.dat are too large for double precision (the "
       "largest is ", "); give them in a smaller unit, the results scale with them"},
      {"alpha near the largest double", model({.alpha = 1e308}),
       "the right-hand side overflowed: the products of the boundary operator overflow double precision even for "
       "given values of size 1 (the largest given value is ",
       "); look at the model's length unit (the model spans "},
      // beta times the hypersingular coefficients (about 1 / the element
      // size) overflows in the products on the unknown potentials, while the
      // right-hand side of tiny given normal derivatives stays finite.
      {"beta near the largest double",
       model({.given = 1e-10, .beta = 1e308, .type_above = 2, .exterior = true}),
       "GMRES's residual is not a finite number: a product of the boundary operator or of its preconditioner "
       "overflowed double precision, although the right-hand side is finite; ",
       "look at the model's length unit (the model spans "},
      // Normal derivatives of about 1e305 / 1e-5.
      {"large given potentials on a small model", model({.given = 1e305, .size = 1e-5, .type_below = 1}),
       "the solution is not a finite number: the unknowns exceed double precision for given values as large as ",
       "); give the given values in a smaller unit, the results scale with them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run_program(testing::input_fmm_text({}), c.dat);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_NE(r.err.find(c.advice), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(r.log.ends_with(r.err)) << r.log;
    EXPECT_EQ(r.console.find("Error indicator"), std::string::npos) << r.console;
    EXPECT_EQ(r.dat, "");
    EXPECT_EQ(r.plt, "");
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
