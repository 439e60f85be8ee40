// The solution driver: right-hand side, restarted GMRES with the leaf-block
// preconditioner, and the result files.
#pragma once

#include "common/arrays.hpp"
#include "common/workpool.hpp"

namespace tarnwick {

struct ProductInputs;

// Everything SOLVE works on, each a piece of the work pool (sub-array number
// in brackets) except work, ia and the three counts of the main program.
// Scalars are references to their one-slot sub-arrays, so they read the pool.
struct SolveArgs {
  Slot* work;              // the whole pool, for the product and preconditioner callbacks
  Vec<int> ia;             // the pool's position table
  int nnode;               // main program's own counts
  int liwork;              // position of the first-evaluation flag in iwork: its last word
  int lenlist;
  const int& nelem;        // [1]
  const double& alpha;     // [12]
  const double& beta;      // [13]
  Mat<double> xcol;        // [2]  3 x nelem
  Mat<double> xyz;         // [3]  3 x nnode
  Mat<int> nodes;          // [4]  3 x nelem
  Mat<double> dnorm;       // [5]  3 x nelem
  Vec<double> bcval;       // [6]  nelem
  Vec<int> ibc;            // [7]  nelem
  ExpansionSet mpole;      // [8]  per cell
  ExpansionSet local;      // [9]  per cell
  const double& rootsize;  // [10]
  Vec<double> corner;      // [11] 3, unused
  Vec<int> ielem;          // [14] nelem
  Vec<int> icres;          // [15] ncell, unused
  OffVec<int> levcel;      // [16] levels 0..nlevel+1
  Vec<int> ifirst;         // [17] ncell
  Vec<int> nelcel;         // [18] ncell
  Vec<int> iparent;        // [19] ncell
  Mat<int> ilist;          // [20] lenlist x ncell, record j for cell j+1
  const int& nlevel;       // [21]
  const int& maxl;         // [22]
  const int& p;            // [23]
  const int& nout;         // [24]
  const double& tol;       // [25]
  const int& mkryl;        // [26]
  Vec<double> b;           // [27] nelem
  Vec<double> xsol;        // [28] nelem
  Vec<double> bscale;      // [31] nelem, to GMRES, which does not read it
  Vec<double> xscale;      // [32] nelem, to GMRES, which does not read it
  Vec<int> igpar;          // [35] ligpar
  Vec<double> gwork;       // [36] lgwork
  const int& ligpar;       // [33] unused
  const int& lgwork;       // [34]
  Vec<double> rwork;       // [39] lrwork
  Vec<int> iwork;          // [40] liwork
  RotTable rotmat;         // [43]
  Mat<double> ccent;       // [44] 3 x ncell
  OffMat<double> csize;    // [45] 3 x levels 0..nlevel, unused
};

// Solves the boundary equations of the model held in the pool and writes
// "output.dat" (through the run's open unit) and "output.plt" (opened and
// closed here), with its lines on the console and in "output.log".
// On return b(e) is the potential and bcval(e) the normal derivative of
// element e (element order), xsol the solution in tree order, and ibc as it
// came in.  The self blocks in rwork are spent: when rwork holds 3 nnode
// reals, its front holds the node counts and averages of "output.plt".
// The first-evaluation flag iwork(liwork) is armed here; the solver's
// outcome is only reported, never a reason to write nothing.  Arithmetic
// that overflowed is: a right-hand side, a residual or a solution that is
// not a finite number stops the run (status 1) with the reason on standard
// error and at the end of "output.log", and no result file is written.
void SOLVE(const SolveArgs& a);

// The read-only inputs of every product of a solve, as views of its
// arguments: the same pieces the product callback would find in the pool.
ProductInputs product_inputs(const SolveArgs& a);

}  // namespace tarnwick
