#pragma once
// kivo-sim with the web page or a serial back end other than this terminal: the board runs in a
// thread of its own until Ctrl-C (or --until, or a guest error when no page is served).

#include "board.h"
#include "cpu/elf_image.h"
#include "cpu/runner.h"
#include "options.h"

namespace kivo::sim {

bool wants_live(const Options &options);
// Returns kivo-sim's exit status.
int run_live(const Options &options, const ElfImage &image, Board &board, Runner &runner);

}  // namespace kivo::sim
