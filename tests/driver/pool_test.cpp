// The work pool: slot arithmetic, the layout of the 48 sub-arrays, the
// maxia stop, the reuse capacity, the memory line, and a pool filled from a
// small model that SOLVE then sees through its views.
#include "driver/pool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "common/runio.hpp"
#include "tree/lists.hpp"

namespace tarnwick {
namespace {

// Holds a table of maxia ints, all set to -7 so that entries left unwritten can be told apart. A
// negative maxia is clamped to zero so the vector can still be built. ia(k) reads buf[k - 1],
// which is why entry 49 is checked as buf[48] below.
struct Table {
  std::vector<int> buf;
  Vec<int> ia;
  explicit Table(int maxia) : buf(std::max(maxia, 0), -7), ia{buf.data(), std::max(maxia, 0)} {}
};

// Console output goes to standard error inside a death test, where the
// matcher can see it.
void console_to_stderr() {
  // Flushes first so that text buffered before the redirect still goes to the real standard
  // output.
  std::fflush(stdout);
  // Points descriptor 1 at standard error, so console lines reach the text that EXPECT_EXIT
  // matches.
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

// The cases imply 16-byte slots. For example, 8 bytes times 6 elements is 48 bytes, which is three
// slots. A zero or negative count still takes one slot.
TEST(Walloc, TakesWholeSlotsAndAtLeastOne) {
  struct Case {
    int isize;
    long long n;
    int slots;
  };
  constexpr Case cases[] = {{8, 6, 3}, {4, 6, 2}, {4, 5, 2}, {16, 1, 1}, {8, 0, 1}, {4, 4, 1}, {4, -3, 1}};
  Table t(100);
  int lwork = 1, nia = 1;
  // lwork and nia carry over from one case to the next. Each case therefore starts where the
  // previous one ended, and is checked against that start.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.isize << " x " << c.n);
    const int before = lwork, entry = nia;
    EXPECT_EQ(WALLOC(100, t.ia, lwork, nia, c.isize, c.n), before);
    EXPECT_EQ(lwork - before, c.slots);
    EXPECT_EQ(t.ia(entry), before);
    EXPECT_EQ(nia, entry + 1);
  }
}

// Element counts of every sub-array for the sizes below, by name.
const PoolSizes sizes{.nelem = 2, .nnode = 4, .p = 3, .ncell = 5, .nlevel = 2, .ligpar = 100,
                      .lgwork = 77, .lrwork = 13, .liwork = 10, .nfield = 3, .nreuse = 9, .lenlist = 21};
// These are the expected element counts for the sizes above. For example, ilist holds 105
// elements, which is lenlist 21 times ncell 5.
const std::map<std::string_view, long long> counts{
    {"nelem", 1},   {"xcol", 6},     {"xyz", 12},     {"nodes", 6},    {"dnorm", 6},    {"bcval", 2},
    {"ibc", 2},     {"mpole", 50},   {"local", 50},   {"rootsize", 1}, {"corner", 3},   {"alpha", 1},
    {"beta", 1},    {"ielem", 2},    {"icres", 5},    {"levcel", 4},   {"ifirst", 5},   {"nelcel", 5},
    {"iparent", 5}, {"ilist", 105},  {"nlevel", 1},   {"maxl", 1},     {"p", 1},        {"nout", 1},
    {"tol", 1},     {"mkryl", 1},    {"b", 2},        {"xsol", 2},     {"lrwork2", 1},  {"nreuse", 1},
    {"bscale", 2},  {"xscale", 2},   {"ligpar", 1},   {"lgwork", 1},   {"igpar", 100},  {"gwork", 77},
    {"lrwork", 1},  {"liwork", 1},   {"rwork", 13},   {"iwork", 10},   {"coef", 9},     {"lenlist", 1},
    {"rotmat", 1176}, {"ccent", 15}, {"csize", 9},    {"fwork", 6},    {"nfield", 1},   {"fval", 3},
};

TEST(Setwork, LaysOutTheSubArraysInTableOrder) {
  Table t(49);
  int lwork = 1, nia = 1;
  SETWORK(lwork, nia, 49, t.ia, sizes);
  EXPECT_EQ(nia, 49);
  // The first four starts of the two-element, four-node model.
  EXPECT_EQ(t.ia(1), 1);
  EXPECT_EQ(t.ia(2), 2);
  EXPECT_EQ(t.ia(3), 5);
  EXPECT_EQ(t.ia(4), 11);
  for (int k = 1; k <= n_subarrays; ++k) {
    const auto& info = sub_arrays[k - 1];
    SCOPED_TRACE(info.name);
    // The last sub-array has no next start, so its end is the final lwork.
    const int next = k < n_subarrays ? t.ia(k + 1) : lwork;
    const long long bytes = info.isize * counts.at(info.name);
    constexpr long long slot = sizeof(Slot);
    EXPECT_EQ(next - t.ia(k), std::max(1LL, (bytes + slot - 1) / slot));
  }
  // Only the 48 starts are written, so entry 49 keeps the fill value.
  EXPECT_EQ(t.buf[49 - 1], -7);  // entry 49 is not written
}

TEST(Setwork, StopsWhenTheTableHasNoSpareEntry) {
  // Recording the 48th start fills a table of 48; the stop comes right after.
  for (int maxia : {48, 1, 0, -5}) {
    SCOPED_TRACE(maxia);
    // The lambda runs in the death test's child process, so redirecting the console there leaves
    // this process untouched.
    const auto layout = [maxia] {
      console_to_stderr();
      Table t(maxia);
      int lwork = 1, nia = 1;
      SETWORK(lwork, nia, maxia, t.ia, sizes);
    };
    EXPECT_EXIT(layout(), ::testing::ExitedWithCode(1),
                "^  !Specified variable number maxia is too small, stop\n$");
  }
}

TEST(Walloc, RefusesPositionsBeyond32BitsNamingWhatToReduce) {
  // One sub-array too large for 32-bit positions names the input that sized
  // it; a pool that passes them only in sum names its largest sub-array.
  struct Case {
    int nia;  // the sub-array being laid out
    int isize;
    long long n;
    const char* message;
  };
  // Each message is a regular expression matched against standard error. Parentheses, dots and the
  // caret are escaped.
  const Case cases[] = {
      {k_mpole, 16, 1LL << 28,  // 2^32 bytes
       "^Work pool too large for 32-bit slot positions at sub-array mpole \\(4294967296 bytes\\): reduce p in file "
       "input\\.fmm, or the number of cells \\(a larger maxl makes fewer\\)\n$"},
      {k_gwork, 8, 400000000,
       "^Work pool too large .* at sub-array gwork \\(3200000000 bytes\\): reduce mkryl in file input\\.fmm "
       "\\(the GMRES restart length; nelem caps it\\)\n$"},
      {k_fwork, 8, 1000000000, "at sub-array fwork \\(8000000000 bytes\\): reduce nfield in file input\\.dat"},
      // Sub-array 2 (xcol) takes slots 100 .. INT_MAX - 11.
      {k_xyz, 16, 20,
       "^Work pool too large for 32-bit slot positions at sub-array xyz \\(320 bytes\\), where the pool passes 2\\^31 "
       "- 1 slots; the largest sub-array is xcol \\(34359736592 bytes\\): reduce nelem in file input\\.dat\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto walloc = [&c] {
      Table t(100);
      // The two recorded starts let the message find the largest sub-array from the table. With
      // ia(2) = 100 and lwork at INT_MAX - 10, xcol spans 2147483537 slots. At 16 bytes each, that
      // gives the 34359736592 bytes named in the xyz case.
      t.ia(1) = 1;
      t.ia(2) = 100;
      // Only the xyz case starts near INT_MAX. There a small sub-array pushes the running total
      // past 32 bits.
      int lwork = c.nia == k_xyz ? INT_MAX - 10 : 200, nia = c.nia;
      WALLOC(100, t.ia, lwork, nia, c.isize, c.n);
    };
    EXPECT_EXIT(walloc(), ::testing::ExitedWithCode(1), c.message);
  }
  Table t(100);
  // Ten 16-byte elements take ten slots, which ends exactly at INT_MAX. This shows that INT_MAX
  // itself is accepted as the final position.
  int lwork = INT_MAX - 10, nia = 1;  // the last slot that fits
  WALLOC(100, t.ia, lwork, nia, 16, 10);
  EXPECT_EQ(lwork, INT_MAX);
}

TEST(ReuseCapacity, SelfBlocksComeFirstAndTheStoreIsCapped) {
  struct Case {
    int ireuse, lrwork, nreuse;
  };
  // With ireuse 1, lrwork is taken off a cap of 180000000: 180000000 - 30000000 = 150000000.
  // Values of 2 and above get the full cap. Values of 0 and below get nothing.
  constexpr Case cases[] = {
      {1, 30000000, 150000000}, {2, 1000, 180000000}, {12, 1000, 180000000},
      {1, 100000000, 80000000}, {-1, 1000, 0},        {0, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ireuse);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(reuse_capacity(c.ireuse, c.lrwork), c.nreuse);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Any nonzero ireuse prints the reuse line, including -1, even though that case stores
    // nothing.
    EXPECT_EQ(out, c.ireuse != 0 ? "  Store coefficients from direct evaluations for reuse\n" : "");
  }
}

TEST(MemoryLine, PrintsMegabytesInTwelveColumns) {
  // Megabytes here are slots times 16 bytes over one million. For example, 200000000 slots is
  // 3.2e9 bytes, which is 3200.0. INT_MAX slots gives 34359.7.
  EXPECT_EQ(memory_line(200000000), "  Total memory usage is about:      3200.0 MB");
  EXPECT_EQ(memory_line(INT_MAX), "  Total memory usage is about:     34359.7 MB");
  EXPECT_EQ(memory_line(1), "  Total memory usage is about:         0.0 MB");
}

// A two-element model with a root and two leaves, every array filled with
// values that tell its elements apart.
struct SmallModel {
  std::vector<double> xcol, xyz, dnorm, bcval, corner, ccent, csize;
  std::vector<int> nodes, ibc, ielem, levcel, ifirst, nelcel, iparent, iwork;
  std::vector<cplx> rotmat;
  ListStore lists;
  RunInput in;
  TreeView tree;

