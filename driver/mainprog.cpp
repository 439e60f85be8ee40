#include "driver/mainprog.hpp"

#include <cstdlib>

#include "common/runio.hpp"

namespace tarnwick {

void MAIN__() {
  open_run_files();
  close_run_files();
  std::exit(0);
}

}  // namespace tarnwick
