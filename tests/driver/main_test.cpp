// End-to-end runs of the program in scratch folders: what the console,
// standard error and "output.log" hold, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/meshes.hpp"
#include "support/run_program.hpp"

namespace tarnwick {
namespace {

using testing::read_file;
using testing::write_file;

const std::string rule(79, '-');
const std::string banner = rule + "\n" +
                           " Program:   Tarnwick                                                           \n"
                           "            Adaptive fast multipole boundary element code for general 3-D      \n"
                           "            potential problems, based on the dual boundary integral equations  \n" +
                           rule + "\n" + "\n";

using RunResult = testing::RunOutput;

// A scratch folder with the two input files; removed with the object.
struct Folder {
  std::string dir;
  Folder(const std::string& fmm, const std::string& dat) : dir(testing::scratch_dir("main")) {
    if (!fmm.empty()) write_file(dir + "/input.fmm", fmm);
    if (!dat.empty()) write_file(dir + "/input.dat", dat);
  }
  ~Folder() { std::filesystem::remove_all(dir); }

  RunResult run() const { return testing::run_in(dir); }
};

// The tetrahedron with the potential given on every element.
testing::Model tetra() {
  testing::Model m;
  m.mesh = testing::tetrahedron();
  m.ibc.assign(4, 1);
  m.bcval = {1.0, 2.0, 3.0, 4.0};
  return m;
}

std::string default_fmm() { return testing::input_fmm_text(testing::Params{}); }

// "input.dat" of the tetrahedron with its first three lines replaced.
std::string tetra_dat(const std::string& head) {
  std::string text = testing::input_dat_text(tetra());
  for (int skip = 0; skip < 3; ++skip) text.erase(0, text.find('\n') + 1);
  return head + text;
}
const std::string tetra_head = "test model\n4 4 0\n1.0 0.0\n";

// Replaces line `n` (from 1) of a text.
std::string with_line(std::string text, int n, const std::string& line) {
  std::size_t start = 0;
  for (int k = 1; k < n; ++k) start = text.find('\n', start) + 1;
  return text.replace(start, text.find('\n', start) - start, line);
}

std::string echo(const std::string& title80, const std::string& counts, const std::string& params) {
  return title80 + "\n" + counts + "\n" + params + "\n";
}
const std::string tetra_title = "test model" + std::string(70, ' ');
const std::string tetra_counts =
    "  Number of elements                 =           4\n"
    "  Number of nodes                    =           4\n"
    "  Number of field points             =           0\n"
    "  Coupling constant alpha, beta      =   0.100D+01   0.000D+00\n";
const std::string default_params =
    "  Max. number of elements in a leaf  =          20\n"
    "  Number of terms used in expansions =          10\n"
    "  Tolerance for convergence          =   0.100D-07\n";
const std::string tetra_echo = echo(tetra_title, tetra_counts, default_params);

// Lines of a normal run between the echo and the closing lines: the tree
// statistics, the reuse line, the memory line and an empty line, then the
// solver's lines (their values are checked by the whole-run tests in e2e).
// The solver's start line goes to the console only.
std::regex later_stages(bool console) {
  return std::regex(std::string(R"(  number of tree levels              = *[0-9]+\n)"
                                R"(  number of leaves                   = *[0-9]+\n)"
                                R"(  number of cells                    = *[0-9]+\n\n)"
                                R"((  Store coefficients from direct evaluations for reuse\n)?)"
                                R"(  Total memory usage is about: *[0-9]+\.[0-9] MB\n\n)"
                                R"(  Calculating right-hand side b vector \.\.\.\.\.\.\n)"
                                R"(  CPU for computing the b vector =.{24}\(sec\)\n)") +
                    (console ? R"(  Call Equation Solver GMRES \.\.\.\n)" : "") +
                    R"( Generalized Minimum Residual\([ 0-9]{6}\) for N, ITOL = [ 0-9]{10}\n)"
                    R"( ITER   Natural Err Est   Error Estimate\n)"
                    R"(( [ 0-9]{4} .{16} .{16}\n)+)"
                    R"(  Error indicator from GMRES: *-?[0-9]+\n)"
                    R"( Open 'output\.plt' to view the model and result plots with tecplot\n\n)");
}

void expect_later_stages(const std::string& text, const std::string& head, bool console) {
  ASSERT_EQ(text.substr(0, head.size()), head);
  const std::string rest = text.substr(head.size());
  EXPECT_TRUE(std::regex_match(rest, later_stages(console))) << rest;
}

// Splits off the closing empty line and time line, checking their form: two
// times in F10.2.
std::string without_time_line(const std::string& text) {
  static const std::regex time_line(R"(\n Total CPU time, wall-clock time used = *[0-9]+\.[0-9]{2} \(sec\), *[0-9]+\.[0-9]{2} \(sec\)\n$)");
  const std::size_t cut = text.rfind("\n Total CPU time");
  EXPECT_NE(cut, std::string::npos) << text;
  if (cut == std::string::npos) return text;
  const std::string tail = text.substr(cut);
  EXPECT_TRUE(std::regex_match(tail, time_line)) << tail;
  EXPECT_EQ(tail.size(), 1 + 39 + 10 + 7 + 10 + 6 + 1) << tail;
  return text.substr(0, cut);
}

void expect_normal_end(const RunResult& r, const std::string& echo_text) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_later_stages(without_time_line(r.console), banner + echo_text, true);
  expect_later_stages(without_time_line(r.log), banner + echo_text, false);
}

TEST(MainProgram, NormalRunEchoesTheModel) {
  const Folder f(default_fmm(), tetra_dat(tetra_head));
  const RunResult r = f.run();
  expect_normal_end(r, tetra_echo);
  EXPECT_TRUE(std::filesystem::exists(f.dir + "/output.dat"));
}

TEST(MainProgram, BundledExample) {
  const std::string src = std::string(TARNWICK_SOURCE_DIR) + "/examples/sphere/";
  const Folder f(read_file(src + "input.fmm"), read_file(src + "input.dat"));
  const RunResult r = f.run();
  const std::string title = "Sphere r = 0.5, interior Dirichlet problem, u = 1/|x - x0|, x0 = (1, 0.75, 0.5) ";
  expect_normal_end(r, echo(title,
                            "  Number of elements                 =        5120\n"
                            "  Number of nodes                    =        2562\n"
                            "  Number of field points             =           0\n"
                            "  Coupling constant alpha, beta      =   0.100D+01   0.000D+00\n",
                            "  Max. number of elements in a leaf  =          50\n"
                            "  Number of terms used in expansions =          12\n"
                            "  Tolerance for convergence          =   0.100D-05\n"));
}

TEST(MainProgram, TheExampleGeneratorWritesWhereItIsTold) {
  // Run as the example's notes suggest, it must leave the bundled model
  // alone: by default it writes to the current folder.  Asked for the
  // bundled level, it writes the bundled files byte for byte.
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 here";
  const std::string src = std::string(TARNWICK_SOURCE_DIR) + "/examples/";
  const std::string bundled_dat = read_file(src + "sphere/input.dat"), bundled_fmm = read_file(src + "sphere/input.fmm");
  const std::string dir = testing::scratch_dir("example");
  const std::string cmd = "cd '" + dir + "' && python3 '" + src + "make_sphere.py' 1 >/dev/null && python3 '" + src +
                          "make_sphere.py' 4 copy >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::string dat = read_file(dir + "/input.dat");
  EXPECT_EQ(dat.substr(dat.find('\n') + 1, 8), "80 42 0\n");
  EXPECT_TRUE(read_file(dir + "/copy/input.dat") == bundled_dat);
  EXPECT_EQ(read_file(dir + "/copy/input.fmm"), bundled_fmm);
  std::filesystem::remove_all(dir);
  if (read_file(src + "sphere/input.dat") != bundled_dat) {
    write_file(src + "sphere/input.dat", bundled_dat);
    ADD_FAILURE() << "the bundled model was replaced (and has been put back)";
  }
}

TEST(MainProgram, EchoOfTheInputs) {
  struct Case {
    const char* what;
    std::string fmm, head, title80, counts, params;
  };
  const std::string long_title = "A" + std::string(78, '-') + "BC and more";
  const Case cases[] = {
      {"title cut after column 80, CRLF line ends", default_fmm(), long_title + "\r\n4 4 0\r\n1.0 0.0\r\n",
       "A" + std::string(78, '-') + "B", tetra_counts, default_params},
      {"alpha 0 and beta 1 run on; field points are counted only", default_fmm(),
       "test model\n4 4 5\n0 1\n", tetra_title,
       "  Number of elements                 =           4\n"
       "  Number of nodes                    =           4\n"
       "  Number of field points             =           5\n"
       "  Coupling constant alpha, beta      =   0.000D+00   0.100D+01\n",
       default_params},
      {"records over several lines and a short first line of input.fmm",
       "7 1 1\n17\n2.5e-7 rest of line skipped\n100 100000 100000 0 0\n", "test model\n4\n4,\n0\n-2.5,\n1.0E-3\n",
       tetra_title,
       "  Number of elements                 =           4\n"
       "  Number of nodes                    =           4\n"
       "  Number of field points             =           0\n"
       "  Coupling constant alpha, beta      =  -0.250D+01   0.100D-02\n",
       "  Max. number of elements in a leaf  =           7\n"
       "  Number of terms used in expansions =           1\n"
       "  Tolerance for convergence          =   0.250D-06\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Folder f(c.fmm, tetra_dat(c.head));
    expect_normal_end(f.run(), echo(c.title80, c.counts, c.params));
  }
}

// A refused run: status 1, the message as one line on standard error, and
// the console and log holding exactly `shown`.
void expect_refusal(const RunResult& r, const std::string& message, const std::string& shown) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message + "\n");
  EXPECT_EQ(r.console, shown);
  EXPECT_EQ(r.log, shown);
}

