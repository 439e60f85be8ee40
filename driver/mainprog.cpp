#include "driver/mainprog.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "common/alloc.hpp"
#include "common/arrays.hpp"
#include "common/freeread.hpp"
#include "common/runio.hpp"
#include "driver/pool.hpp"
#include "driver/rotation.hpp"
#include "driver/shells.hpp"
#include "driver/stages.hpp"

namespace tarnwick {

void MAIN__() {
  set_float_mode();
  // Start the threads now, so that their start-up is not charged to the first
  // parallel loop and a failure to start them is named.  C stdio locks each
  // stream itself, so output needs no further thread-safe mode.
  start_threads();

  const double t0 = cpu_seconds();
  const auto w0 = std::chrono::steady_clock::now();

  open_run_files();
  FreeReader fmm(run_files().fmm, "input.fmm");
  FreeReader dat(run_files().dat, "input.dat");
  put_banner();

  RunInput in;
  const int lgwork = read_input(fmm, dat, in);

  ModelArrays model;
  read_model(in, dat, model);
  warn_mesh_faults(in, model);
  warn_not_unique(in, model);

  auto tree = std::make_unique<TreeArrays>();
  build_tree(in, model, *tree);
  warn_deep_leaves(in, model, *tree);
  warn_far_reach(in, model, *tree);
  const double rootsize = root_size(view(*tree));

  std::vector<cplx> rotmat;
  allocate(rotmat, RotTable::size(in.p), "rotmat");
  build_rotation_tables(RotTable{rotmat.data(), in.p});

  PoolRun run = fill_pool(
      {.in = in, .lgwork = lgwork, .rootsize = rootsize, .model = view(model), .tree = view(*tree), .rotmat = rotmat});
  model = ModelArrays{};
  tree.reset();
  std::vector<cplx>().swap(rotmat);
  call_solve(run);

  put_times(t0, w0);
  finish_run_files();
  run = PoolRun{};
  leave_run(0);
}

}  // namespace tarnwick
