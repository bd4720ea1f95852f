// The state of the devices where a snapshot of it is intricate: a down-counter part of the way
// into a step, and a UART with a byte on each line and more in its FIFOs. Saved and brought back
// into a device made afresh, each goes on as the one it was taken of, to the picosecond; and a
// board that cannot be saved says why.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "board/soc/down_counter.h"
#include "tests/support/board_setup.h"
#include "tests/support/chip_map.h"
#include "tests/support/guest_error_guard.h"

namespace {

using kivo::Board;
using kivo::DownCounter;
using kivo::kMicrosecond;
using kivo::kMillisecond;
using kivo::Scheduler;
using kivo::SnapshotError;
using kivo::StateReader;
using kivo::StateWriter;
using kivo::Time;
using kivo::Trace;

constexpr Time kTick = 1000;

// A counter and the times it got to 0.
struct Counted {
    Scheduler scheduler;
    std::vector<Time> zeros;
    DownCounter counter{scheduler, [this] { zeros.push_back(scheduler.now()); }};
};

// Count 5, reload 3, each policy: saved 2.4 ticks in (0.4 of a tick into the third step), brought
// back into a counter made afresh, and read on both at every edge and just before it.
TEST(SavedStateTest, DownCounterGoesOnFromItsPhaseInTheStep)
{
    using AtZero = DownCounter::AtZero;
    for (const AtZero policy : {AtZero::Stop, AtZero::ReloadNextTick, AtZero::ReloadAtOnce}) {
        SCOPED_TRACE(static_cast<int>(policy));
        Counted taken;
        taken.scheduler.advance_to(7 * kTick + 123);
        taken.counter.set_at_zero(policy);
        taken.counter.set_reload(3);
        taken.counter.load(5);
        taken.counter.set_period(kTick);
        const Time start = taken.scheduler.now();
        taken.scheduler.advance_to(start + 2 * kTick + 400);

        StateWriter w;
        taken.scheduler.save(w);
        taken.counter.save(w);
        Counted restored;
        StateReader r(w.data().data(), w.data().size(), "the counter");
        restored.scheduler.restore(r);
        restored.counter.restore(r);
        r.finish();
        EXPECT_EQ(restored.scheduler.pending(), taken.scheduler.pending());

        for (Time t = start + 3 * kTick; t <= start + 14 * kTick; t += kTick) {
            for (const Time at : {t - 1, t}) {
                taken.scheduler.advance_to(at);
                restored.scheduler.advance_to(at);
                EXPECT_EQ(restored.counter.count(), taken.counter.count()) << "at " << at - start;
                EXPECT_EQ(restored.counter.next_step(), taken.counter.next_step()) << "at " << at - start;
            }
        }
        EXPECT_FALSE(taken.zeros.empty());
        EXPECT_EQ(restored.zeros, taken.zeros);
    }
}

// UART0 at 115200 8N1 with its FIFOs: "ABC" written (A on the line, B and C in the FIFO) and
// "xyz" coming from the host, saved 40 us into both frames.
class UartInFlightTest : public ::testing::Test {
protected:
    static void start_line(Board &board)
    {
        set_pll_64mhz(board);
        stop_watchdog(board);
        board.bus.write(chip::kUBRDIV0, 34, 4);
        board.bus.write(chip::kULCON0, 0x3, 4);
        board.bus.write(chip::kUFCON0, 0x1, 4);
        board.bus.write(chip::kUCON0, 0x5, 4);
        for (const char c : std::string("ABC")) {
            board.bus.write(chip::kUTXH0, static_cast<std::uint8_t>(c), 1);
        }
        board.uart0.send_from_host("xyz");
        board.advance_to(board.now() + 40 * kMicrosecond);
    }

    static std::vector<std::uint8_t> saved(const Board &board)
    {
        StateWriter w;
        board.save(w);
        return w.data();
    }