TEST(MainProgram, StopsAndRefusalsOfTheRunParameters) {
  // All of these stop before the echo: only the banner has been written.
  struct Case {
    std::string fmm_or_empty;  // empty: the default
    std::string head_or_empty;
    const char* message;
  };
  auto fmm = [](auto change) {
    testing::Params q;
    change(q);
    return testing::input_fmm_text(q);
  };
  const std::string nout_message = "nout has to be 8/17/26, change it in file input.fmm";
  const Case cases[] = {
      {fmm([](auto& q) { q.nout = 9; }), "", nout_message.c_str()},
      {fmm([](auto& q) { q.nout = 0; }), "", nout_message.c_str()},
      {"", "t\n4 4 0\n0.0 0.0\n", "  Check alpha and beta!"},
      {"", "t\n4 4 0\n-0.0 0\n", "  Check alpha and beta!"},
      // nout is tested first.
      {fmm([](auto& q) { q.nout = 26 + 1; }), "t\n4 4 0\n0 0\n", nout_message.c_str()},
      {fmm([](auto& q) { q.maxlev = 0; }), "", "maxlev has to be at least 1, found 0, change it in file input.fmm"},
      {fmm([](auto& q) { q.p = 0; }), "", "p has to be between 1 and 85, found 0, change it in file input.fmm"},
      {fmm([](auto& q) { q.p = 86; }), "", "p has to be between 1 and 85, found 86, change it in file input.fmm"},
      {fmm([](auto& q) { q.maxcell = 0; }), "", "maxcell has to be at least 1, found 0, change it in file input.fmm"},
      {fmm([](auto& q) { q.mkryl = -1; }), "", "mkryl has to be at least 0, found -1, change it in file input.fmm"},
      {"", "t\n0 4 0\n1 0\n", "nelem has to be at least 1, found 0, change it in file input.dat"},
      {"", "t\n4 -3 0\n1 0\n", "nnode has to be at least 1, found -3, change it in file input.dat"},
      {"", "t\n4 4 -1\n1 0\n", "nfield has to be at least 0, found -1, change it in file input.dat"},
      // Sizes whose 32-bit arithmetic would overflow.
      {fmm([](auto& q) { q.maxlev = 800000000; }), "",
       "3*(maxlev+1) = 2400000003 does not fit a 32-bit integer, change maxlev in file input.fmm"},
      {"", "t\n800000000 4 0\n1 0\n",
       "3*nelem = 2400000000 does not fit a 32-bit integer, change nelem in file input.dat"},
      {"", "t\n4 800000000 0\n1 0\n",
       "3*nnode = 2400000000 does not fit a 32-bit integer, change nnode in file input.dat"},
      {"", "t\n4 4 1073741824\n1 0\n",
       "2*nfield = 2147483648 does not fit a 32-bit integer, change nfield in file input.dat"},
      {fmm([](auto& q) { q.maxleaf = 715827882; }), "",
       "3*maxleaf+nelem+2 = 2147483652 does not fit a 32-bit integer, change maxleaf in file input.fmm"},
      {fmm([](auto& q) { q.maxleaf = -2147483647; }), "",
       "3*maxleaf+nelem+2 = -6442450935 does not fit a 32-bit integer, change maxleaf in file input.fmm"},
      // The restart length is capped at nelem: 32766 * 32769 + 32766 * 32772 + 1 = 2147516407; 32765 fits.
      {fmm([](auto& q) { q.mkryl = 32766; }), "t\n32766 4 0\n1 0\n",
       "lgwork = 2147516407 does not fit a 32-bit integer, reduce mkryl in file input.fmm or nelem in file input.dat"},
      // 10 * 13 + 16 * 134217720 + 1 = 2147483651, with the restart length 10 that mkryl = 0 stands for
      {fmm([](auto& q) { q.mkryl = 0; }), "t\n134217720 4 0\n1 0\n",
       "lgwork = 2147483651 does not fit a 32-bit integer, reduce mkryl in file input.fmm or nelem in file input.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Folder f(c.fmm_or_empty.empty() ? default_fmm() : c.fmm_or_empty,
                   tetra_dat(c.head_or_empty.empty() ? tetra_head : c.head_or_empty));
    expect_refusal(f.run(), c.message, banner);
  }
}

