// The layout of a whole run's console, "output.log", "output.dat" and
// "output.plt", and "output.plt" read back by a real Tecplot-format reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "e2e/run_model.hpp"

namespace tarnwick {
namespace {

using namespace testing;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The model of these tests: the sphere of radius 0.5 (320 elements, 162
// nodes) with 1/|x - x0| given, the potential on the upper half and the
// normal derivative on the lower.  A restart length of 5 makes the solver
// restart, so the report shows its repeated iteration numbers.
Model layout_model() {
  const Mesh mesh = icosphere(2, 0.5);
  const Exact ex = exact_values(mesh, point_potential({1.0, 0.75, 0.5}));
  Model m = harmonic_model(mesh, ex, [](const P3& c) { return c[2] > 0; }, 1, 0);
  m.title = "Layout of a whole run";
  return m;
}

Params layout_params() {
  Params q;
  q.maxl = 30;
  q.p = 12;
  q.mkryl = 5;
  return q;
}

// One expected line: literal text, or a pattern that the line must match
// (times and solver values, which vary from run to run).
struct Line {
  std::string text;
  bool pattern = false;
};
Line lit(std::string s) { return {std::move(s), false}; }
Line pat(std::string s) { return {std::move(s), true}; }

// Checks a console or log text against the lines expected before and after
// the solver's report, and the report lines between them: each with an
// iteration number that never decreases and the same value in both columns.
void expect_layout(const std::string& text, const std::vector<Line>& head, const std::vector<Line>& tail) {
  const std::vector<std::string> got = lines_of(text);
  ASSERT_GT(got.size(), head.size() + tail.size()) << text;
  auto check = [&](const Line& want, const std::string& line) {
    if (want.pattern) {
      EXPECT_TRUE(std::regex_match(line, std::regex(want.text))) << "line \"" << line << "\", pattern " << want.text;
    } else {
      EXPECT_EQ(line, want.text);
    }
  };
  for (std::size_t i = 0; i < head.size(); ++i) check(head[i], got[i]);
  const std::size_t tail_at = got.size() - tail.size();
  for (std::size_t i = 0; i < tail.size(); ++i) check(tail[i], got[tail_at + i]);

  static const std::regex report(R"( ([ 0-9]{4}) ( {3}0\.[0-9]{7}D[-+][0-9]{2}) \2)");
  int last = 0;
  ASSERT_GE(tail_at, head.size() + 1) << "no report line after the first";
  for (std::size_t i = head.size(); i < tail_at; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, report)) << "report line \"" << got[i] << "\"";
    const int iter = std::stoi(m[1]);
    EXPECT_GE(iter, last) << got[i];
    last = iter;
  }
}

TEST(RunFiles, ConsoleAndLogFollowTheLineOrderOfARun) {
  const RunOutput r = run_program(layout_model(), layout_params());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::string rule(79, '-');
  const std::vector<Line> banner = {
      lit(rule),
      lit(" Program:   Tarnwick                                                           "),
      lit("            Adaptive fast multipole boundary element code for general 3-D      "),
      lit("            potential problems, based on the dual boundary integral equations  "),
      lit(rule),
      lit(""),
  };
  const std::vector<Line> echo_to_report = {
      lit("Layout of a whole run" + std::string(59, ' ')),
      lit("  Number of elements                 =         320"),
      lit("  Number of nodes                    =         162"),
      lit("  Number of field points             =           0"),
      lit("  Coupling constant alpha, beta      =   0.100D+01   0.000D+00"),
      lit(""),
      lit("  Max. number of elements in a leaf  =          30"),
      lit("  Number of terms used in expansions =          12"),
      lit("  Tolerance for convergence          =   0.100D-07"),
      lit(""),
      lit("  number of tree levels              =           2"),
      lit("  number of leaves                   =          56"),
      lit("  number of cells                    =          65"),
      lit(""),
      lit("  Store coefficients from direct evaluations for reuse"),
      lit("  Total memory usage is about:      1441.1 MB"),
      lit(""),
      lit("  Calculating right-hand side b vector ......"),
      // The seconds as a real of a free-format record: 24 columns, fixed or
      // with an exponent by size.
      pat(R"(  CPU for computing the b vector =(?=.{24}\(sec\)$) *[0-9]\.[0-9]+(E[-+][0-9]{3})? *\(sec\))"),
  };
  const std::vector<Line> report_head = {
      lit(" Generalized Minimum Residual(  5  5) for N, ITOL =   320    0"),
      lit(" ITER   Natural Err Est   Error Estimate"),
      lit("    0    0.1000000D+01    0.1000000D+01"),
  };
  const std::vector<Line> tail = {
      lit("  Error indicator from GMRES:           0"),
      lit(" Open 'output.plt' to view the model and result plots with tecplot"),
      lit(""),
      lit(""),
      pat(R"( Total CPU time, wall-clock time used = *[0-9]+\.[0-9]{2} \(sec\), *[0-9]+\.[0-9]{2} \(sec\))"),
  };

  // The solver's start line goes to the console only.
  std::vector<Line> console = banner, log = banner;
  console.insert(console.end(), echo_to_report.begin(), echo_to_report.end());
  log.insert(log.end(), echo_to_report.begin(), echo_to_report.end());
  console.push_back(lit("  Call Equation Solver GMRES ..."));
  console.insert(console.end(), report_head.begin(), report_head.end());
  log.insert(log.end(), report_head.begin(), report_head.end());
  {
    SCOPED_TRACE("console");
    expect_layout(r.console, console, tail);
  }
  {
    SCOPED_TRACE("output.log");
    expect_layout(r.log, log, tail);
  }
  // The restarts show: two report lines with the same iteration number.
  EXPECT_NE(r.log.find("\n    5 "), r.log.rfind("\n    5 "));
}

TEST(RunFiles, ResultFilesHoldEveryElementAndNode) {
  const Model m = layout_model();
  const RunOutput r = run_program(m, layout_params());
  ASSERT_EQ(r.status, 0) << r.err;
  const int nelem = m.mesh.nelem(), nnode = m.mesh.nnode();

  // "output.dat": two heading lines (the second with two TAB characters),
  // then (I10,2E20.8) per element; the given value of each element stands
  // in its column exactly as the formatter prints it.
  const std::vector<std::string> dat = lines_of(r.dat);
  ASSERT_EQ(dat.size(), static_cast<std::size_t>(2 + nelem));
  EXPECT_EQ(dat[0], " BEM Solution on the Boundary:");
  EXPECT_EQ(dat[1], "   \tNode\t  Potential        Normal Derivative");
  EXPECT_EQ(dat[1].size(), 45u);
  for (int e = 1; e <= nelem; ++e) {
    const std::string& line = dat[1 + e];
    SCOPED_TRACE(line);
    ASSERT_EQ(line.size(), 50u);
    EXPECT_EQ(line.substr(0, 10), fmt_i(10, e));
    const std::string given = fmt_e(20, 8, m.bcval[e - 1]);
    EXPECT_EQ(m.ibc[e - 1] == 1 ? line.substr(10, 20) : line.substr(30, 20), given);
  }

  // "output.plt": title and variables lines, the 68-character zone line,
  // the nodes with the plain means of the values of the elements at them,
  // and the elements' node numbers.
  const std::vector<std::string> plt = lines_of(r.plt);
  ASSERT_EQ(plt.size(), static_cast<std::size_t>(3 + nnode + nelem));
  EXPECT_EQ(plt[0], " title =\"ZUDAZ model and results\"");
  EXPECT_EQ(plt[1], " Variables = \"x\",\"y\",\"z\",\"phi\",\"q\"");
  EXPECT_EQ(plt[2], " zone t=\"model\", n=      162, e=     320    , f=fepoint, et=triangle");
  EXPECT_EQ(plt[2].size(), 68u);

  std::vector<double> count(nnode), usum(nnode), qsum(nnode);
  double vmax = 0;
  for (int e = 1; e <= nelem; ++e) {
    for (int k : m.mesh.tri[e - 1]) {
      count[k - 1] += 1;
      usum[k - 1] += r.u[e - 1];
      qsum[k - 1] += r.q[e - 1];
    }
    vmax = std::max({vmax, std::fabs(r.u[e - 1]), std::fabs(r.q[e - 1])});
  }
  for (int k = 1; k <= nnode; ++k) {
    const std::string& line = plt[2 + k];
    SCOPED_TRACE(line);
    ASSERT_EQ(line.size(), 125u);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(line.substr(25 * c, 25), fmt_e(25, 8, m.mesh.xyz[k - 1][c]));
    // The means come from the unrounded values; those of "output.dat" carry
    // 8 digits.
    EXPECT_NEAR(field(line, 75, 25), usum[k - 1] / count[k - 1], 1e-7 * vmax);
    EXPECT_NEAR(field(line, 100, 25), qsum[k - 1] / count[k - 1], 1e-7 * vmax);
  }
  for (int e = 1; e <= nelem; ++e) {
    const auto& t = m.mesh.tri[e - 1];
    EXPECT_EQ(plt[2 + nnode + e], fmt_i(12, t[0]) + fmt_i(12, t[1]) + fmt_i(12, t[2]));
  }
}

TEST(RunFiles, ZeroGivenValuesAreSolvedAtOnce) {
  // The zero solution passes the first test with a relative residual of 0:
  // one report line, indicator 0, nothing on standard error.  (It used to
  // report 0/0 as NaN, stall after a whole cycle and warn.)
  Model m = layout_model();
  m.bcval.assign(m.bcval.size(), 0.0);
  const RunOutput r = run_program(m, layout_params());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string report =
      " Generalized Minimum Residual(  5  5) for N, ITOL =   320    0\n"
      " ITER   Natural Err Est   Error Estimate\n"
      "    0    0.0000000D+00    0.0000000D+00\n"
      "  Error indicator from GMRES:           0\n";
  EXPECT_NE(r.log.find(report), std::string::npos) << r.log;
  EXPECT_NE(r.console.find(report), std::string::npos) << r.console;
  ASSERT_EQ(static_cast<int>(r.u.size()), m.mesh.nelem());
  for (std::size_t i = 0; i < r.u.size(); ++i) {
    EXPECT_EQ(r.u[i], 0.0);
    EXPECT_EQ(r.q[i], 0.0);
  }
}

// Prints what a reader made of a Tecplot file: the counts, then per point
// x y z phi q, then per cell its 0-based point numbers.
const char* const pvpython_script = R"(import sys
from paraview.simple import TecplotReader, servermanager
r = TecplotReader(FileNames=[sys.argv[1]])
r.UpdatePipeline()
d = servermanager.Fetch(r)
g = d.GetBlock(0) if d.IsA("vtkMultiBlockDataSet") else d
print(g.GetNumberOfPoints(), g.GetNumberOfCells())
phi = g.GetPointData().GetArray("phi")
q = g.GetPointData().GetArray("q")
for k in range(g.GetNumberOfPoints()):
    x = g.GetPoint(k)
    print(x[0], x[1], x[2], phi.GetValue(k), q.GetValue(k))
for c in range(g.GetNumberOfCells()):
    cell = g.GetCell(c)
    if cell.GetCellType() != 5:
        print("not a triangle:", cell.GetCellType())
    print(*[cell.GetPointId(j) for j in range(cell.GetNumberOfPoints())])
)";

