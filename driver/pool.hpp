// The pool stage of the main program: the reuse capacity, the layout of the
// 48 sub-arrays (SETWORK, WALLOC), the memory line, and the pool filled from
// the model, tree and rotation arrays, then handed to SOLVE.
//
// The stage is split in two so that the main program can free its separate
// arrays between the filling and the solve: on a big model they are as large
// as the pool's model and tree part.
//   PoolRun run = fill_pool(source);   // prints the reuse and memory lines
//   ... free the separate arrays ...
//   call_solve(run);
#pragma once

#include <array>
#include <span>
#include <string>

#include "common/alloc.hpp"
#include "common/arrays.hpp"
#include "common/workpool.hpp"
#include "driver/stages.hpp"
#include "solver/solve.hpp"

namespace tarnwick {

// Reals that one unit of ireuse buys for the self blocks and the stored
// coefficients together; also the cap of the coefficient store.
constexpr int reuse_unit = 180000000;

// Capacity nreuse of the coefficient store, in reals: ireuse units less the
// self blocks (lrwork reals), at most reuse_unit.  Writes the store line to
// the console and the log when ireuse is not 0.
int reuse_capacity(int ireuse, int lrwork);

// Hands out the next sub-array of n elements of isize bytes: returns its
// first slot, records it in ia(nia) and moves lwork past it (at least one
// slot, whole slots).  Stops when ia is full afterwards; positions are 32-bit,
// so a sub-array of more than 2^31 - 1 bytes or a pool of more than 2^31 - 1
// slots is refused.  A negative count is taken as zero.
int WALLOC(int maxia, Vec<int> ia, int& lwork, int& nia, int isize, long long n);

// Length of the solver's integer parameter array igpar.
constexpr int ligpar = 100;

// The counts that size the sub-arrays.
struct PoolSizes {
  int nelem, nnode, p, ncell, nlevel, ligpar, lgwork, lrwork, liwork, nfield, nreuse, lenlist;
};

// Element counts of the sub-arrays, indexed by sub-array number (entry 0
// unused); the layout and the filling both read them from here.
using SubArrayCounts = std::array<long long, n_subarrays + 1>;
SubArrayCounts sub_array_counts(const PoolSizes& s);

// Lays out the 48 sub-arrays in the order of sub_arrays (common/workpool.hpp),
// from lwork and nia on (1 and 1 for a whole pool); ia(k) receives the first
// slot of sub-array k.
void SETWORK(int& lwork, int& nia, int maxia, Vec<int> ia, const PoolSizes& s);

// The memory line for a pool of lwork slots (without its trailing empty line).
std::string memory_line(int lwork);

// What the pool takes over from the main program: the run's records as the
// earlier stages left them, each array at least as long as the part that is
// copied, and the two values derived from them.
struct PoolSource {
  const RunInput& in;
  int lgwork;                    // length of the GMRES work array (read_input)
  double rootsize;               // the expansion scale (root_size)
  ModelView model;
  TreeView tree;                 // its lists are not read when the root is the only cell
  std::span<const cplx> rotmat;  // RotTable::size(in.p)
};

// The filled pool and what the call of SOLVE needs besides it.
struct PoolRun {
  Pool work;
  // maxia entries, 1..48 used: the rest is never written, so its pages are
  // never committed however large maxia is.
  ZeroedArray<int> ia;
  int nnode = 0, liwork = 0, lenlist = 0, ncell = 0;
};

// The pool stage up to the call of SOLVE: nreuse and the store line, liwork,
// the layout (maxia stop), the memory line, the allocation (no zeroing), the
// filling and the shared scalars.  The caller releases the separate arrays
// once this returns.
PoolRun fill_pool(const PoolSource& src);

// SOLVE's arguments as pieces of a filled pool.
SolveArgs solve_args(Slot* work, Vec<int> ia, int nnode, int liwork, int lenlist, int ncell);

// Calls SOLVE on the pool.
void call_solve(PoolRun& run);

}  // namespace tarnwick
