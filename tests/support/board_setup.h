#pragma once
// Set-ups of the virtual board that tests share, made through the bus as the firmware makes them.

#include "board/board.h"
#include "tests/support/chip_map.h"

// MCLK at 64 MHz, as sys_init leaves the PLL.
inline void set_pll_64mhz(kivo::Board &board) { board.bus.write(chip::kPLLCON, chip::kPll64MHz, 4); }

// The watchdog stopped, as the start-up code stops it before anything else.
inline void stop_watchdog(kivo::Board &board) { board.bus.write(chip::kWTCON, 0, 4); }
