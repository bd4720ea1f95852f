// The CPU runner: interrupt entry and return as the ARM7TDMI does them, idle mode, and runs that
// repeat exactly.

#include "tests/support/system_fixture.h"

#include "tests/images/irq_roundtrip_work.h"

#include <cstdio>

namespace {

class RunnerTest : public SystemTest {};

TEST_F(RunnerTest, InterruptsLeaveTheInterruptedCodeIntact)
{
    boot("irq_roundtrip.elf");
    ASSERT_TRUE(run_until_sent("go\n", 200 * kivo::kMillisecond));
    // Requests at uneven intervals, landing on every kind of instruction of the loop.
    unsigned raised = 0;
    for (kivo::Time gap = 3 * kivo::kMicrosecond; board.uart0_output().find("ticks ") == std::string::npos;
         gap = gap % (97 * kivo::kMicrosecond) + 7 * kivo::kMicrosecond) {
        ASSERT_EQ(run_for(gap), kivo::Runner::Stop::TimeReached);
        board.intc.raise(0);
        ++raised;
        ASSERT_LT(raised, 100000U);
    }
    for (int i = 0; i < 10 && board.uart0_output().find('\n', board.uart0_output().find("ticks ")) == std::string::npos; ++i) {
        run_for(kivo::kMillisecond);
    }
    char sum[16];
    std::snprintf(sum, sizeof sum, "%x", irq_roundtrip_work());
    const std::string out = board.uart0_output();
    const std::size_t at = out.find("sum ");
    ASSERT_NE(at, std::string::npos);
    unsigned ticks = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "sum %*x ticks %u", &ticks), 1) << out.substr(at);
    EXPECT_EQ(out.substr(at, 4 + std::string(sum).size()), std::string("sum ") + sum);
    EXPECT_GT(ticks, 500U);
    EXPECT_LE(ticks, runner.irqs_taken()) << "the count was printed while requests went on";
    EXPECT_GE(runner.irqs_taken() + 1, raised) << "every request was served (the last may still be pending)";

    // The handler ran on the IRQ stack and the program on the supervisor stack; nothing else.
    for (const auto &s : runner.stack_use()) {
        SCOPED_TRACE(s.mode);
        const std::string mode = s.mode;
        if (mode == "SVC" || mode == "IRQ") {
            EXPECT_GT(s.used, 0U);
            EXPECT_LT(s.used, s.size / 2);
        } else {
            EXPECT_EQ(s.used, 0U);
        }
    }
}

TEST_F(RunnerTest, AnIdleCoreWaitsForTheNextInterrupt)
{
    boot("irq_roundtrip.elf");
    ASSERT_TRUE(run_until_sent("ticks 0\n", 500 * kivo::kMillisecond));
    for (unsigned i = 1; i <= 9; ++i) {
        const std::uint64_t before = runner.instructions();
        ASSERT_EQ(run_for(kivo::kMillisecond), kivo::Runner::Stop::TimeReached);
        EXPECT_LT(runner.instructions() - before, 200U) << "a sleeping core runs only the handler";
        EXPECT_EQ(runner.irqs_taken(), i - 1);
        board.intc.raise(0);
    }
    ASSERT_EQ(run_for(kivo::kMillisecond), kivo::Runner::Stop::TimeReached);
    EXPECT_EQ(runner.irqs_taken(), 9U);
    EXPECT_EQ(board.uart0_output().find("woke"), std::string::npos);
    board.intc.raise(0);
    EXPECT_TRUE(run_until_sent("woke\n", kivo::kMillisecond));
}

// Same image, same inputs at the same virtual times: the same bytes at the same instruction.
TEST_F(RunnerTest, RunsRepeatExactly)
{
    struct Trace {
        std::string uart;
        std::uint64_t instructions;
        std::vector<kivo::Time> led_changes;
    };
    auto ride = [](const std::string &elf) {
        kivo::Board b;
        kivo::Runner r(b);
        r.load(kivo::ElfImage::load(arm_image(elf)));
        r.run_until(30 * kivo::kMillisecond);
        b.uart0.send_from_host("31\r\n-12\n");
        r.run_until(80 * kivo::kMillisecond);
        Trace t{b.uart0_output(), r.instructions(), {}};
        for (const auto &c : b.leds.history()) {
            t.led_changes.push_back(c.when);
        }
        return t;
    };
    const Trace first = ride("echo_numbers.elf");
    const Trace second = ride("echo_numbers.elf");
    EXPECT_NE(first.uart.find("ready\n31\n-12\n"), std::string::npos) << first.uart;
    EXPECT_EQ(first.uart, second.uart);
    EXPECT_EQ(first.instructions, second.instructions);
    EXPECT_EQ(first.led_changes, second.led_changes);
}

