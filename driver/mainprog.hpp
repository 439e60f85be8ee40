// The whole run: start-up, input, tree, pool, solve, results, times.
#pragma once

namespace tarnwick {

// Runs one analysis in the working directory: reads "input.fmm" and
// "input.dat", writes "output.log" and "output.dat" (and, through the solve,
// "output.plt"), and ends the process: status 0 at the normal end, 1 after a
// refusal of the input, 2 after a file or allocation error.
[[noreturn]] void MAIN__();

}  // namespace tarnwick
