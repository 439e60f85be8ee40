#include "driver/mainprog.hpp"

#include <omp.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/alloc.hpp"
#include "common/arrays.hpp"
#include "common/freeread.hpp"
#include "common/runio.hpp"
#include "driver/pool.hpp"
#include "driver/rotation.hpp"
#include "driver/stages.hpp"

namespace tarnwick {

void MAIN__() {
  set_float_mode();
  // Start the OpenMP run time now, so that its start-up is not charged to the
  // first parallel loop.  C stdio locks each stream itself, so output needs no
  // further thread-safe mode.
  (void)omp_get_max_threads();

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

  auto tree = std::make_unique<TreeArrays>();
  build_tree(in, model, *tree);
  warn_far_reach(in, model, *tree);
  const double rootsize = root_size(view(*tree));

  std::vector<cplx> rotmat;
  allocate(rotmat, RotTable::size(in.p), "rotmat");
  build_rotation_tables(RotTable{rotmat.data(), in.p});

  PoolRun run = pack_pool(in, lgwork, rootsize, view(model), view(*tree), rotmat);
  model = ModelArrays{};
  tree.reset();
  std::vector<cplx>().swap(rotmat);
  call_solve(run);

  put_times(t0, w0);
  close_run_files();
  run = PoolRun{};
  std::exit(0);
}

}  // namespace tarnwick
