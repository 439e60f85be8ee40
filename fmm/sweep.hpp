// Pieces of the downward pass shared between its level loop and the
// plane-wave sweep: read access to the list records, the inverse lookups the
// sweep needs, the shared centre record and the diagonal shift.
#pragma once

#include <vector>

#include "common/arrays.hpp"

namespace tarnwick {

// Read access to the list records and the tree lookups that the pass needs.
// The inverse lookups are built once per product in time linear in the total
// length of the records, so that the sweep never scans a whole level per cell.
class ListIndex {
 public:
  ListIndex(Mat<int> ilist, OffVec<int> levcel, Vec<int> iparent, int nlevel);

  int ncell() const { return ncell_; }
  int level(int c) const { return level_[c]; }
  int c1(int c) const { return rec(c)[0]; }
  int c2(int c) const { return rec(c)[1]; }
  int c3(int c) const { return rec(c)[2]; }
  int c4(int c) const { return rec(c)[3]; }
  const int* list1(int c) const { return rec(c) + 4; }
  const int* list3(int c) const { return rec(c) + 10 + c1(c) + c2(c); }
  const int* list4(int c) const { return rec(c) + 10 + c1(c) + c2(c) + c3(c); }
  // Direction k (1..6) of c's list 2: its count and its first entry.
  int dircount(int c, int k) const { return rec(c)[4 + c1(c) + k - 1]; }
  const int* dirgroup(int c, int k) const;
  // Whether cell s stands in c's list 2 under direction k.
  bool in_group(int c, int k, int s) const;

  // Children of c: the cells firstchild(c) .. firstchild(c) + nchild(c) - 1.
  int firstchild(int c) const { return firstchild_[c]; }
  int nchild(int c) const { return nchild_[c]; }

  // The cells F one level below s that name s under the direction opposite
  // to k, in ascending order: the finer targets of source s in direction k.
  const int* finer(int s, int k, int& count) const;

 private:
  const int* rec(int c) const { return ilist_.p + std::ptrdiff_t(c - first_) * ilist_.ld; }

  Mat<int> ilist_;
  int first_ = 2;  // first cell with a record, levcel(1)
  int ncell_ = 1;
  std::vector<int> level_, firstchild_, nchild_;
  std::vector<int> fstart_, fcell_;  // CSR over (cell, direction)
};

// Opposite direction: 1-2, 3-4, 5-6.
constexpr int opposite(int k) { return (k & 1) ? k + 1 : k - 1; }

// The diagonal translation of a plane-wave expansion by the shift vector
// dshift (already turned into the direction's frame) at length scale
// `scale`: every sample (j, i) is multiplied by
//   f(j, i) = exp(-lam dz) exp(i lam (dx cos a_j + dy sin a_j)),
// lam = rlam(i)/scale, a_j = (j 2pi)/nang(i).  shift_factors forms f,
// XSHIFT adds xsrc * f into the accumulator.  Rows behind nang(i) are not
// touched.
void shift_factors(double scale, const double* dshift, Vec<double> rlam, Vec<int> nang, int nout, Mat<cplx> f);
void XSHIFT(Mat<cplx> xsrc, Mat<cplx> acc, Mat<cplx> f, Vec<int> nang, int nout);

// The plane-wave sweep of level l: list 2 of every source cell of level l
// carried into the local expansions of the cells of levels l and l+1 through
// the six directions.
struct SweepData {
  Vec<double> rlam, wlam;
  Vec<int> nang;
  int nout = 0, nthmax = 0, p = 0, nlevel = 0, maxl = 0;
  ExpansionSet mpole, local;
  RotTable rotmat;
  Mat<double> ccent;
  OffVec<int> levcel;
  Vec<int> iparent, nelcel;
  const ListIndex* lists = nullptr;
};
void sweep_level(int l, double sizel, const SweepData& d);

}  // namespace tarnwick
