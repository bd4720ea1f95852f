// The serial line over TCP against clients that come and go: every byte a client sent reaches
// UART0's receiver, however much it sent before it left, and the line is free for the next client
// at once. UART0 runs at its fastest rate (UBRDIV 0: a frame of 2.5 us), and the test reads its
// receive FIFO as the firmware would.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "board/board.h"
#include "tests/support/board_setup.h"
#include "tests/support/chip_map.h"
#include "tools/kivo-sim/serial_link.h"

namespace {

class TcpLineTest : public ::testing::Test {
protected:
    TcpLineTest()
    {
        set_pll_64mhz(board);
        stop_watchdog(board);
        board.bus.write(chip::kULCON0, 0x3, 4);   // 8N1
        board.bus.write(chip::kUBRDIV0, 0, 4);
        board.bus.write(chip::kUFCON0, 0x1, 4);   // FIFOs on
        board.bus.write(chip::kUCON0, 0x1, 4);    // receiver on, polled
    }

    int connect_client() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(link.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        return fd;
    }

    // One look of the session's loop: the link, a FIFO's worth of frame times, the FIFO read out.
    void run_line()
    {
        board.uart0.send_from_host(link.take(board.uart0.host_room()));
        board.advance_to(board.now() + 16 * board.uart0.frame_time());
        while ((board.bus.read(chip::kUFSTAT0, 4) & 0x10F) != 0) {
            received.push_back(static_cast<char>(board.bus.read(chip::kURXH0, 1)));
        }
        ASSERT_EQ(board.uart0.overruns(), 0U);
    }

    // Runs the line until `bytes` have been received or `seconds` of wall time have passed.
    void run_line_until(std::size_t bytes, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (received.size() < bytes && std::chrono::steady_clock::now() < end) {
            run_line();
        }
    }

    kivo::Board board;
    kivo::sim::TcpLink link{0};
    std::string received;
};

TEST_F(TcpLineTest, AClientThatSendsAMegabyteAndLeavesLosesNoByte)
{
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 7 + i / 251);
    }
    std::thread client([&] {
        const int fd = connect_client();
        for (std::size_t done = 0; done < sent.size();) {
            const ssize_t n = ::send(fd, sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    run_line_until(sent.size(), 60);
    client.join();
    for (int i = 0; i < 100; ++i) {
        run_line();  // nothing more comes
    }
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the bytes came in another order or changed";
}

// The link takes only what the receive FIFO has room for: while nothing reads the FIFO, the rest
// waits on the client's side instead of overrunning the receiver, and comes once it is read.
TEST_F(TcpLineTest, WhatTheFifoHasNoRoomForWaitsWithTheClient)
{
    const std::string sent = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const int fd = connect_client();
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((board.bus.read(chip::kUFSTAT0, 4) & 0x100) == 0 && std::chrono::steady_clock::now() < end) {
        board.uart0.send_from_host(link.take(board.uart0.host_room()));
        board.advance_to(board.now() + 4 * board.uart0.frame_time());
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(link.take(board.uart0.host_room()), "") << "the FIFO is full";
        board.advance_to(board.now() + 16 * board.uart0.frame_time());
    }
    EXPECT_EQ(board.uart0.overruns(), 0U);
    run_line_until(sent.size(), 5);
    EXPECT_EQ(received, sent);
    ::close(fd);
}

TEST_F(TcpLineTest, AClientRightAfterTheLastOneLeftIsTakenAndFollowsIt)
{
    std::string sent;
    for (int i = 0; i < 50; ++i) {
        char text[2][16];
        std::snprintf(text[0], sizeof text[0], "a%d ", i);
        std::snprintf(text[1], sizeof text[1], "b%d ", i);
        const std::string first = text[0], second = text[1];
        const int leaving = connect_client();
        ASSERT_EQ(::send(leaving, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
        run_line();
        ::close(leaving);
        const int next = connect_client();
        ASSERT_EQ(::send(next, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
        sent += first + second;
        run_line_until(sent.size(), 5);
        char told[128];
        const ssize_t n = ::recv(next, told, sizeof told, MSG_DONTWAIT);
        EXPECT_LT(n, 1) << i << ": " << std::string(told, n > 0 ? static_cast<std::size_t>(n) : 0);
        ::close(next);
    }
    EXPECT_EQ(received, sent);
}

}  // namespace
