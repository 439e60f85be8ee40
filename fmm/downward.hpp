// The second half of one product y = A x: near field, lists 3 and 4, the
// plane-wave sweep of every level, the local-to-local translation and the
// evaluation of the local expansions at the collocation points.
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

class ProductPlan;
struct ProductStores;

// Reads x (tree order), the moments in mpole (formed by UPWARD, which has also
// zeroed local), the model, the tree and the list records; overwrites y (tree
// order) and local, writes the first-evaluation flag iwork(liwork) = 2^istore
// at the end, and through the near field the stores rwork and coef.
// ilist holds one record of lenlist words per cell of levels 1..nlevel, the
// record of cell c in column c - levcel(1) + 1.
void DOWNWARD(Vec<const double> x, Mat<const double> xyz, Mat<const int> nodes, Mat<const double> dnorm,
              Vec<const int> ibc, ConstExpansionSet mpole, ExpansionSet local, double rootsize, Vec<const int> ielem,
              OffVec<const int> levcel, Vec<const int> ifirst, Vec<const int> nelcel, Vec<const int> iparent, int p,
              int nout, int nlevel, int maxl, Mat<const double> xcol, double alpha, double beta, Vec<double> y,
              Vec<double> rwork, Vec<int> iwork, Vec<double> coef, int nreuse, int liwork, Mat<const int> ilist,
              int lenlist, int istore, ConstRotTable rotmat, Mat<const double> ccent);

// DOWNWARD's work on a plan that a run builds once and keeps for every
// product; the stores and the evaluation stage come in st.
void downward_pass(ProductPlan& plan, Vec<const double> x, ConstExpansionSet mpole, ExpansionSet local,
                   Vec<double> y, const ProductStores& st);

}  // namespace tarnwick
