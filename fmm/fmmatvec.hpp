// The solver's product callback: y = A x on the pieces of the work pool.
#pragma once

#include "common/arrays.hpp"
#include "common/pool.hpp"

namespace tarnwick {

// x and y in tree order (nelem each, different arrays).  Runs UPWARD then
// DOWNWARD with storing on; every piece is found through ia on every call.
void FMMATVEC(Vec<double> x, Vec<double> y, Slot* work, Vec<int> ia);

}  // namespace tarnwick