    // What each board shows every 5 us for a millisecond: the FIFO and line status, the bytes sent
    // with their times, and the bytes the firmware would read once three have arrived.
    static std::vector<std::string> watch(Board &board)
    {
        std::vector<std::string> seen;
        board.set_uart0_listener(
            [&](std::uint8_t byte) { seen.push_back("sent " + std::string(1, static_cast<char>(byte)) + " at " + std::to_string(board.now())); });
        const Time end = board.now() + kMillisecond;
        while (board.now() < end) {
            board.advance_to(board.now() + 5 * kMicrosecond);
            seen.push_back(std::to_string(board.bus.peek(chip::kUFSTAT0).value_or(~0U)) + " " +
                           std::to_string(board.bus.peek(chip::kUTRSTAT0).value_or(~0U)));
            if ((board.bus.peek(chip::kUFSTAT0).value_or(0) & 0xF) == 3) {
                for (int n = 0; n < 3; ++n) {
                    seen.push_back("read " + std::to_string(board.bus.read(chip::kURXH0, 1)));
                }
            }
        }
        board.set_uart0_listener(nullptr);
        return seen;
    }
};

TEST_F(UartInFlightTest, BothLinesGoOnFromTheMiddleOfTheirFrames)
{
    Board taken;
    Trace taken_trace;
    std::vector<Trace::Change> taken_changes;
    taken_trace.set_sink([&](const Trace::Change &c) { taken_changes.push_back(c); });
    taken.attach_trace(taken_trace);
    start_line(taken);
    ASSERT_EQ(taken.bus.peek(chip::kUFSTAT0).value_or(0) & 0xF0, 0x20U);  // B and C wait
    ASSERT_GT(taken.uart0.host_bytes_waiting(), 0U);
    const Time moment = taken.now();

    const std::vector<std::uint8_t> state = saved(taken);
    Board restored;
    StateReader r(state.data(), state.size(), "the board");
    restored.restore(r);
    r.finish();
    EXPECT_EQ(saved(restored), state);
    Trace restored_trace;
    std::vector<Trace::Change> restored_changes;
    restored.attach_trace(restored_trace);
    restored_trace.settle();
    restored_trace.set_sink([&](const Trace::Change &c) { restored_changes.push_back(c); });

    EXPECT_EQ(watch(restored), watch(taken));
    // The pins and byte values of both frames under way, from the moment on.
    const auto uart_lines_after = [moment](const Trace &trace, const std::vector<Trace::Change> &changes) {
        std::vector<std::string> out;
        for (const Trace::Change &c : changes) {
            const std::string &name = trace.signals()[c.signal].name;
            if (c.when > moment && name.rfind("uart0.", 0) == 0) {
                out.push_back(std::to_string(c.when) + " " + name + " " + std::to_string(c.value));
            }
        }
        return out;
    };
    const std::vector<std::string> lines = uart_lines_after(taken_trace, taken_changes);
    EXPECT_EQ(uart_lines_after(restored_trace, restored_changes), lines);
    EXPECT_GT(lines.size(), 20U);
    // And the levels at the moment: mid-frame, each byte's value is on show.
    for (const char *name : {"uart0.tx", "uart0.rx"}) {
        std::size_t id = 0;
        while (restored_trace.signals()[id].name != name) {
            ++id;
        }
        EXPECT_NE(restored_trace.signals()[id].initial, Trace::kFloating) << name;
    }
}

TEST(SavedStateTest, ABoardThatCannotBeSavedSaysWhy)
{
    Board board;
    GuestErrorGuard guard(board.errors);
    // An event that something off the board scheduled cannot be brought back.
    board.scheduler.after(kMillisecond, [] {});
    StateWriter w;
    try {
        board.save(w);
        ADD_FAILURE() << "saved";
    } catch (const SnapshotError &e) {
        EXPECT_NE(std::string(e.what()).find("off the board"), std::string::npos) << e.what();
    }
    board.advance_to(2 * kMillisecond);
    guard.expect_guest_error("a read where nothing is", [&] { board.bus.read(0x01F00100, 4); });
    try {
        board.save(w);
        ADD_FAILURE() << "saved";
    } catch (const SnapshotError &e) {
        EXPECT_NE(std::string(e.what()).find("guest error"), std::string::npos) << e.what();
    }
}

}  // namespace
