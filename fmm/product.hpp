// One fast multipole product y = A x, organised for speed: the read-only
// inputs of a product as one record, and the plan that a run builds once
// from them and keeps for every product: the children of every cell, the
// list lookups, the order of the near-field calls, the M2L translations of
// lists 3 and 4, the plane-wave sweep of every level (which conversions and
// shifts some target needs, and the shift factors), the pairs of a level too
// far apart for the plane waves with their rotated translations, and
// buffers.
//
// Each pass runs in one parallel region in a few phases of independent
// tasks (whole cells, whole conversions), with a barrier between phases
// only where one phase reads what another writes.  Every sum is formed in
// the order a single thread forms it, so the product does not depend on the
// number of threads or on how the tasks fall to them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/arrays.hpp"
#include "tree/cells.hpp"

namespace tarnwick {

class ListIndex;
class RotationRows;
class AxisTurn;
struct PlaneWaves;
struct NearLevel;
struct SweepLevel;
struct FarLevel;

// What a product reads and never writes: the model, the tree, the lists and
// the rotation table (ibc is read only, though the right-hand side exchanges
// the types between products).
struct ProductInputs {
  Mat<const double> xyz{};    // 3 x nnode node coordinates
  Mat<const int> nodes{};     // 3 x nelem node numbers
  Mat<const double> dnorm{};  // 3 x nelem unit normals
  Mat<const double> xcol{};   // 3 x nelem collocation points
  Vec<const int> ibc{};       // types
  Vec<const int> ielem{};     // tree order
  OffVec<const int> levcel{};  // first cell of each level, 0..nlevel+1
  Vec<const int> ifirst{}, nelcel{}, iparent{};
  Mat<const double> ccent{};  // 3 x ncell centres
  Mat<const int> ilist{};     // list records, lenlist words each, record j for cell j + 1
  ConstRotTable rotmat{};
  double rootsize = 0, alpha = 0, beta = 0;
  int p = 0, nout = 0, nlevel = 0, maxl = 0;

  int ncell() const { return nlevel >= 1 ? levcel(nlevel + 1) - 1 : 1; }
  bool leaf(int c, int level) const { return is_leaf(nelcel(c), maxl, level, nlevel); }
};

// The stores and flags one product reads and writes besides y and the
// expansions (see NEWDIRECT).
struct ProductStores {
  Vec<double> rwork;  // self blocks
  Vec<int> iwork;     // leaf table; word liwork the first-evaluation flag
  Vec<double> coef;   // coefficient store of nreuse reals
  int nreuse = 0, liwork = 0, istore = 0;
};

class ProductPlan {
 public:
  // The plane waves that one group of directions converts on one level are
  // held at once, so that every target takes all its shifts of a direction
  // in one task.  On large models all six directions would need hundreds of
  // megabytes; beyond this many bytes they run in groups, at the cost of two
  // more barriers per further group.
  static constexpr std::size_t default_wave_budget = std::size_t(128) << 20;

  explicit ProductPlan(const ProductInputs& in, std::size_t wave_budget = default_wave_budget);
  ~ProductPlan();
  ProductPlan(const ProductPlan&) = delete;
  ProductPlan& operator=(const ProductPlan&) = delete;

  const ProductInputs& in() const { return in_; }
  // Level of cell c (0 for the root).
  int level(int c) const { return level_[c]; }
  const Children& children() const { return children_; }

  // The parts only the downward pass needs, built on its first call (the
  // quadrature there, so that a wrong nout stops the run where it always has).
  void prepare_downward();
  const PlaneWaves& waves() const { return *waves_; }
  const ListIndex& lists() const { return *lists_; }
  const NearLevel& near(int l) const { return *near_[l - 1]; }
  const SweepLevel& sweep(int l) const { return *sweep_[l - 1]; }
  const FarLevel& far(int l) const { return *far_[l - 1]; }
  const RotationRows& rotations() const { return *rotations_; }
  const AxisTurn& axis_turn() const { return *axis_turn_; }
  // The plane-wave expansions one level's sweep converts, reused level to level.
  cplx* wave_store() { return wave_store_.data(); }
  // The far pairs' source moments turned into their level's frame, one
  // expansion per source, reused level to level.
  ExpansionSet far_store() { return {far_store_.data(), in_.p, far_store_cells_}; }

 private:
  ProductInputs in_;
  std::size_t wave_budget_;
  std::vector<int> level_;
  Children children_;
  std::unique_ptr<PlaneWaves> waves_;
  std::unique_ptr<ListIndex> lists_;
  std::vector<std::unique_ptr<NearLevel>> near_;
  std::vector<std::unique_ptr<SweepLevel>> sweep_;
  std::vector<std::unique_ptr<FarLevel>> far_;
  std::unique_ptr<RotationRows> rotations_;
  std::unique_ptr<AxisTurn> axis_turn_;
  std::vector<cplx> wave_store_;
  std::vector<cplx> far_store_;
  int far_store_cells_ = 0;
};

}  // namespace tarnwick
