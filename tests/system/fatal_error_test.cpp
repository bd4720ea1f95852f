// Every exception and interrupt that no driver claimed ends in its default handler: the console
// names it and the board blinks its LEDs and segments for ever.

#include "tests/support/system_fixture.h"
#include "tests/support/chip_map.h"


namespace {

constexpr std::uint32_t kGlobal = 1U << 26;

enum class Trigger { VectoredIrq, NonVectoredIrq, Fiq, Swi, Undefined, PrefetchAbort, DataAbort };

struct Case {
    const char *handler;
    Trigger trigger;
    unsigned source;  // IRQ source for the interrupt cases
};

void PrintTo(const Case &c, std::ostream *os) { *os << "isr_" << c.handler << "_dummy"; }

std::vector<Case> all_slots()
{
    static const char *const sources[] = {"ADC",    "RTC",    "UTXD1",  "UTXD0",  "SIO",    "IIC",   "URXD1",
                                          "URXD0",  "TIMER5", "TIMER4", "TIMER3", "TIMER2", "TIMER1", "TIMER0",
                                          "UERR01", "WDT",    "BDMA1",  "BDMA0",  "ZDMA1",  "ZDMA0", "TICK",
                                          "PB",     "ETHERNET", "TS",   "KEYPAD", "USB"};
    std::vector<Case> cases = {{"SWI", Trigger::Swi, 0},
                               {"UNDEF", Trigger::Undefined, 0},
                               {"IRQ", Trigger::NonVectoredIrq, 11},
                               {"FIQ", Trigger::Fiq, 12},
                               {"PABORT", Trigger::PrefetchAbort, 0},
                               {"DABORT", Trigger::DataAbort, 0}};
    for (unsigned n = 0; n < 26; ++n) {
        cases.push_back({sources[n], Trigger::VectoredIrq, n});
    }
    return cases;
}

class FatalErrorTest : public SystemTest, public ::testing::WithParamInterface<Case> {
protected:
    void write(std::uint32_t address, std::uint32_t value) { board.bus.write(address, value, 4); }

