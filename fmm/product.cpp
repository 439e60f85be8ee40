#include "fmm/product.hpp"

#include <algorithm>
#include <cmath>

#include "fmm/nearpass.hpp"
#include "fmm/planewave.hpp"
#include "fmm/sweep.hpp"

namespace tarnwick {

ProductPlan::ProductPlan(const ProductInputs& in) : in_(in) {
  const int ncell = std::max(in.nlevel >= 0 ? in.ncell() : 1, 1);
  level_.assign(ncell + 2, 0);
  firstchild_.assign(ncell + 2, 0);
  nchild_.assign(ncell + 2, 0);
  for (int l = 1; l <= in.nlevel; ++l) {
    for (int c = in.levcel(l); c < in.levcel(l + 1); ++c) {
      level_[c] = l;
      const int parent = in.iparent(c);
      // Children of one parent are numbered consecutively.
      if (nchild_[parent] == 0) firstchild_[parent] = c;
      ++nchild_[parent];
    }
  }
}

ProductPlan::~ProductPlan() = default;

void ProductPlan::prepare_downward() {
  if (waves_) return;
  waves_ = std::make_unique<PlaneWaves>(in_.nout, in_.p);
  if (in_.nlevel < 1) return;
  rotations_ = std::make_unique<RotationRows>(in_.rotmat, in_.p);
  lists_ = std::make_unique<ListIndex>(in_.ilist, in_.levcel, in_.iparent, in_.nlevel);
  std::size_t nwave = 0;
  for (int l = 1; l <= in_.nlevel; ++l) {
    near_.push_back(std::make_unique<NearLevel>(build_near_level(l, in_, *lists_)));
    sweep_.push_back(std::make_unique<SweepLevel>(
        build_sweep_level(l, std::ldexp(in_.rootsize, -l), in_, *lists_, *waves_)));
    nwave = std::max<std::size_t>(nwave, sweep_.back()->nwave());
  }
  wave_store_.resize(nwave * waves_->nsample);
}

}  // namespace tarnwick
