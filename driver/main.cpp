#include <cstdlib>

#include <unistd.h>

#include "driver/mainprog.hpp"

namespace {

// Threads that wait by spinning hold on to their cores: beside other busy
// processes (or in the program's own serial stretches, when the machine has
// no core to spare) they take the time the working threads need, and a run
// becomes many times slower than its fair share.  The thread run time reads
// its waiting behaviour from the environment before main starts, so a run
// that does not set it starts itself again with waits that sleep.  A
// setting of the user's own is kept as it is.
void sleep_while_waiting(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // No new start (no /proc): the run goes on with the run time's defaults.
  unsetenv("OMP_WAIT_POLICY");
}

}  // namespace

int main(int, char** argv) {
  sleep_while_waiting(argv);
  tarnwick::MAIN__();
}
