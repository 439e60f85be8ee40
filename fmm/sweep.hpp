// The plane-wave sweep of the downward pass: read access to the list records
// with the inverse lookups the sweep needs, the diagonal shift, the sweep
// plan of one level and its two kinds of task.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/arrays.hpp"
#include "fmm/planewave.hpp"
#include "fmm/product.hpp"
#include "tree/lists.hpp"

namespace tarnwick {

// The list records of a product's tree, with the one inverse lookup the
// sweep needs: the finer targets of every source, built once in time linear
// in the total length of the records, so that the sweep never scans a whole
// level per cell.
class ListIndex {
 public:
  ListIndex(Mat<const int> ilist, OffVec<const int> levcel, int nlevel);

  ListRecord record(int c) const { return pool_record(ilist_, c); }
  // Whether cell s stands in c's list 2 under direction k.
  bool in_group(int c, int k, int s) const;
  // The cells F one level below s that name s under the direction opposite
  // to k, in ascending order: the finer targets of source s in direction k.
  std::span<const int> finer(int s, int k) const;

 private:
  Mat<const int> ilist_;
  std::vector<int> fstart_, fcell_;  // CSR over (cell, direction)
};

// The diagonal translation of a plane-wave expansion by the shift vector
// dshift (already turned into the direction's frame) at length scale
// `scale`: every sample (j, i) is multiplied by
//   f(j, i) = exp(-lam dz) exp(i lam (dx cos a_j + dy sin a_j)),
// lam = rlam(i)/scale, a_j = (j 2pi)/nang(i).  shift_factors forms f in the
// packed layout of q; XSHIFT adds xs * f into an accumulator.
void shift_factors(const PlaneWaves& q, double scale, const double* dshift, cplx* f);
void XSHIFT(int nsample, const cplx* xs, const cplx* f, cplx* acc);

// Shift vectors of one level's cells, as keys that shifts between the same
// relative positions share: cells sit on a lattice of a quarter of the
// scale, so a vector within 1e-6 of a lattice point (in units of a quarter
// of the scale) keys as that point; any other as its exact bits.  (Vectors
// that differ only in their last bits change what is formed from them by a
// relative 1e-16.)
using ShiftKey = std::array<long long, 4>;
ShiftKey shift_key(double scale, const double* v);
struct ShiftKeyHash {
  std::size_t operator()(const ShiftKey& k) const;
};

// One shift into a target's accumulator: the converted source expansion (a
// slot of the direction's wave store) and the factor array.
struct Shift {
  int slot;
  int factor;
};

// The plane-wave sweep of level l, worked out once per tree: list 2 of every
// source cell of level l carried into the local expansions of the cells of
// levels l and l+1 through the six directions.  Only what some target
// receives is converted: a source's expansion at the level's scale when it
// has a target on its own level (or a child of a coarser list cell), at half
// the scale when it has finer targets; a cell is converted back only in the
// directions something reached it.
struct SweepLevel {
  double scale = 0;  // the cell edge of level l
  // Conversion task i: source cell src[i]; in direction d (0-based) its
  // expansion at the level's scale goes to slot full[d][i], at half of it to
  // half[d][i] (-1: not needed).
  std::vector<int> src;
  std::vector<int> full[ndirs], half[ndirs];
  int nslot[ndirs] = {};  // slots used in direction d
  // The directions run in groups, one after the other, so that the wave
  // store holds one group's conversions at a time: group g is directions
  // group[g] .. group[g + 1] - 1 (0-based), and direction d's slots start
  // at slot0[d] within its group.
  std::vector<int> group;
  int slot0[ndirs] = {};
  // Target task i: cell tgt[i] (on level l + 1 when finer[i], taking the
  // expansions at half scale); its shifts of direction d are
  // in[d][start[d][i] .. start[d][i + 1]), in the order a pass over the
  // sources in ascending order meets them.
  std::vector<int> tgt;
  std::vector<char> finer;
  std::vector<int> start[ndirs];
  std::vector<Shift> in[ndirs];
  // Shift factors, q.nsample each; shifts within rounding of one lattice
  // point share the factors of the first one met.
  std::vector<cplx> factors;

  int ngroup() const { return static_cast<int>(group.size()) - 1; }
  // Waves the store must hold for the largest group.
  int nwave() const;
};

// Directions run in groups whose conversions fit wave_budget bytes together
// (a direction that alone exceeds it is a group of its own).  The pairs of
// cells of level l too far apart for the plane waves are left out and
// returned in far, as (source, target) in the order met.
SweepLevel build_sweep_level(int l, double sizel, const ProductPlan& plan, const PlaneWaves& q,
                             std::size_t wave_budget, std::vector<std::pair<int, int>>& far);

// The rotation table rearranged for the sweep: for each direction 2..6 and
// degree n, the coefficients that one order m' contributes to the orders
// m = 0..n side by side (real and imaginary parts apart), so that the sums
// over m' of all the orders of a degree run together.
//   forward  rot(n, m)   = sum over m' of rotmat(m', m, n, d) M(n, m')
//   back     local(n, m) += sum over m' of rotmat(m, m', n, d) X(n, m')
// Each sum takes its terms in ascending m' from zero, as one order at a
// time does, so the results are the same bits.
class RotationRows {
 public:
  RotationRows(ConstRotTable rotmat, int p);
  void forward(int idir, ConstExpansion m, Expansion rot) const;
  void back_add(int idir, ConstExpansion x, Expansion local) const;
  // The back turn alone, overwriting out.
  void back(int idir, ConstExpansion x, Expansion out) const;

 private:
  int p_ = 0;
  std::vector<double> fre_, fim_, bre_, bim_;
  std::vector<std::size_t> base_;  // row of m' = -n of (d, n) at base_[(d - 2) * (p + 1) + n]
  static constexpr int stride(int n) { return (n + 1 + 3) / 4 * 4; }
  template <bool add>
  void apply(const double* tre, const double* tim, int idir, ConstExpansion x, Expansion out) const;
};

// Per-thread scratch of the sweep's tasks.
struct SweepScratch {
  ConversionScratch conv;
  std::vector<cplx> rot, acc;
  SweepScratch(const PlaneWaves& q, int p);
};

// Conversion task i in direction group g: the moments of the source turned
// into each direction's frame and converted at the scales some target
// needs, into the wave store.
void convert_source(const SweepLevel& sl, int g, int i, const ProductInputs& in, const PlaneWaves& q,
                    const RotationRows& rot, ConstExpansionSet mpole, cplx* waves, SweepScratch& sc);
// Target task i in direction group g: per direction, the shifts summed into
// an accumulator, which is converted back and added into the cell's local
// expansion.
void serve_target(const SweepLevel& sl, int g, int i, const ProductInputs& in, const PlaneWaves& q,
                  const RotationRows& rot, ExpansionSet local, const cplx* waves, SweepScratch& sc);

}  // namespace tarnwick
