#pragma once
// What kivo-sim writes when a run ends, whichever front end ran it: the UART transcript and the
// screenshot asked for, the figures of --stats, why the run stopped, and the exit status.

#include <string>

#include "board/board.h"
#include "board/cpu/runner.h"
#include "tools/kivo-sim/live_board.h"
#include "tools/kivo-sim/options.h"
#include "tools/kivo-sim/scenario.h"

namespace kivo::sim {

// Writes --uart-out (the transcript: every byte UART0 sent, across resets) and --lcd-out and
// prints --stats. Returns 0, or 2 when a file cannot be written (the reason is on stderr).
int write_run_outputs(const Options &options, const Board &board, const RunFigures &figures, const std::string &transcript,
                      double real_seconds);

// "kivo-sim: FILE:LINE: why" for a script that failed or could not go on; empty otherwise.
std::string scenario_report(const std::string &script, const ScenarioOutcome &outcome);

// Writes the outputs, says on stderr why the run stopped when that is an error, and returns the
// exit status: 0 clean, 1 guest error, main returned or a failed expectation, 2 for a file that
// cannot be written or a script that cannot go on.
int report_run(const Options &options, const Board &board, const RunFigures &figures, const std::string &transcript,
               const SessionEnd &end);

}  // namespace kivo::sim
