// Whole-board snapshots: saved at moments of a ride of the bicycle computer and restored into a
// fresh board, run on to the end of the ride, they give what the run that never stopped gives:
// the UART transcript, the screenshot's PNG bytes, the signal trace from the moment on, the
// instruction count, and the whole board's state and the core's registers at the end.
//
// Not compared: which stretches of idle loops fast-forward counted instead of running (the
// trace's cpu.skipping and the skipped count). The restored engine translates its code afresh,
// and a block chain the engine runs for the first time may hand back to the runner sooner than
// one it has run before, so fast-forward may find the same idle loop a pass earlier or later;
// what the board does stays the same.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/cpu/snapshot.h"
#include "tests/support/chip_map.h"
#include "tests/support/system_fixture.h"
#include "tools/image/picture_file.h"

namespace {

using kivo::Board;
using kivo::kMicrosecond;
using kivo::kMillisecond;
using kivo::kSecond;
using kivo::PushButtons;
using kivo::Runner;
using kivo::Snapshot;
using kivo::Time;
using kivo::Trace;

constexpr Time kEnd = 6 * kSecond;

// What a rider and a terminal do, each at its time, between two runs of the board.
struct Input {
    Time at;
    std::function<void(Board &)> apply;
};

std::vector<Input> ride_inputs()
{
    std::vector<Input> in;
    // Faster: presses of the right button, held 50 ms, each contact bouncing for 2 ms.
    for (std::uint32_t n = 0; n < 8; ++n) {
        in.push_back({1200 * kMillisecond + n * 200 * kMillisecond, [n](Board &b) {
                          b.buttons.hold(PushButtons::Right, 50 * kMillisecond, {2 * kMillisecond, n + 1});
                      }});
    }
    // The maximum-speed page and back, the keys' contacts bouncing.
    const kivo::KeyBounce bounce{3, 500 * kMicrosecond};
    in.push_back({3 * kSecond, [bounce](Board &b) { b.keypad.press(0xC, bounce); }});
    in.push_back({3100 * kMillisecond, [bounce](Board &b) { b.keypad.release(0xC, bounce); }});
    in.push_back({3500 * kMillisecond, [](Board &b) { b.uart0.send_from_host("12\n"); }});
    in.push_back({4 * kSecond, [bounce](Board &b) { b.keypad.press(0xE, bounce); }});
    in.push_back({4100 * kMillisecond, [bounce](Board &b) { b.keypad.release(0xE, bounce); }});
    return in;
}

// A board on the ride, traced from its start or from the snapshot it was restored from.
struct Ride {
    explicit Ride(const kivo::ElfImage &image)
    {
        trace.set_sink([this](const Trace::Change &c) { changes.push_back(c); });
        board.attach_trace(trace);
        runner.load(image);
    }
    Ride(const kivo::ElfImage &image, const Snapshot &snapshot, std::size_t inputs_done) : next(inputs_done)
    {
        snapshot.restore(board, runner, image);
        board.attach_trace(trace, runner.mode());
        trace.settle();
        trace.set_sink([this](const Trace::Change &c) { changes.push_back(c); });
    }

    // The inputs due up to `until` at their times, then on to `until`; false when something else
    // stopped the run (a breakpoint).
    bool to(Time until)
    {
        while (next < inputs.size() && inputs[next].at <= until) {
            if (runner.run_until(inputs[next].at) != Runner::Stop::TimeReached) {
                return false;
            }
            inputs[next++].apply(board);
        }
        return runner.run_until(until) == Runner::Stop::TimeReached;
    }