// meshio matches the zone keywords of the zone line's first line case by
// case, where the format takes them in either case; it gets the zone line in
// capitals.
const char* const meshio_script = R"(import sys, meshio
lines = open(sys.argv[1]).read().split("\n")
lines[2] = lines[2].upper()
copy = sys.argv[1] + ".upper"
open(copy, "w").write("\n".join(lines))
m = meshio.read(copy, file_format="tecplot")
cells = [c for c in m.cells if c.type == "triangle"]
print(len(m.points), sum(len(c.data) for c in cells))
for k, x in enumerate(m.points):
    print(x[0], x[1], x[2], m.point_data["phi"][k], m.point_data["q"][k])
for c in cells:
    for t in c.data:
        print(*t)
)";

bool succeeds(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

TEST(RunFiles, PlotFileOpensInATecplotReader) {
  std::string reader, script;
  if (succeeds("command -v pvpython")) {
    reader = "pvpython";
    script = pvpython_script;
  } else {
    for (const char* py : {"python3", "/usr/bin/python3"}) {
      if (succeeds(std::string(py) + " -c 'import meshio'")) {
        reader = py;
        script = meshio_script;
        break;
      }
    }
  }
  if (reader.empty()) {
    GTEST_SKIP() << "no Tecplot-format reader here: install ParaView (pvpython) or python3-meshio to run this test";
  }

  const Model m = layout_model();
  const RunOutput r = run_program(m, layout_params());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dir = scratch_dir("reader");
  write_file(dir + "/output.plt", r.plt);
  write_file(dir + "/read.py", script);
  const std::string cmd =
      "cd '" + dir + "' && " + reader + " read.py output.plt >read.txt 2>read.err";
  const int rc = std::system(cmd.c_str());
  const std::string out = read_file(dir + "/read.txt"), err = read_file(dir + "/read.err");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(rc, 0) << reader << " failed:\n" << err;

  // The reader's values against the file's own (ParaView keeps 32-bit reals).
  std::istringstream in(out);
  int npoint = 0, ncell = 0;
  in >> npoint >> ncell;
  ASSERT_EQ(npoint, m.mesh.nnode()) << out.substr(0, 400) << err;
  ASSERT_EQ(ncell, m.mesh.nelem());
  const std::vector<std::string> plt = lines_of(r.plt);
  for (int k = 1; k <= npoint; ++k) {
    for (int c = 0; c < 5; ++c) {
      double v = 0;
      in >> v;
      const double want = field(plt[2 + k], 25 * c, 25);
      EXPECT_NEAR(v, want, 1e-6 * std::max(1.0, std::fabs(want))) << "node " << k << " value " << c + 1;
    }
  }
  for (int e = 1; e <= ncell; ++e) {
    int a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    const auto& t = m.mesh.tri[e - 1];
    EXPECT_EQ((std::array<int, 3>{a + 1, b + 1, c + 1}), t) << "element " << e;
  }
  EXPECT_TRUE(in) << out.substr(0, 400);
}

}  // namespace
}  // namespace tarnwick
