// Small closed triangle meshes built in code, and writers of the two input
// files, shared by the tests.  Node numbers are 1-based as in the files;
// every mesh is oriented with outward (counter-clockwise seen from outside)
// normals unless flipped.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct Mesh {
  std::vector<std::array<double, 3>> xyz;  // node k at xyz[k-1]
  std::vector<std::array<int, 3>> tri;     // element i at tri[i-1], 1-based node numbers
  int nnode() const { return static_cast<int>(xyz.size()); }
  int nelem() const { return static_cast<int>(tri.size()); }
};

// Icosahedron refined `level` times (20 * 4^level triangles), projected onto
// the sphere of the given radius and centre.
Mesh icosphere(int level, double radius = 1.0, std::array<double, 3> centre = {0, 0, 0});
// The box [0,lx] x [0,ly] x [0,lz] with n cells per unit length on each face
// (at least one per edge), each square cut into two triangles.
Mesh box(double lx, double ly, double lz, int per_unit);
// A regular tetrahedron with edge about 1.
Mesh tetrahedron();

// Scales coordinates axis by axis (a sphere becomes an ellipsoid).
void scale(Mesh& m, double ax, double ay, double az);
void translate(Mesh& m, double dx, double dy, double dz);
// Reverses every triangle's node order (inward normals).
void flip(Mesh& m);
// Every triangle on nodes of its own, as an STL file gives them, elements in
// the same order; the node numbers run against the original order, so that
// the lowest number at a place is not the first one met.
Mesh unmerged(const Mesh& m);
// Covers element i (A, B, C) by three elements, as mesh generators do at a
// T-junction: (A, M, C) in its place, then (M, B, C) and the sliver (A, B, M)
// after the last element, with M the midpoint of AB moved towards C by
// h |AB| in the element's plane.
void insert_sliver(Mesh& m, int i, double h);

// Collocation point (centroid) and unit right-hand normal of element i (1-based).
std::array<double, 3> centroid(const Mesh& m, int i);
std::array<double, 3> normal(const Mesh& m, int i);
double area(const Mesh& m, int i);

struct Model {
  std::string title = "test model";
  Mesh mesh;
  std::vector<int> ibc;       // per element: 1 potential given, 2 flux given
  std::vector<double> bcval;  // per element: the given value
  double alpha = 1.0;
  double beta = 0.0;
  int nfield = 0;
};

struct Params {
  int maxl = 20, maxlev = 10, p = 10, nout = 17;
  double tol = 1e-8;
  int maxia = 100, maxcell = 100000, maxleaf = 100000, mkryl = 30, ireuse = 1;
};

// Text of "input.dat" and "input.fmm" as the program reads them.
std::string input_dat_text(const Model& model);
std::string input_fmm_text(const Params& params);
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// n values drawn uniformly from [-1, 1], the same for the same seed.
std::vector<double> random_vector(int n, unsigned seed);

// A fresh empty directory under the system's temporary folder.
std::string scratch_dir(const std::string& tag);

}  // namespace tarnwick::testing