    Board board;
    Runner runner{board};
    Trace trace;
    std::vector<Trace::Change> changes;
    std::vector<Input> inputs = ride_inputs();
    std::size_t next = 0;
};

// Each signal's value at `t`, and the changes after it, as text to compare.
struct TraceFrom {
    std::vector<std::uint64_t> values;
    std::vector<std::string> after;
};

TraceFrom trace_from(const Ride &ride, Time t)
{
    TraceFrom out;
    for (const Trace::Signal &s : ride.trace.signals()) {
        out.values.push_back(s.initial);
    }
    for (const Trace::Change &c : ride.changes) {
        if (ride.trace.signals()[c.signal].name == "cpu.skipping") {
            continue;
        }
        if (c.when <= t) {
            out.values[c.signal] = c.value;
        } else {
            out.after.push_back(std::to_string(c.when) + " " + ride.trace.signals()[c.signal].name + " " +
                                std::to_string(c.value));
        }
    }
    return out;
}

class SnapshotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        image_ = std::make_unique<kivo::ElfImage>(kivo::ElfImage::load(arm_image("kivo.elf")));
        whole_ = std::make_unique<Ride>(*image_);
        ASSERT_TRUE(whole_->to(kEnd));
        whole_->trace.finish();
    }
    static void TearDownTestSuite()
    {
        whole_.reset();
        image_.reset();
    }

    // Saves the board where `reach` left it, restores it into a fresh board and rides that on to
    // the end: everything it gives is what the ride that never stopped gave.
    void restore_and_compare(const std::function<void(Ride &)> &reach)
    {
        const kivo::ImageDigest digest = kivo::image_digest(*image_);
        Ride before(*image_);
        reach(before);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(before.board.errors.any());
        const Time moment = before.board.now();
        SCOPED_TRACE("saved at " + std::to_string(moment) + " ps");
        const Snapshot snapshot = Snapshot::check(kivo::save_snapshot(before.board, before.runner, digest), digest);
        EXPECT_EQ(snapshot.time(), moment);
        Ride after(*image_, snapshot, before.next);
        ASSERT_EQ(after.board.now(), moment);
        ASSERT_TRUE(after.to(kEnd));
        after.trace.finish();

        const Ride &whole = *whole_;
        EXPECT_EQ(before.board.uart0_output() + after.board.uart0_output(), whole.board.uart0_output());
        EXPECT_EQ(kivo::image::screenshot_bytes("end.png", after.board.lcd.picture()),
                  kivo::image::screenshot_bytes("end.png", whole.board.lcd.picture()));
        EXPECT_EQ(after.runner.instructions(), whole.runner.instructions());
        EXPECT_EQ(after.runner.irqs_taken(), whole.runner.irqs_taken());
        const TraceFrom restored = trace_from(after, moment), never_stopped = trace_from(whole, moment);
        EXPECT_EQ(restored.values, never_stopped.values);
        EXPECT_EQ(restored.after, never_stopped.after);
        EXPECT_FALSE(restored.after.empty());
        // And every device, RAM and the events pending are where they would have been, with their
        // ids; the core's registers too, in every mode.
        EXPECT_TRUE(board_state(after.board) == board_state(whole.board));
        EXPECT_EQ(core_registers(after.runner), core_registers(whole.runner));
    }

    static std::vector<std::uint8_t> board_state(const Board &board)
    {
        kivo::StateWriter w;
        board.save(w);
        return w.data();
    }

    static std::vector<std::uint32_t> core_registers(const Runner &runner)
    {
        std::vector<std::uint32_t> regs;
        for (unsigned n = 0; n <= 16; ++n) {
            regs.push_back(runner.core_register(n));
        }
        for (const std::uint32_t mode : {0x10U, 0x11U, 0x12U, 0x13U, 0x17U, 0x1BU}) {
            for (const unsigned n : {8U, 9U, 10U, 11U, 12U, 13U, 14U, 17U}) {
                regs.push_back(runner.banked_register(mode, n));
            }
        }
        return regs;
    }

    static std::uint32_t symbol(const std::string &name) { return image_->symbol(name).value_or(0); }

    static std::unique_ptr<kivo::ElfImage> image_;
    static std::unique_ptr<Ride> whole_;
};

std::unique_ptr<kivo::ElfImage> SnapshotTest::image_;
std::unique_ptr<Ride> SnapshotTest::whole_;

// Whether UART0's transmitter is sending a frame or has one waiting.
bool transmitting(Board &board) { return (board.bus.peek(chip::kUTRSTAT0).value_or(0) & 0x4) == 0; }

TEST_F(SnapshotTest, MidUartByteInTheStartUpBanner)
{
    restore_and_compare([](Ride &ride) {
        // Well into the banner, then 30 us into a frame of about 87 us.
        Time t = 2 * kMillisecond;
        while (!transmitting(ride.board) && t < kSecond) {
            ASSERT_TRUE(ride.to(t += 10 * kMicrosecond));
        }
        ASSERT_TRUE(ride.to(ride.board.now() + 30 * kMicrosecond));
        ASSERT_TRUE(transmitting(ride.board));
    });
}

TEST_F(SnapshotTest, MidByteReceivedFromTheLine)
{
    restore_and_compare([](Ride &ride) {
        ASSERT_TRUE(ride.to(3500 * kMillisecond + 40 * kMicrosecond));
        EXPECT_GT(ride.board.uart0.host_bytes_waiting(), 0U);
    });
}

TEST_F(SnapshotTest, ButtonHeldWithItsContactBouncing)
{
    restore_and_compare([](Ride &ride) {
        ASSERT_TRUE(ride.to(1600 * kMillisecond + kMillisecond));
        EXPECT_TRUE(ride.board.buttons.held(PushButtons::Right));
    });
}

TEST_F(SnapshotTest, InsideTheWheelsInterruptHandler)
{
    const std::uint32_t handler = symbol("wheelTickHandler");
    ASSERT_NE(handler, 0U);
    restore_and_compare([handler](Ride &ride) {
        ASSERT_TRUE(ride.to(2500 * kMillisecond));
        ride.runner.add_breakpoint(handler);
        EXPECT_FALSE(ride.to(kEnd));
        EXPECT_EQ(ride.runner.pc(), handler);
        EXPECT_EQ(ride.runner.mode(), 0x12U);  // IRQ
    });
}

// Moments anywhere in the ride; KIVO_SNAPSHOT_SEED draws others, KIVO_SNAPSHOT_MOMENTS more of them.
TEST_F(SnapshotTest, MomentsDrawnAtRandom)
{
    const auto from_environment = [](const char *name, unsigned otherwise) {
        const char *given = std::getenv(name);
        return given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : otherwise;
    };
    const unsigned seed = from_environment("KIVO_SNAPSHOT_SEED", 23);
    std::mt19937_64 random(seed);
    for (unsigned n = from_environment("KIVO_SNAPSHOT_MOMENTS", 3); n > 0; --n) {
        // Early enough for the trace to change after the moment.
        const Time t = 1 + random() % (kEnd - 100 * kMillisecond);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", moment " + std::to_string(t) + " ps");
        restore_and_compare([t](Ride &ride) { ASSERT_TRUE(ride.to(t)); });
    }
}

}  // namespace
