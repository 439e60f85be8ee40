// The whole run: start-up, input, tree, pool, solve, results, times.
#pragma once

namespace tarnwick {

// Runs one analysis in the working directory and ends the process.
[[noreturn]] void MAIN__();

}  // namespace tarnwick
