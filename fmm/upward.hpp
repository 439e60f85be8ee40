// The upward pass of one operator product: multipole moments of every leaf
// from the values its elements carry, translated child to parent up to
// level 1.
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

class ProductPlan;

// Zeroes mpole and local of the cells 1..ncell (ncell = levcel(nlevel+1)-1),
// then, level by level from nlevel up to 1 and cell by cell, adds each leaf's
// moments and translates every cell of level 2 or deeper into its parent.
//   x      values in tree order: x(pos) belongs to element ielem(pos); the
//          normal derivative of a potential-given (type 1) element, the
//          potential of a flux-given (type 2) element
//   xyz    3 x nnode node coordinates; nodes 3 x nelem node numbers
//   dnorm  3 x nelem unit normals; ibc the types
//   ccent  3 x ncell cell centres, about which the moments are taken
// The moments carry the kernel's 1/(4 pi): a single layer of density -x on
// type-1 elements and a double layer of density x on type-2 elements.  An
// element of any other type gets one console line and contributes nothing.
// A cell is a leaf when nelcel <= maxl or it lies on level nlevel.
void UPWARD(Vec<const double> x, Mat<const double> xyz, Mat<const int> nodes, Mat<const double> dnorm,
            Vec<const int> ibc, ExpansionSet mpole, ExpansionSet local, Vec<const int> ielem, OffVec<const int> levcel,
            Vec<const int> ifirst, Vec<const int> nelcel, Vec<const int> iparent, int p, int nlevel, int maxl,
            Mat<const double> ccent);

// UPWARD's work on a plan that a run builds once and keeps for every product.
void upward_pass(const ProductPlan& plan, Vec<const double> x, ExpansionSet mpole, ExpansionSet local);

}  // namespace tarnwick