    void trigger(const Case &c)
    {
        switch (c.trigger) {
        case Trigger::NonVectoredIrq: write(chip::kINTCON, 0x5); [[fallthrough]];
        case Trigger::VectoredIrq:
            write(chip::kINTMSK, ~((1U << c.source) | kGlobal));
            board.intc.raise(c.source);
            break;
        case Trigger::Fiq:
            write(chip::kINTMOD, 1U << c.source);
            write(chip::kINTCON, 0x0);
            runner.set_reg(kivo::CoreReg::Cpsr, runner.cpsr() & ~0x40U);
            write(chip::kINTMSK, ~((1U << c.source) | kGlobal));
            board.intc.raise(c.source);
            break;
        case Trigger::Swi: runner.patch_code(runner.pc(), 0xEF000000); break;           // swi 0
        case Trigger::Undefined: runner.patch_code(runner.pc(), 0xE7F000F0); break;     // permanently undefined
        case Trigger::PrefetchAbort: runner.enter_abort(true); break;
        case Trigger::DataAbort: runner.enter_abort(false); break;
        }
    }
};

TEST_P(FatalErrorTest, ReportsTheHandlerAndBlinks)
{
    const Case &c = GetParam();
    boot();
    ASSERT_TRUE(run_until_sent("listo", 2 * kivo::kSecond));
    run_for(kivo::kMillisecond);  // settle in the idle loop
    board.leds.clear_history();
    const std::size_t before = board.uart0_output().size();

    std::vector<kivo::Runner::CoreException> raised;
    runner.set_exception_listener([&](const kivo::Runner::CoreException &e) { raised.push_back(e); });
    const std::uint32_t at = runner.pc();
    const kivo::Time when = board.now();
    trigger(c);
    const std::string message = std::string("\n\n*** ERROR FATAL: ejecutando isr_") + c.handler + "_dummy";
    ASSERT_TRUE(run_until_sent(message, 100 * kivo::kMillisecond)) << board.uart0_output().substr(before);
    EXPECT_EQ(board.uart0_output().substr(before), message) << "nothing follows the message";
    // The core raised the undefined-instruction exception itself, once, and went on.
    ASSERT_EQ(raised.size(), c.trigger == Trigger::Undefined ? 1U : 0U);
    EXPECT_EQ(runner.core_exceptions(), raised.size());
    if (!raised.empty()) {
        EXPECT_EQ(raised[0].address, at);
        EXPECT_EQ(std::string(raised[0].what), "undefined instruction");
        EXPECT_GE(raised[0].when, when);
        EXPECT_LT(raised[0].when, when + kivo::kMicrosecond);
    }

    const std::size_t segments_before = board.segments.history().size();
    // The blink's delay is a software loop: about a second of the chip's cycles for six changes.
    EXPECT_EQ(run_for(1500 * kivo::kMillisecond), kivo::Runner::Stop::TimeReached);
    const auto &leds = board.leds.history();
    ASSERT_GE(leds.size(), 6U) << "the LEDs blink";
    const auto &segs = board.segments.history();
    ASSERT_GE(segs.size() - segments_before, 6U) << "the segments blink";
    for (std::size_t i = 0; i + 1 < leds.size(); ++i) {
        EXPECT_EQ(leds[i].left, leds[i].right) << "both LEDs together";
        EXPECT_NE(leds[i].left, leds[i + 1].left) << "on and off alternate";
    }
    // Each LED change comes with its segment pattern: 0x70 with the LEDs on, 0xFF with them off.
    for (std::size_t i = 1; i < leds.size(); ++i) {
        const auto seg = std::find_if(segs.begin() + static_cast<long>(segments_before), segs.end(),
                                      [&](const auto &s) { return s.when >= leds[i].when - 2 * kivo::kMicrosecond; });
        ASSERT_NE(seg, segs.end());
        EXPECT_LE(seg->when, leds[i].when);
        EXPECT_EQ(seg->pattern, leds[i].left ? 0x70 : 0xFF);
    }
    // Two equal half periods, each a busy count of 100000 iterations of a few instructions.
    const kivo::Time first = leds[2].when - leds[1].when;
    const kivo::Time second = leds[3].when - leds[2].when;
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(second), 0.01 * static_cast<double>(first));
    // In the chip's cycles: an instruction from the 16-bit SDRAM takes 2 cycles or more, and none of
    // a loop like this one more than 12.
    EXPECT_GT(first, 100000 * 3 * 2 * 15625ULL) << "at least three instructions an iteration";
    EXPECT_LT(first, 100000 * 12 * 12 * 15625ULL);
}

// A strict runner stops at the undefined instruction before the core takes it.
TEST_F(SystemTest, AStrictRunnerStopsAtAnUndefinedInstruction)
{
    boot();
    ASSERT_TRUE(run_until_sent("listo", 2 * kivo::kSecond));
    run_for(kivo::kMillisecond);
    runner.set_strict(true);
    const std::uint32_t at = runner.pc();
    const std::uint32_t mode = runner.cpsr() & 0x1F;
    runner.patch_code(at, 0xE7F000F0);
    const std::size_t before = board.uart0_output().size();
    ASSERT_EQ(run_for(kivo::kMillisecond), kivo::Runner::Stop::GuestError);
    ASSERT_EQ(board.errors.all().size(), 1U);
    EXPECT_EQ(board.errors.all()[0].what, "undefined instruction");
    EXPECT_EQ(board.errors.all()[0].pc, at);
    EXPECT_EQ(runner.pc(), at);
    EXPECT_EQ(runner.cpsr() & 0x1F, mode) << "the core has not taken it";
    EXPECT_EQ(runner.core_exceptions(), 0U);
    EXPECT_EQ(run_for(kivo::kMillisecond), kivo::Runner::Stop::GuestError) << "it stops there again";
    EXPECT_EQ(board.uart0_output().size(), before);
    guard.accept_guest_errors();
}

INSTANTIATE_TEST_SUITE_P(EverySlot, FatalErrorTest, ::testing::ValuesIn(all_slots()),
                         [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.handler); });

}  // namespace