TEST(MainProgram, LimitsThatStillRun) {
  // The smallest values the limits admit.
  testing::Params q;
  q.maxlev = 1;
  q.p = 1;
  q.mkryl = 0;
  const Folder f(testing::input_fmm_text(q), tetra_dat(tetra_head));
  expect_normal_end(f.run(), echo(tetra_title, tetra_counts,
                                  "  Max. number of elements in a leaf  =          20\n"
                                  "  Number of terms used in expansions =           1\n"
                                  "  Tolerance for convergence          =   0.100D-07\n"));
}

TEST(MainProgram, RefusalsOfTheModel) {
  // The tetrahedron's "input.dat": nodes on lines 5 to 8, elements on lines
  // 10 to 13.  These stop while the model is read, after the echo.
  struct Case {
    int line;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {6, "0 1 0 0", "node number 0 is outside 1..4 in the node table, file input.dat, line 6"},
      {8, "5 1 0 0", "node number 5 is outside 1..4 in the node table, file input.dat, line 8"},
      {7, "3 0 nan 0", "node 3 has a coordinate that is not a finite number, file input.dat, line 7"},
      {5, "1 0 0 -Inf", "node 1 has a coordinate that is not a finite number, file input.dat, line 5"},
      {11, "2 1 0 2 1 0.5", "element 2 has node number 0, outside 1..4, file input.dat, line 11"},
      {13, "4 2 4 5 1 0.5", "element 4 has node number 5, outside 1..4, file input.dat, line 13"},
      {12, "3 1 3 3 1 0.5", "element 3 is a triangle of zero area, file input.dat, line 12"},
      // Another type would act as no source and end in a singular leaf block.
      {12, "3 1 3 4 3 0.5",
       "element 3 has boundary-condition type 3; only 1 (potential given) and 2 (normal derivative given) are "
       "accepted, file input.dat, line 12"},
      {13, "4 2 4 3 0 0.5",
       "element 4 has boundary-condition type 0; only 1 (potential given) and 2 (normal derivative given) are "
       "accepted, file input.dat, line 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Folder f(default_fmm(), with_line(tetra_dat(tetra_head), c.line, c.text));
    expect_refusal(f.run(), c.message, banner + tetra_echo);
  }
  // Three distinct nodes on one line make a triangle without area as well.
  std::string dat = tetra_dat(tetra_head);
  dat = with_line(with_line(with_line(dat, 5, "1 0 0 0"), 6, "2 1 1 1"), 7, "3 2 2 2");
  const Folder f(default_fmm(), with_line(dat, 10, "1 1 2 3 1 1.0"));
  expect_refusal(f.run(), "element 1 is a triangle of zero area, file input.dat, line 10", banner + tetra_echo);
}

TEST(MainProgram, FileErrors) {
  // A missing input file: nothing is written, not even the log.
  {
    const Folder f("", tetra_dat(tetra_head));
    const RunResult r = f.run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnwick: error in file \"input.fmm\": cannot open: No such file or directory\n");
    EXPECT_EQ(r.console, "");
    EXPECT_FALSE(r.has_log);
  }
  {
    const Folder f(default_fmm(), "");
    const RunResult r = f.run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnwick: error in file \"input.dat\": cannot open: No such file or directory\n");
    EXPECT_EQ(r.console, "");
    EXPECT_FALSE(r.has_log);
  }
  // Truncated or wrong values: the output so far stays, the message names
  // the file and the line where the reader stopped, the item it was
  // reading, and where that points elsewhere, the likely fault.  The
  // tetrahedron's nodes are on lines 5 to 8, its elements on lines 10 to 13.
  struct Case {
    std::string fmm, dat, err, shown;
  };
  std::string truncated = tetra_dat(tetra_head);
  truncated.erase(truncated.rfind('\n', truncated.size() - 2) + 1);  // the last element line
  const std::string value_missing = with_line(tetra_dat(tetra_head), 11, "2 1 4 2 1");
  const Case cases[] = {
      {"20 10 10 17\n1e-8\n", tetra_dat(tetra_head),
       "tarnwick: error in file \"input.fmm\", line 3: end of file while reading an integer for maxia (value 1 of "
       "maxia, maxcell, maxleaf, mkryl, ireuse)\n",
       banner},
      {default_fmm(), truncated,
       "tarnwick: error in file \"input.dat\", line 13: end of file while reading an integer for the number of "
       "element 4 of nelem = 4\n",
       banner + tetra_echo},
      // Element 2 takes element 3's number as its value, and so on.
      {default_fmm(), value_missing,
       "tarnwick: error in file \"input.dat\", line 14: end of file while reading an integer for the number of "
       "element 4 of nelem = 4; element 2's values ran on from line 11 to line 12: if a value is missing there, every "
       "later element was read a line late\n",
       banner + tetra_echo},
      // nnode one short: the element read meets the heading; one more: the
      // node table does.
      {default_fmm(), tetra_dat("test model\n4 3 0\n1 0\n"),
       "tarnwick: error in file \"input.dat\", line 9: expected an integer for the number of element 1 of nelem = 4, "
       "found \"Elements\"; the element lines start after the nnode = 3 node groups and one heading line\n",
       banner + echo(tetra_title,
                     "  Number of elements                 =           4\n"
                     "  Number of nodes                    =           3\n"
                     "  Number of field points             =           0\n"
                     "  Coupling constant alpha, beta      =   0.100D+01   0.000D+00\n",
                     default_params)},
      {default_fmm(), with_line(tetra_dat(tetra_head), 7, "3 0.5 x 0"),
       "tarnwick: error in file \"input.dat\", line 7: expected a real number for the y coordinate of node 3 (node "
       "group 3 of nnode = 4), found \"x\"\n",
       banner + tetra_echo},
      {default_fmm(), tetra_dat("test model\n4.0 4 0\n1 0\n"),
       "tarnwick: error in file \"input.dat\", line 2: expected an integer for nelem (value 1 of nelem, nnode, "
       "nfield), found \"4.0\"\n",
       banner},
      {default_fmm(), "", "tarnwick: error in file \"input.dat\", line 1: end of file while reading the title\n",
       banner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Folder f(c.fmm, c.dat);
    if (c.dat.empty()) write_file(f.dir + "/input.dat", "");
    const RunResult r = f.run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.console, c.shown);
    EXPECT_EQ(r.log, c.shown);
  }
  // A folder in an input's place is refused as a file that cannot be
  // opened is: before any output file is touched.
  {
    const Folder f(default_fmm(), "");
    std::filesystem::create_directory(f.dir + "/input.dat");
    const RunResult r = f.run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnwick: error in file \"input.dat\": is a directory, not a file\n");
    EXPECT_EQ(r.console, "");
    EXPECT_FALSE(r.has_log);
  }
}

}  // namespace
}  // namespace tarnwick
