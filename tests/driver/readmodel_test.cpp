#include "driver/readmodel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/meshes.hpp"

namespace tarnwick {
namespace {

using testing::scratch_dir;
using testing::write_file;

// What READMODEL produces for one model.
struct Read {
  std::vector<double> xcol, xyz, bcval, dnorm;
  std::vector<int> ibc, nodes;
  std::array<double, 3> corner{};
  double side = -1;
  Mat<double> col() { return {xcol.data(), 3, static_cast<int>(bcval.size())}; }
  Mat<double> nrm() { return {dnorm.data(), 3, static_cast<int>(bcval.size())}; }
  Mat<double> nod() { return {xyz.data(), 3, static_cast<int>(xyz.size() / 3)}; }
  Mat<int> tri() { return {nodes.data(), 3, static_cast<int>(bcval.size())}; }
};

// Runs READMODEL on `body`, the part of "input.dat" behind the record of
// alpha and beta (first line: the node heading).
Read read_model(const std::string& body, int nelem, int nnode) {
  const std::string dir = scratch_dir("readmodel");
  write_file(dir + "/input.dat", body);
  std::FILE* f = std::fopen((dir + "/input.dat").c_str(), "r");
  FreeReader dat(f, "input.dat");
  Read r;
  r.xcol.assign(3 * nelem, 0.0);
  r.xyz.assign(3 * nnode, 0.0);
  r.bcval.assign(nelem, 0.0);
  r.dnorm.assign(3 * nelem, 0.0);
  r.ibc.assign(nelem, 0);
  r.nodes.assign(3 * nelem, 0);
  READMODEL(r.col(), r.nod(), Vec<double>{r.bcval.data(), nelem}, Vec<int>{r.ibc.data(), nelem},
            Vec<double>{r.corner.data(), 3}, r.side, r.nrm(), r.tri(), nelem, nnode, dat);
  std::fclose(f);
  std::filesystem::remove_all(dir);
  return r;
}

// Rounding of a few operations on numbers of order 1.
constexpr double tight = 1e-15;

TEST(ReadModel, UnitTriangleBothOrientations) {
  // Counter-clockwise seen from +z gives +z; the reversed order (of the
  // same triangle one higher) gives -z.
  Read r = read_model(
      "nodes\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 1 0 1\n6 0 1 1\nelements\n"
      "1 1 2 3 1 0.5\n"
      "2 4 6 5 2 -1.5\n",
      2, 6);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_NEAR(r.col()(1, i), 1.0 / 3.0, tight);
    EXPECT_NEAR(r.col()(2, i), 1.0 / 3.0, tight);
    EXPECT_EQ(r.col()(3, i), i - 1.0);
    EXPECT_EQ(r.nrm()(1, i), 0.0);
    EXPECT_EQ(r.nrm()(2, i), 0.0);
  }
  EXPECT_EQ(r.nrm()(3, 1), 1.0);
  EXPECT_EQ(r.nrm()(3, 2), -1.0);
  EXPECT_EQ(r.ibc, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.bcval, (std::vector<double>{0.5, -1.5}));
  EXPECT_EQ(r.nodes, (std::vector<int>{1, 2, 3, 4, 6, 5}));
}

TEST(ReadModel, OneElementCubeIsItsCentroid) {
  Read r = read_model("nodes\n1 1 2 3\n2 4 2 3\n3 1 5 6\nelements\n7 1 2 3 1 0\n", 1, 3);
  EXPECT_EQ(r.side, 0.0);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(r.corner[j - 1], r.col()(j, 1));
  EXPECT_EQ(r.corner, (std::array<double, 3>{2.0, 3.0, 4.0}));
}

TEST(ReadModel, CubeAroundTheCollocationPoints) {
  // Two triangles with centroids (0, 0, 0) and (2, 1, 0): extents 2, 1, 0.
  Read r = read_model(
      "nodes\n1 -1 0 0\n2 1 -1 0\n3 0 1 0\n4 1 1 0\n5 3 0 0\n6 2 2 0\nelements\n"
      "1 1 2 3 1 0\n2 4 5 6 1 0\n",
      2, 6);
  EXPECT_NEAR(r.side, 2.1, tight);
  EXPECT_NEAR(r.corner[0], -0.05, tight);
  EXPECT_NEAR(r.corner[1], -0.55, tight);
  EXPECT_NEAR(r.corner[2], -1.05, tight);
}

TEST(ReadModel, NodeTableLayoutsAndNumbering) {
  // One node per line, nodes in descending order, all values on two long
  // lines, and element lines numbered from 101: the same model each time.
  const std::string elements = "elements\n1 1 2 3 1 1.0\n2 1 3 4 1 2.0\n";
  const std::string tables[] = {
      "nodes\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 1\n" + elements,
      "nodes\n4 0 1 1\n3 1 1 0\n2 1 0 0\n1 0 0 0\n" + elements,
      "nodes\n1 0 0 0 2 1 0\n0 3 1 1 0, 4 0 1 1 trailing text\n" + elements,
      "nodes\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 1\nelements\n101 1 2 3 1 1.0\n102 1 3 4 1 2.0\n",
  };
  const std::vector<double> want_xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1};
  for (const auto& body : tables) {
    SCOPED_TRACE(body);
    Read r = read_model(body, 2, 4);
    EXPECT_EQ(r.xyz, want_xyz);
    EXPECT_EQ(r.nodes, (std::vector<int>{1, 2, 3, 1, 3, 4}));
    EXPECT_EQ(r.bcval, (std::vector<double>{1.0, 2.0}));
  }
}

