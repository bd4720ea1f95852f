#pragma once
// Fixture for the firmware modules built for the host: a fresh virtual board bound to the
// register proxy, with the watchdog stopped as the start-up code would stop it, and the guest
// error guard.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/board_setup.h"
#include "tests/support/guest_error_guard.h"
#include "board/host/host_board.h"

class FirmwareTest : public ::testing::Test {
protected:
    FirmwareTest()
    {
        stop_watchdog(board);
        // A driver waiting for input the test never gave stops the test instead of hanging it.
        host.set_time_limit(5 * kivo::kSecond);
    }

    void TearDown() override { guard.check_guest_errors(); }

    std::uint32_t reg(std::uint32_t address) { return board.bus.read(address, 4); }
    void set_reg(std::uint32_t address, std::uint32_t value) { board.bus.write(address, value, 4); }

    // What UART0 has put on the line so far, after letting the transmit FIFO drain.
    std::string uart_sent()
    {
        host.advance(20 * kivo::kMillisecond);
        return board.uart0_output().substr(sent_before_);
    }
    void forget_uart_output() { sent_before_ = board.uart0_output().size(); }

    kivo::HostBoard host;
    kivo::Board &board = host.board;
    GuestErrorGuard guard{board.errors};

private:
    std::size_t sent_before_ = 0;
};
