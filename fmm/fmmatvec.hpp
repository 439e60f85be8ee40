// The solver's product callback: y = A x on the pieces of the work pool.
#pragma once

#include "common/arrays.hpp"
#include "common/workpool.hpp"

namespace tarnwick {

class ProductPlan;
struct ProductInputs;

// x and y in tree order (nelem each, different arrays).  Runs UPWARD then
// DOWNWARD with storing on; every piece is found through ia on every call.
// Without a plan, one is made for the call from pool_product_inputs; a solve
// makes one for the run from the pieces it was handed and gives it to every
// product.
void FMMATVEC(Vec<const double> x, Vec<double> y, Slot* work, Vec<const int> ia);
void FMMATVEC(Vec<const double> x, Vec<double> y, Slot* work, Vec<const int> ia, ProductPlan& plan);

// The read-only inputs of a product, as views of the pool's pieces.  The pool
// keeps no node count: the extent of xyz is what its slots hold.
ProductInputs pool_product_inputs(Slot* work, Vec<const int> ia);

}  // namespace tarnwick