  SmallModel(int ncell, int nlevel) {
    const int nelem = 2, nnode = 4, p = 2, maxlev = 4, maxcell = 8;
    // Gives each array a run of values from its own starting point. A value copied into the wrong
    // sub-array or position then shows up as a mismatch.
    auto ramp = [](auto& v, std::size_t n, double from) {
      v.resize(n);
      for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::decay_t<decltype(v[0])>>(from + i);
    };
    ramp(xcol, 3 * nelem, 0.5);
    ramp(xyz, 3 * nnode, 10.5);
    ramp(dnorm, 3 * nelem, 20.5);
    ramp(bcval, nelem, 30.5);
    ramp(corner, 3, 40.5);
    ramp(ccent, 3 * maxcell, 50.5);
    ramp(csize, 3 * (maxlev + 1), 80.5);
    ramp(nodes, 3 * nelem, 1);
    ibc = {1, 2};
    ielem = {2, 1};
    ramp(levcel, maxlev + 2, 1);
    ramp(ifirst, maxcell, 100);
    ramp(nelcel, maxcell, 200);
    ramp(iparent, maxcell, 300);
    ramp(iwork, 3 * 16 + nelem + 1, 400);
    rotmat.resize(RotTable::size(p));
    // Real and imaginary parts differ in sign and grow with the index, so the first and last
    // entries are distinguishable.
    for (std::size_t i = 0; i < rotmat.size(); ++i) rotmat[i] = cplx(double(i), -double(i));
    // One record of 11 words for every cell below the root.
    const int lenlist = 11;
    // The words are numbered from 1001, so record j holds 1001 + 11(j - 1) onward.
    lists.words.resize(static_cast<std::size_t>(lenlist) * (ncell - 1));
    std::iota(lists.words.begin(), lists.words.end(), 1001);
    for (int j = 1; j < ncell; ++j) lists.start.push_back(static_cast<std::size_t>(lenlist) * j);

    in.maxl = 1;
    in.p = p;
    in.nout = 8;
    in.tol = 1e-9;
    // Sixty table entries leave room for the 48 starts.
    in.maxia = 60;
    in.mkryl = 5;
    in.ireuse = 1;
    in.nelem = nelem;
    in.nnode = nnode;
    in.nfield = 0;
    in.alpha = 1.0;
    in.beta = 0.5;
    tree = TreeView{.ielem = ielem, .iwork = iwork, .levcel = levcel, .nelcel = nelcel, .ifirst = ifirst,
                    .iparent = iparent, .ccent = ccent, .csize = csize, .ilist = &lists, .nlevel = nlevel,
                    .lrwork = 12, .nleaf = ncell - 1, .ncell = ncell, .lenlist = lenlist};
  }

