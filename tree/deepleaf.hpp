// Leaves that the depth limit left larger than maxl.  A cell on level maxlev
// is a leaf whatever it holds, so a model that needs more levels than maxlev
// allows (or whose root an element far from the rest has widened, so that
// the levels run out before they reach the size of the elements) gets leaves
// of many elements: every product integrates all their pairs directly, at n^2
// cost each, and their self blocks may outgrow the store.  A lower maxl
// cannot split them.
#pragma once

#include <string>

#include "common/arrays.hpp"

namespace tarnwick {

// Why the leaf of n elements at tree positions first .. first + n - 1 sits on
// the deepest level with more than maxl elements, for a message: the span of
// its elements' centroids against the root cell's edge, and the element
// farthest from them (by its place in the file), or that the centroids
// coincide, which no level separates.  Reads the centroids xcol(3, nelem)
// and the tree order ielem.
std::string deep_leaf_text(Mat<const double> xcol, int nelem, Vec<const int> ielem, int first, int n,
                           double root_edge, int maxlev, int maxl);

}  // namespace tarnwick
