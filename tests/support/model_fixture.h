#pragma once
// Fixture for tests of the board's device models on their own: registers reached straight through
// the bus (no time passes for an access) at the chip's addresses, MCLK at 64 MHz, and the guest
// error guard. The watchdog is stopped, as the start-up code stops it.

#include <gtest/gtest.h>

#include "board/board.h"
#include "tests/support/board_setup.h"
#include "tests/support/chip_map.h"
#include "tests/support/guest_error_guard.h"

class ModelTest : public ::testing::Test {
protected:
    ModelTest()
    {
        set_pll_64mhz(board);
        stop_watchdog(board);
    }

    void TearDown() override { guard.check_guest_errors(); }

    std::uint32_t rd(std::uint32_t address, unsigned size = 4) { return board.bus.read(address, size); }
    void wr(std::uint32_t address, std::uint32_t value, unsigned size = 4) { board.bus.write(address, value, size); }
    void step(kivo::Time t) { board.advance_to(board.now() + t); }
    bool pending(unsigned source) const { return (board.intc.pending() >> source & 1U) != 0; }
    void clear_pending(unsigned source) { wr(chip::kI_ISPC, 1U << source); }

    template <typename F>
    void expect_guest_error(const char *what, F &&access)
    {
        guard.expect_guest_error(what, access);
    }

    kivo::Board board;
    GuestErrorGuard guard{board.errors};
};