  PoolSource source() const {
    // lgwork and rootsize are given here rather than derived, so the checks below can see them
    // pass through unchanged.
    return PoolSource{.in = in, .lgwork = 70, .rootsize = 2.0, .model = {.xcol = xcol, .xyz = xyz, .bcval = bcval,
                      .corner = corner, .dnorm = dnorm, .ibc = ibc, .nodes = nodes}, .tree = tree, .rotmat = rotmat};
  }
};

template <class T>
void expect_prefix(Vec<T> got, const std::vector<T>& want, int n) {
  ASSERT_GE(got.n, n);
  for (int i = 1; i <= n; ++i) EXPECT_EQ(got(i), want[i - 1]) << i;
}

TEST(FillPool, CopiesTheArraysAndScalarsThatSolveReads) {
  SmallModel m(3, 1);
  // The log is a temporary file. This lets the test read back exactly what fill_pool wrote to it
  // alongside the console.
  FILE* log = std::tmpfile();
  run_files().log = log;
  ::testing::internal::CaptureStdout();
  PoolRun run = fill_pool(m.source());
  const std::string out = ::testing::internal::GetCapturedStdout();
  run_files().log = nullptr;

  const std::string memory = memory_line(run.work.lwork) + "\n\n";
  EXPECT_EQ(out, "  Store coefficients from direct evaluations for reuse\n" + memory);
  std::rewind(log);
  std::string logged(4096, '\0');
  logged.resize(std::fread(logged.data(), 1, logged.size(), log));
  std::fclose(log);
  EXPECT_EQ(logged, "  Store coefficients from direct evaluations for reuse\n" + memory);

  // For this two-element model, fill_pool sizes the integer workspace at ten entries.
  EXPECT_EQ(run.liwork, 3 * 2 + 2 + 2);
  const Vec<int> ia{run.ia.data(), static_cast<int>(run.ia.size())};
  // Rebuilds the solver's views from the pool and its start table alone, the way SOLVE sees them.
  const SolveArgs a = solve_args(run.work.data(), ia, run.nnode, run.liwork, run.lenlist, run.ncell);

  EXPECT_EQ(a.nelem, 2);
  EXPECT_EQ(a.alpha, 1.0);
  EXPECT_EQ(a.beta, 0.5);
  EXPECT_EQ(a.rootsize, 2.0);
  EXPECT_EQ(a.nlevel, 1);
  EXPECT_EQ(a.maxl, 1);
  EXPECT_EQ(a.p, 2);
  EXPECT_EQ(a.nout, 8);
  EXPECT_EQ(a.tol, 1e-9);
  EXPECT_EQ(a.mkryl, 5);
  // ligpar is not in the source, so fill_pool supplies the 100.
  EXPECT_EQ(a.ligpar, 100);
  EXPECT_EQ(a.lgwork, 70);
  EXPECT_EQ(a.igpar.n, 100);
  EXPECT_EQ(a.gwork.n, 70);
  EXPECT_EQ(a.rwork.n, 12);
  EXPECT_EQ(a.iwork.n, run.liwork);
  Slot* w = run.work.data();
  // ireuse 1 with lrwork 12 gives 180000000 - 12, matching the reuse-capacity rule tested above.
  EXPECT_EQ(scalar<int>(w, ia, k_nreuse), 180000000 - 12);
  EXPECT_EQ(scalar<int>(w, ia, k_lrwork), 12);
  EXPECT_EQ(scalar<int>(w, ia, k_lrwork2), 12);
  EXPECT_EQ(scalar<int>(w, ia, k_liwork), run.liwork);
  EXPECT_EQ(scalar<int>(w, ia, k_lenlist), 11);
  EXPECT_EQ(scalar<int>(w, ia, k_nfield), 0);

  // Views are 1-based and column-major: element 2's third coordinate is flat index 3·1 + 2 = 5.
  EXPECT_EQ(a.xcol(3, 2), m.xcol[5]);
  EXPECT_EQ(a.xyz(1, 4), m.xyz[9]);
  EXPECT_EQ(a.nodes(2, 2), m.nodes[4]);
  EXPECT_EQ(a.dnorm(1, 1), m.dnorm[0]);
  expect_prefix(a.bcval, m.bcval, 2);
  expect_prefix(a.ibc, m.ibc, 2);
  expect_prefix(a.corner, m.corner, 3);
  expect_prefix(a.ielem, m.ielem, 2);
  expect_prefix(a.ifirst, m.ifirst, 3);
  expect_prefix(a.nelcel, m.nelcel, 3);
  expect_prefix(a.iparent, m.iparent, 3);
  expect_prefix(a.iwork, m.iwork, 3 * 2 + 1);
  // levcel is indexed from level 0.
  for (int l = 0; l <= 2; ++l) EXPECT_EQ(a.levcel(l), m.levcel[l]);
  for (int c = 1; c <= 3; ++c)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(a.ccent(i, c), m.ccent[3 * (c - 1) + i - 1]);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(a.csize(i, 0), m.csize[i - 1]);
  // The first and last table entries sit at these index bounds. This shows the rotation view
  // covers the whole table for p = 2.
  EXPECT_EQ(a.rotmat(-2, -2, 0, 1), m.rotmat.front());
  EXPECT_EQ(a.rotmat(2, 2, 2, 6), m.rotmat.back());
  // Record 2's eleventh word is flat word 21, whose value is 1001 + 21 = 1022.
  EXPECT_EQ(a.ilist(1, 1), 1001);
  EXPECT_EQ(a.ilist(11, 2), 1022);
  // Cells' expansions are contiguous, each Expansion::size(p) long, so cell 3 starts two
  // expansions after cell 1.
  EXPECT_EQ(a.mpole(3).c, a.mpole(1).c + 2 * Expansion::size(2));
}

TEST(FillPool, RootAloneWritesNoListsAndNoReuseLine) {
  // With a single cell, lists.words stays empty and the tree has no levels below the root.
  SmallModel m(1, 0);
  m.in.ireuse = 0;
  // A tree that is the root alone has no lists to hand over: reading them
  // would fail here.
  m.tree.ilist = nullptr;
  ::testing::internal::CaptureStdout();
  PoolRun run = fill_pool(m.source());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, memory_line(run.work.lwork) + "\n\n");
  const Vec<int> ia{run.ia.data(), static_cast<int>(run.ia.size())};
  // ireuse 0 leaves the reuse store empty and prints no reuse line.
  EXPECT_EQ(scalar<int>(run.work.data(), ia, k_nreuse), 0);
}

}  // namespace
}  // namespace tarnwick
