// The stages of the main program, callable one by one: MAIN__ runs them in
// order, and a harness can run the reading and tree stages in-process on
// input it makes itself.  Each stage writes its console and log lines and
// ends the run through stop/file_error/alloc_error, as MAIN__ does.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "common/alloc.hpp"
#include "common/arrays.hpp"
#include "common/freeread.hpp"
#include "tree/lists.hpp"

namespace tarnwick {

// The two records of "input.fmm" and the head of "input.dat".
struct RunInput {
  // "input.fmm", record 1
  int maxl = 0, maxlev = 0, p = 0, nout = 0;
  double tol = 0;
  // "input.fmm", record 2
  int maxia = 0, maxcell = 0, maxleaf = 0, mkryl = 0, ireuse = 0;
  // head of "input.dat"
  std::string title;
  int nelem = 0, nnode = 0, nfield = 0;
  double alpha = 0, beta = 0;
};

// The model arrays, held in their own storage until the pool stage packs
// them.  Their extents come from counts the file has not yet shown to be
// true, so their pages are committed only as the reader writes them.
struct ModelArrays {
  ZeroedArray<double> xcol, xyz, bcval, corner, dnorm;
  ZeroedArray<int> ibc, nodes;
  double side = 0;
};

// The tree arrays, at the extents the input limits allow, until the pool
// stage packs them.  The limits are ceilings, not counts: only the cells and
// levels the build makes are ever written.
struct TreeArrays {
  ZeroedArray<int> ielem, iwork, levcel, nelcel, ifirst, iparent;
  ZeroedArray<double> ccent, csize;
  ListStore ilist;
  int nlevel = 0, lrwork = 0, nleaf = 0, ncell = 0, lenlist = 0;
};

// Read-only views of the model and tree arrays, as the pool stage packs
// them; the main program's own arrays give them, and so can a harness that
// builds its arrays some other way.
struct ModelView {
  std::span<const double> xcol, xyz, bcval, corner, dnorm;
  std::span<const int> ibc, nodes;
};
struct TreeView {
  std::span<const int> ielem, iwork, levcel, nelcel, ifirst, iparent;
  std::span<const double> ccent, csize;
  const ListStore* ilist = nullptr;
  int nlevel = 0, lrwork = 0, nleaf = 0, ncell = 0, lenlist = 0;
};
ModelView view(const ModelArrays& m);
TreeView view(const TreeArrays& t);

// Flush-to-zero and denormals-are-zero for the calling thread.
void set_float_mode();
// User plus system time of the process, in seconds.
double cpu_seconds();

// The banner and its empty line, to the console and the log.
void put_banner();

// Reads both records of "input.fmm" and the head of "input.dat", stops on a
// bad nout or on alpha = beta = 0, refuses the limits and counts the later
// stages cannot work with, and echoes the summary.  Returns lgwork, the
// length of the GMRES work array.
int read_input(FreeReader& fmm, FreeReader& dat, RunInput& in);

// Allocates the model arrays and has the model read from `dat`, which stands
// right behind the record of alpha and beta.
void read_model(const RunInput& in, FreeReader& dat, ModelArrays& m);

// One line on standard error for each of two faults of the mesh that the
// reader accepts: edges of one element only while alpha is not 0 (an open
// surface under the conventional equation, which needs a closed one), and
// neighbours that run through their common edge in the same direction
// (normals that disagree).  The console and the files are not touched.
void warn_mesh_faults(const RunInput& in, const ModelArrays& m);

// Allocates the tree arrays and builds the tree, printing its statistics.
void build_tree(const RunInput& in, ModelArrays& m, TreeArrays& t);

// One line on standard error when leaves on the deepest level hold more than
// maxl elements (the largest named, with the likely causes: maxlev too low
// for the model, or an element far from the rest); nothing otherwise.  The
// console and the files are not touched.
void warn_deep_leaves(const RunInput& in, const ModelArrays& m, const TreeArrays& t);

// One line on standard error when elements reach so far out of their leaf
// cells that the products keep an error no p or nout removes; nothing
// otherwise.  The console and the files are not touched.
void warn_far_reach(const RunInput& in, const ModelArrays& m, const TreeArrays& t);

// The expansion scale: twice the edge of a level-1 cell.
double root_size(const TreeView& t);

// The closing empty line and the time line, measured from t0 and w0.
void put_times(double t0, std::chrono::steady_clock::time_point w0);

}  // namespace tarnwick
