#pragma once
// Fixture for tests of the board's device models on their own: registers reached straight through
// the bus (no time passes for an access), MCLK at 64 MHz, and a check that a test caused exactly
// the guest errors it expected. The watchdog is stopped, as the start-up code stops it.

#include <gtest/gtest.h>

#include "board.h"

class ModelTest : public ::testing::Test {
protected:
    ModelTest()
    {
        board.bus.write(0x01D80000, 0x38021, 4);  // PLLCON: 64 MHz
        board.bus.write(0x01D30000, 0, 4);        // WTCON: watchdog off
    }

    void TearDown() override
    {
        for (std::size_t i = expected_errors_; i < board.errors.all().size(); ++i) {
            ADD_FAILURE() << board.errors.all()[i].describe();
        }
    }

    std::uint32_t rd(std::uint32_t address, unsigned size = 4) { return board.bus.read(address, size); }
    void wr(std::uint32_t address, std::uint32_t value, unsigned size = 4) { board.bus.write(address, value, size); }
    void step(kivo::Time t) { board.advance_to(board.now() + t); }
    bool pending(unsigned source) const { return (board.intc.pending() >> source & 1U) != 0; }
    void clear_pending(unsigned source) { wr(0x01E00024, 1U << source); }

    // Runs `access` and expects it to report exactly one guest error.
    template <typename F>
    void expect_guest_error(const char *what, F &&access)
    {
        const std::size_t before = board.errors.all().size();
        access();
        EXPECT_EQ(board.errors.all().size(), before + 1) << what;
        expected_errors_ = board.errors.all().size();
    }

    kivo::Board board;

private:
    std::size_t expected_errors_ = 0;
};