TEST(ReadModel, ThinTrianglesAreRead) {
  // Heights far below any mesher's and still above the refused 1e-10 of the
  // longest edge: the normal is that of the plane z = 0, the centroid exact.
  for (const double h : {1e-4, 1e-9}) {
    SCOPED_TRACE(h);
    std::ostringstream body;
    body.precision(17);
    body << "nodes\n1 0 0 0\n2 2 0 0\n3 1 " << 2 * h << " 0\nelements\n1 1 2 3 1 0\n";
    Read r = read_model(body.str(), 1, 3);
    EXPECT_EQ(r.nrm()(3, 1), 1.0);
    EXPECT_NEAR(r.col()(2, 1), 2 * h / 3, tight * h);
  }
}

TEST(ReadModel, BoxNormalsPointOutOfTheirFaces) {
  // Every face of the box [0,1] x [0,2] x [0,3] is flat, so each normal is
  // exactly the outward axis of the face its centroid lies on, and the cube
  // around the centroids is centred on the box.
  testing::Model m;
  m.mesh = testing::box(1.0, 2.0, 3.0, 2);
  m.ibc.assign(m.mesh.nelem(), 1);
  m.bcval.assign(m.mesh.nelem(), 0.0);
  std::string text = testing::input_dat_text(m);
  for (int skip = 0; skip < 3; ++skip) text.erase(0, text.find('\n') + 1);  // the head
  Read r = read_model(text, m.mesh.nelem(), m.mesh.nnode());
  const double ext[3] = {1.0, 2.0, 3.0};
  for (int i = 1; i <= m.mesh.nelem(); ++i) {
    int on_faces = 0;
    for (int j = 1; j <= 3; ++j) {
      const double c = r.col()(j, i), n = r.nrm()(j, i);
      if (std::fabs(c) < tight) {
        EXPECT_NEAR(n, -1.0, tight);
        ++on_faces;
      } else if (std::fabs(c - ext[j - 1]) < 4 * tight) {
        EXPECT_NEAR(n, 1.0, tight);
        ++on_faces;
      } else {
        EXPECT_NEAR(n, 0.0, tight);
      }
    }
    EXPECT_EQ(on_faces, 1) << "element " << i;
  }
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.corner[j] + r.side / 2, ext[j] / 2, 4 * tight);
}

}  // namespace
}  // namespace tarnwick
