// Going back in the run's history: the board brought back to a moment by a snapshot and a replay
// of the interrupts and inputs after it is the board the run had there, register for register and
// byte for byte, however the engine's runs ended the first time (single steps, breakpoints, a
// cold or a warm translation cache).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/cpu/history.h"
#include "tests/support/system_fixture.h"

namespace {

using kivo::History;
using kivo::kMicrosecond;
using kivo::kMillisecond;
using kivo::Runner;
using kivo::Time;

// What a debugger can see of the board: every register in every mode, the tick count, and the
// RAM the image writes (its data, the frame buffer and the stacks).
struct Seen {
    std::vector<std::uint32_t> regs;
    std::uint64_t ticks = 0;
    std::size_t memory = 0;
    bool operator==(const Seen &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Seen &s)
{
    out << "tick " << s.ticks << " pc 0x" << std::hex << (s.regs.size() > 15 ? s.regs[15] : 0) << " cpsr 0x"
        << (s.regs.size() > 16 ? s.regs[16] : 0) << std::dec;
    return out;
}

class HistoryTest : public SystemTest {
protected:
    void SetUp() override
    {
        boot();
        history.begin();
        ASSERT_EQ(history.snapshots(), 1U);
    }

    Seen seen() const
    {
        Seen s;
        for (unsigned n = 0; n <= 16; ++n) {
            s.regs.push_back(runner.core_register(n));
        }
        for (const std::uint32_t mode : {0x10U, 0x11U, 0x12U, 0x13U, 0x17U, 0x1BU}) {
            for (const unsigned n : {8U, 9U, 10U, 11U, 12U, 13U, 14U, 17U}) {
                s.regs.push_back(runner.banked_register(mode, n));
            }
        }
        s.ticks = runner.instructions();
        std::string bytes;
        for (const kivo::ElfSegment &segment : image.segments) {
            if (segment.writable) {
                std::vector<std::uint8_t> b(segment.memory_size);
                EXPECT_TRUE(runner.debug_read(segment.address, b.data(), segment.memory_size));
                bytes.append(b.begin(), b.end());
            }
        }
        // The stacks sit at the top of RAM.
        std::vector<std::uint8_t> stacks(64 * 1024);
        EXPECT_TRUE(runner.debug_read(kivo::Board::kRamBase + kivo::Board::kRamSize - 64 * 1024, stacks.data(),
                                      static_cast<std::uint32_t>(stacks.size())));
        bytes.append(stacks.begin(), stacks.end());
        // And every device (UART0's FIFOs, the timers, the interrupt controller).
        kivo::StateWriter w;
        board.save(w, false);
        bytes.append(w.data().begin(), w.data().end());
        s.memory = std::hash<std::string>{}(bytes);
        return s;
    }

    // The session's run between two looks: snapshots come where it looks.
    Runner::Stop run_to(Time until)
    {
        while (board.now() < until) {
            history.snapshot_if_due();
            const Runner::Stop stop = runner.run_until(std::min(until, board.now() + 10 * kMillisecond));
            if (stop != Runner::Stop::TimeReached) {
                return stop;
            }
        }
        return Runner::Stop::TimeReached;
    }