// Loading an image again gives the board memory as at power-on: what the last run left in RAM
// (the stacks, the frame buffer, the heap-less globals) and a patched ROM word are gone, the image's
// own bytes are back.
TEST_F(RunnerTest, ALoadStartsFromClearedMemory)
{
    boot("echo_numbers.elf");
    ASSERT_EQ(run_for(20 * kivo::kMillisecond), kivo::Runner::Stop::TimeReached);
    const std::uint32_t beyond = kivo::Board::kRamBase + kivo::Board::kRamSize - 0x100000;
    const std::uint8_t before = *board.ram_at(symbol("main"), 1);
    *board.ram_at(beyond, 1) = 0x5A;
    *board.ram_at(symbol("main"), 1) ^= 0xFF;
    board.rom.data()[0x1000] = 0xA5;
    runner.load(image);
    EXPECT_EQ(*board.ram_at(beyond, 1), 0);
    EXPECT_EQ(*board.ram_at(symbol("main"), 1), before);
    EXPECT_EQ(board.rom.data()[0x1000], 0);
    const std::size_t sent = board.uart0_output().size();
    EXPECT_TRUE(run_until_sent("ready", 500 * kivo::kMillisecond)) << board.uart0_output();
    EXPECT_GT(board.uart0_output().size(), sent);
}

}  // namespace

namespace {

// Everything a run shows from outside, to compare runs with and without idle fast-forward.
struct Observed {
    std::string uart;
    std::uint64_t instructions;
    std::vector<std::pair<kivo::Time, int>> leds;
    std::vector<std::pair<kivo::Time, int>> segments;
    unsigned irqs;
    std::uint64_t skipped;
};

Observed observe(const std::string &elf, bool fast_forward, kivo::Time until)
{
    kivo::Board b;
    kivo::Runner r(b);
    r.set_fast_forward(fast_forward);
    r.load(kivo::ElfImage::load(arm_image(elf)));
    // Input and interrupts from outside at fixed times, between idle stretches.
    for (kivo::Time t = 50 * kivo::kMillisecond; t < until; t += 37 * kivo::kMillisecond) {
        r.run_until(t);
        b.uart0.send_from_host("7\n");
        b.intc.raise(0);
    }
    r.run_until(until);
    Observed o{b.uart0_output(), r.instructions(), {}, {}, r.irqs_taken(), r.instructions_skipped()};
    for (const auto &c : b.leds.history()) {
        o.leds.emplace_back(c.when, c.left * 2 + c.right);
    }
    for (const auto &c : b.segments.history()) {
        o.segments.emplace_back(c.when, c.pattern);
    }
    EXPECT_FALSE(b.errors.any()) << b.errors.all().front().describe();
    return o;
}

TEST(FastForwardTest, SkipsIdlePassesWithoutChangingAnything)
{
    for (const char *elf : {"kivo.elf", "poll_uart.elf", "echo_numbers.elf", "irq_roundtrip.elf"}) {
        SCOPED_TRACE(elf);
        // Past the bicycle computer's boot, which takes a second of the chip's cycles.
        const Observed slow = observe(elf, false, 3 * kivo::kSecond);
        const Observed fast = observe(elf, true, 3 * kivo::kSecond);
        EXPECT_EQ(slow.skipped, 0U);
        EXPECT_GT(fast.skipped, slow.instructions / 3) << "idle stretches were skipped";
        EXPECT_EQ(fast.uart, slow.uart);
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.irqs, slow.irqs);
        EXPECT_EQ(fast.leds, slow.leds);
        EXPECT_EQ(fast.segments, slow.segments);
    }
}

}  // namespace
