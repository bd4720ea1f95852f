#pragma once
// One run of kivo-sim: the session with the front ends the options ask for (a scenario, the web
// page, a serial line), run until it ends or Ctrl-C, then the run's outputs and exit status.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/cpu/elf_image.h"
#include "board/cpu/snapshot.h"
#include "tools/kivo-sim/options.h"
#include "tools/kivo-sim/scenario.h"

namespace kivo::sim {

// What main read from the files the options name.
struct RunInputs {
    ElfImage image;
    std::vector<std::uint8_t> wallpaper;
    std::optional<Scenario> script;
    std::string uart_in;
    std::optional<Snapshot> snapshot;  // --restore: the board starts from it
};

// Returns kivo-sim's exit status.
int run_session(const Options &options, const RunInputs &inputs);

}  // namespace kivo::sim