    History history{board, runner, History::Setup{100 * kMillisecond, std::size_t{64} << 20}};
};

// The rider's presses of the right button (the wheel emulator's speed up), each at its time.
void speed_up(kivo::Board &board, unsigned n)
{
    board.buttons.hold(kivo::PushButtons::Right, 50 * kMillisecond, {2 * kMillisecond, n + 1});
}

// Where a wheel interrupt comes after `from` on a board given the same presses.
Time first_interrupt_after(const kivo::ElfImage &image, Time from)
{
    kivo::Board board;
    Runner runner(board);
    runner.load(image);
    for (unsigned n = 0; n < 4; ++n) {
        EXPECT_EQ(runner.run_until(1200 * kMillisecond + n * 200 * kMillisecond), Runner::Stop::TimeReached);
        speed_up(board, n);
    }
    EXPECT_EQ(runner.run_until(from), Runner::Stop::TimeReached);
    const unsigned irqs = runner.irqs_taken();
    while (runner.irqs_taken() == irqs && board.now() < from + 2 * kivo::kSecond) {
        EXPECT_EQ(runner.run_until(board.now() + kMicrosecond), Runner::Stop::TimeReached);
    }
    return board.now();
}

// Stepping back through single steps across a byte arriving on UART0's line and a wheel
// interrupt (entry, handler, return) gives back each state the steps went through, and stepping
// forward again through the history gives them again, then the present.
TEST_F(HistoryTest, StepsBackAndForthAcrossAUartByteAndAnInterrupt)
{
    const Time irq = first_interrupt_after(image, 3 * kivo::kSecond);
    for (unsigned n = 0; n < 4; ++n) {
        ASSERT_EQ(run_to(1200 * kMillisecond + n * 200 * kMillisecond), Runner::Stop::TimeReached);
        history.input([this, n] { speed_up(board, n); });
    }
    // The frame takes about 87 us on the line: it is in 10 us before the interrupt, in the steps.
    ASSERT_EQ(run_to(irq - 97 * kMicrosecond), Runner::Stop::TimeReached);
    history.input([this] { board.uart0.send_from_host("1"); });
    ASSERT_EQ(run_to(irq - 20 * kMicrosecond), Runner::Stop::TimeReached);
    const unsigned irqs = runner.irqs_taken();
    const std::size_t waiting = board.uart0.host_bytes_waiting();
    std::vector<Seen> states{seen()};
    bool in_handler = false, returned = false;
    for (unsigned n = 0; n < 2500; ++n) {
        ASSERT_EQ(runner.step(), Runner::Stop::Stepped);
        states.push_back(seen());
        const std::uint32_t mode = runner.mode();
        returned = returned || (in_handler && mode != 0x12);
        in_handler = in_handler || mode == 0x12;
    }
    ASSERT_GT(runner.irqs_taken(), irqs);
    ASSERT_TRUE(in_handler && returned) << "the steps do not take the interrupt and return from it";
    ASSERT_LT(board.uart0.host_bytes_waiting(), waiting) << "the byte did not arrive during the steps";
    const Seen present = states.back();

    for (std::size_t n = states.size() - 1; n > 0; --n) {
        const History::Result r = history.step_back();
        ASSERT_EQ(r.outcome, History::Outcome::Arrived);
        ASSERT_EQ(seen(), states[n - 1]) << (states.size() - n) << " steps back";
    }
    for (std::size_t n = 1; n + 1 < states.size(); ++n) {
        ASSERT_EQ(history.step_forward().outcome, History::Outcome::Arrived);
        ASSERT_EQ(seen(), states[n]) << n << " steps forward";
    }
    EXPECT_EQ(history.step_forward().outcome, History::Outcome::Present);
    EXPECT_FALSE(history.in_past());
    EXPECT_EQ(seen(), present);
}

// A debugger's stop of the run: a breakpoint on the wheel's handler, or a watchpoint on the
// longest distance, which the handler writes.
struct StopCase {
    const char *name;
    Runner::Stop stop;
};

void PrintTo(const StopCase &c, std::ostream *out) { *out << c.name; }

class HistoryStopTest : public HistoryTest, public ::testing::WithParamInterface<StopCase> {};

// Back from the present, each continue stops at the hit before, with the board as the run had it
// there; from the start of the history, forward again through each hit to the present.
TEST_P(HistoryStopTest, ContinuesBackToEachHitAndForwardAgain)
{
    const StopCase &c = GetParam();
    if (c.stop == Runner::Stop::Breakpoint) {
        runner.add_breakpoint(symbol("wheelTickHandler"));
    } else {
        runner.add_watchpoint(symbol("valor_distancia_max"), 4, Runner::Watch::Write);
    }
    std::vector<Seen> hits;
    // On to `until`, going on from each stop, as GDB does, with a step.
    const auto ride_to = [&](Time until) {
        for (Runner::Stop stop; (stop = run_to(until)) != Runner::Stop::TimeReached;) {
            ASSERT_EQ(stop, c.stop);
            hits.push_back(seen());
            ASSERT_EQ(runner.step(), Runner::Stop::Stepped);
        }
    };
    for (unsigned n = 0; n < 4; ++n) {
        ride_to(1200 * kMillisecond + n * 200 * kMillisecond);
        history.input([this, n] { speed_up(board, n); });
    }
    ride_to(4 * kivo::kSecond);
    ASSERT_GE(hits.size(), 3U);
    ASSERT_GT(history.snapshots(), 20U);
    const Seen present = seen();

    for (std::size_t n = hits.size(); n > 0; --n) {
        const History::Result r = history.continue_back();
        ASSERT_EQ(r.outcome, History::Outcome::Arrived) << "hit " << n;
        EXPECT_EQ(r.stop, c.stop);
        ASSERT_EQ(seen(), hits[n - 1]) << "hit " << n;
    }
    EXPECT_EQ(history.continue_back().outcome, History::Outcome::Start);
    EXPECT_EQ(runner.instructions(), history.oldest()->instructions);
    for (std::size_t n = 0; n < hits.size(); ++n) {
        const History::Result r = history.continue_forward();
        ASSERT_EQ(r.outcome, History::Outcome::Arrived) << "hit " << n + 1;
        ASSERT_EQ(seen(), hits[n]) << "hit " << n + 1;
    }
    EXPECT_EQ(history.continue_forward().outcome, History::Outcome::Present);
    EXPECT_EQ(seen(), present);
}

INSTANTIATE_TEST_SUITE_P(Stops, HistoryStopTest,
                         ::testing::Values(StopCase{"Breakpoint", Runner::Stop::Breakpoint},
                                           StopCase{"Watchpoint", Runner::Stop::Watchpoint}),
                         [](const ::testing::TestParamInfo<StopCase> &param) { return param.param.name; });

// A ring too small for the run drops its oldest snapshots and stays within its size; going back
// ends at the oldest moment it still holds.
TEST(HistoryRing, DropsTheOldestToStayWithinItsMemory)
{
    kivo::Board board;
    Runner runner(board);
    const kivo::ElfImage image = kivo::ElfImage::load(arm_image("kivo.elf"));
    runner.load(image);
    constexpr std::size_t kMemory = 320 << 10;
    History history(board, runner, {50 * kMillisecond, kMemory});
    history.begin();
    while (board.now() < 3 * kivo::kSecond) {
        history.snapshot_if_due();
        ASSERT_EQ(runner.run_until(board.now() + 10 * kMillisecond), Runner::Stop::TimeReached);
    }
    EXPECT_GT(history.snapshots(), 1U);
    EXPECT_LT(history.snapshots(), 3 * kivo::kSecond / (50 * kMillisecond));
    EXPECT_LE(history.bytes(), kMemory);
    const Time present = board.now();
    const History::Moment oldest = *history.oldest();
    EXPECT_GT(oldest.time, 0U);
    EXPECT_EQ(history.continue_back().outcome, History::Outcome::Start);
    EXPECT_EQ(board.now(), oldest.time);
    EXPECT_EQ(history.step_back().outcome, History::Outcome::Start);
    history.to_present();
    EXPECT_EQ(board.now(), present);
}

}  // namespace
