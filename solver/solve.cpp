#include "solver/solve.hpp"

namespace tarnwick {

void SOLVE(const SolveArgs& a) {
  // The solution stage is not built yet: the run goes on to its time line.
  (void)a;
}

}  // namespace tarnwick
