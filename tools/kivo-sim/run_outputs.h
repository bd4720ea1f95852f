#pragma once
// What kivo-sim writes when a run ends, whichever front end ran it: the UART transcript and the
// screenshot asked for, and the figures of --stats.

#include "board.h"
#include "cpu/runner.h"
#include "options.h"

namespace kivo::sim {

// Writes --uart-out and --lcd-out and prints --stats. Returns 0, or 2 when a file cannot be
// written (the reason is on stderr).
int write_run_outputs(const Options &options, Board &board, const Runner &runner, double real_seconds);

}  // namespace kivo::sim
