// How far elements reach out of their leaf cells.  Elements go to cells by
// their centroids, so a triangle can stick out of its leaf by up to two
// thirds of its own extent.  The expansions of a leaf assume its sources in
// its box: an element that reaches far out of it leaves an error in the fast
// product that no expansion order or plane-wave quadrature removes.
#pragma once

#include "common/arrays.hpp"
#include "tree/leaftable.hpp"

namespace tarnwick {

// How far, as a fraction of its leaf's edge, an element may reach out of its
// leaf before the error floor it causes exceeds what 17 plane-wave nodes
// give (about 1e-5 relative in a product).  Measured against the dense
// product of the same coefficients (bench/reach_floor_tool sweep): at a reach
// of 0.48 the floor stayed at or below 7.5e-6; from 0.50 on it exceeded 1e-5
// for the hypersingular equation, from 0.55 for the conventional one, and
// rose with the expansion order beyond 0.6.
constexpr double k_reach_limit = 0.5;

// The number of elements that have a node further out of their leaf's box,
// on some axis, than k_reach_limit times the leaf's edge on that axis.  Reads
// the head of the leaf table, the tree arrays and the nodes.  A tree of one
// level serves every pair of elements directly, with no expansions, so none
// counts there.
int count_far_reaching(Mat<const double> xyz, Mat<const int> nodes, Vec<const int> ielem,
                       OffVec<const int> levcel, Vec<const int> ifirst, Vec<const int> nelcel,
                       Mat<const double> ccent, OffMat<const double> csize, ConstLeafTable leaves, int nlevel);

}  // namespace tarnwick
