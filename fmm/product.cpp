/*
 * Builds the plan a run keeps for every product. The constructor records each cell's level from
 * the level table. prepare_downward builds everything else on its first call: the quadrature, then
 * for each level the near-field order, the plane-wave sweep and the far pairs. Last, it sizes the
 * two buffers that all levels share.
 */
#include "fmm/product.hpp"

#include <algorithm>
#include <cmath>

#include "common/alloc.hpp"
#include "fmm/farpairs.hpp"
#include "fmm/nearpass.hpp"
#include "fmm/planewave.hpp"
#include "fmm/sweep.hpp"

namespace tarnwick {

ProductPlan::ProductPlan(const ProductInputs& in, std::size_t wave_budget)
    : in_(in), wave_budget_(wave_budget), level_(in.ncell() + 1, 0), children_(in.iparent, in.ncell()) {
  for (int l = 1; l <= in.nlevel; ++l) {
    // Cells outside levels 1..nlevel, such as the root, keep level 0.
    for (int c = in.levcel(l); c < in.levcel(l + 1); ++c) level_[c] = l;
  }
}

ProductPlan::~ProductPlan() = default;

void ProductPlan::prepare_downward() {
  // A built quadrature marks the plan as built, so later calls return at once.
  if (waves_) return;
  waves_ = std::make_unique<PlaneWaves>(in_.nout, in_.p);
  if (in_.nlevel < 1) return;
  rotations_ = std::make_unique<RotationRows>(in_.rotmat, in_.p);
  axis_turn_ = std::make_unique<AxisTurn>(in_.rotmat, in_.p);
  lists_ = std::make_unique<ListIndex>(in_.ilist, in_.levcel, in_.nlevel);
  std::size_t nwave = 0;
  for (int l = 1; l <= in_.nlevel; ++l) {
    near_.push_back(std::make_unique<NearLevel>(build_near_level(l, *this)));
    const double sizel = std::ldexp(in_.rootsize, -l);
    std::vector<std::pair<int, int>> far;
    // The sweep builder leaves in far the pairs it does not shift, and build_far_level takes them
    // from there.
    sweep_.push_back(std::make_unique<SweepLevel>(build_sweep_level(l, sizel, *this, *waves_, wave_budget_, far)));
    nwave = std::max<std::size_t>(nwave, sweep_.back()->nwave());
    far_.push_back(std::make_unique<FarLevel>(build_far_level(far, in_.ccent, sizel, in_.p)));
    if (far_.back()->frame != 1) {
      far_store_cells_ = std::max(far_store_cells_, static_cast<int>(far_.back()->src.size()));
    }
  }
  // Sized once by the level with the most expansions, since each level reuses the same store.
  allocate(wave_store_, static_cast<long long>(nwave) * waves_->nsample, "the plane waves of a level's sweep");
  allocate(far_store_, static_cast<long long>(far_store_cells_) * Expansion::size(in_.p),
           "the moments of the far pairs");
}

}  // namespace tarnwick
