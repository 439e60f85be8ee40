// The direct part of the downward pass on one level: every cell's near-field
// calls (list 1, and the pairs of lists 3 and 4 that the cost rule sends to
// the closed forms) and the M2L translations of the other list-3/4 pairs.
#pragma once

#include <vector>

#include "common/arrays.hpp"
#include "fmm/product.hpp"

namespace tarnwick {

struct M2LScratch;

// One near-field call of a cell: list-1 calls use the product's store
// capacity and flag, list-3/4 calls compute without storing.
struct NearCall {
  int src;
  bool list1;
};

// The calls of one level, worked out once per tree.
struct NearLevel {
  // Cells with calls (every cell on level 1, whose task also zeroes y over
  // its stretch), ascending; the calls of cell[i] are call[cstart[i] ..
  // cstart[i + 1]) in the order of the product: list 1, list 3, list 4.
  std::vector<int> cell;
  std::vector<int> cstart;
  std::vector<NearCall> call;
  // Cells that receive M2L translations from this level's cells; receiver
  // i takes the moments of m2l_src[mstart[i] .. mstart[i + 1]) in the order
  // a pass over the level meets the pairs.
  std::vector<int> receiver;
  std::vector<int> mstart;
  std::vector<int> m2l_src;
  // Tasks in the order they are handed out: the dearest near cells first.
  std::vector<int> near_order;
};

NearLevel build_near_level(int l, const ProductPlan& plan);

// Where one cell's calls start in a given product: its positions in the
// coefficient store and its self block and interchange entries.
struct CellStart {
  int ipos, ncoef, blk, piv;
};

// The positions of one product's calls, from a serial pass over the
// counters in the order of the calls (without running one), with the leaf
// table checked against the cells whose self pair is met; a mismatch stops
// the run.
//   cell[l - 1][i]  where the calls of near(l).cell[i] start;
//   kept[l - 1][k]  for list-3/4 call k of level l in a product that stores
//                   (istore 1): its first position in coef, behind what the
//                   list-1 pairs take, while the capacity lasts; 0 when the
//                   call computes.  The first product (ieval 1) stores these
//                   coefficients there and later ones read them back, which
//                   gives the same sums as computing them afresh.
struct NearStarts {
  std::vector<std::vector<CellStart>> cell;
  std::vector<std::vector<int>> kept;
};
NearStarts near_starts(const ProductPlan& plan, const ProductStores& st);

// The calls of cell task i of level l, into y over the cell's stretch (which
// it zeroes first on level 1).
void near_task(const ProductPlan& plan, int l, int i, const NearStarts& starts, Vec<const double> x, Vec<double> y,
               const ProductStores& st);

// The M2L translations into receiver i of level l's list.
void m2l_task(const ProductPlan& plan, int l, int i, ConstExpansionSet mpole, ExpansionSet local, M2LScratch& sc);

}  // namespace tarnwick
