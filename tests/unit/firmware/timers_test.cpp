// Timer 3 as stopwatch, time-out and delay, the calibrated software delays, and timer 0, on the
// virtual board's PWM timers at 64 MHz.

#include "tests/support/clocked_fixture.h"
#include "tests/support/chip_map.h"
#include "timers.h"

#include <functional>
#include <vector>

namespace {

using kivo::kMicrosecond;
using kivo::kMillisecond;
using kivo::kSecond;
using kivo::Time;

// Drives the timer functions on a virtual board whose time moves when a test advances it or the
// driver runs, so durations can be checked to the microsecond and often to the picosecond. The
// fixture's constructor calls timers_init, which calibrates the software delays with timer 3,
// before each test body. The timer 3 tests then read elapsed time or registers directly. The timer
// 0 tests install a handler that logs the time of each call into the fixture, and compare that log
// with the period worked out from prescaler, divider and count.
constexpr std::uint32_t kBitTimer0 = 1U << 13;
// Interrupt sources follow the first eight slots, so source 13 has slot 21.
constexpr unsigned kTimer0Slot = 8 + 13;
constexpr Time kUnit = 100 * kMicrosecond;  // one stopwatch count

// Acknowledges without recording, and differs from timer0_handler so that an unwanted installation
// shows up in the slot.
void other_handler(void) { I_ISPC = BIT_TIMER0; }

class TimersTest : public ClockedTest {
protected:
    TimersTest() { timers_init(); }
    // Reads the stopwatch after a span of virtual time. Register accesses take time too, so
    // callers keep a margin from the edge of a unit.
    std::uint16_t stopwatch_after(Time elapsed)
    {
        timer3_start();
        host.advance(elapsed);
        return timer3_stop();
    }
};

// Timer 3 is left as the calibration's stopwatch left it: stopped, its buffer at 0xFFFF.
TEST_F(TimersTest, InitStopsAndZeroesEveryTimer)
{
    // Leave timers running first, so that the second init has work to do.
    timer0_open_ms(other_handler, 5, TIMER_INTERVAL);
    // Each timer's registers lie 12 bytes after the previous one's. Timer 5 has no compare
    // register, hence the inner check.
    for (std::uint32_t timer = 1; timer < 6; ++timer) {
        set_reg(chip::kTCNTB(0) + 12 * timer, 1000 + timer);
        if (timer < 5) {
            set_reg(chip::kTCMPB(0) + 12 * timer, 7);
        }
    }
    // Two writes are needed: 0xA in a timer's field loads its counter from the buffer with
    // auto-reload on, then 0x9 drops the load bit and starts it.
    set_reg(chip::kTCON, 0x0AAAA0A);
    set_reg(chip::kTCON, 0x0999909);
    timers_init();
    EXPECT_EQ(reg(chip::kTCON), 0U);
    for (std::uint32_t timer = 0; timer < 6; ++timer) {
        SCOPED_TRACE(timer);
        // Without a compare register, timer 5 has its count at offset 4 instead of 8.
        const std::uint32_t count = reg(chip::kTCNTB(0) + 12 * timer + (timer == 5 ? 4 : 8));
        if (timer == 3) {
            EXPECT_EQ(reg(chip::kTCNTB(3)), 0xFFFFU);
        } else {
            EXPECT_EQ(reg(chip::kTCNTB(0) + 12 * timer), 0U);
            EXPECT_EQ(count, 0U) << "counter";
        }
        if (timer < 5) {
            EXPECT_EQ(reg(chip::kTCMPB(0) + 12 * timer), 0U);
        }
    }
    host.advance(100 * kMillisecond);
    // Bits 8 to 13 are the requests of the six timers, with timer 0 at bit 13.
    EXPECT_EQ(reg(kIntpnd) & 0x3F00U, 0U) << "no timer runs on";
}

TEST_F(TimersTest, StopwatchCountsTenthsOfMillisecondsAndSaturates)
{
    struct Case {
        const char *what;
        Time elapsed;
        std::uint16_t reading;
    };
    // The 16-bit counter runs down from 0xFFFF, so the longest measurable span is 65535 units, or
    // 6.5535 s; ten seconds therefore reads the same as saturation.
    const Case cases[] = {
        {"stopped at once", 0, 0},
        {"just before the first unit", kUnit - kMicrosecond, 0},
        {"just after the first unit", kUnit + kMicrosecond, 1},
        {"one second", kSecond, 10000},
        {"just before saturation", 65535 * kUnit - kMicrosecond, 65534},
        {"at saturation", 65535 * kUnit + kMicrosecond, 65535},
        {"ten seconds", 10 * kSecond, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stopwatch_after(c.elapsed), c.reading);
    }
    // 0xC7 is 199, and the prescaler divides by one more: 64 MHz / 200 / 32 = 10 kHz, one count
    // per 100 us.
    EXPECT_EQ((reg(chip::kTCFG0) >> 8) & 0xFF, 0xC7U) << "prescaler 1 for 10 kHz";
    EXPECT_EQ((reg(chip::kTCFG1) >> 12) & 0xF, 4U) << "divider 1/32";
}

TEST_F(TimersTest, StopwatchRestartsFromZeroAfterItSaturated)
{
    // Eight seconds is past the 6.5535 s limit; the next reading must be its own 250 ms, with
    // nothing left of the saturated run.
    EXPECT_EQ(stopwatch_after(8 * kSecond), 65535);
    EXPECT_EQ(stopwatch_after(250 * kMillisecond), 2500);
}

TEST_F(TimersTest, TimeOutExpiresAfterItsUnits)
{
    timer3_start_timeout(50);
    EXPECT_EQ(timer3_timeout(), 0);
    // 50 units are 5 ms. The probe stops 2 us early because the accesses made by the calls also
    // use up time.
    host.advance(5 * kMillisecond - 2 * kMicrosecond);
    EXPECT_EQ(timer3_timeout(), 0);
    host.advance(2 * kMicrosecond);
    EXPECT_EQ(timer3_timeout(), 1);
    host.advance(kSecond);
    EXPECT_EQ(timer3_timeout(), 1) << "an expired time-out stays expired";
}

// Loading 0 would leave the wait for a loaded count without end; 0 is taken as expired.
TEST_F(TimersTest, ZeroTimeOutHasExpiredAtOnce)
{
    // A running stopwatch gives the zero time-out a live count to replace.
    timer3_start();
    const Time taken = time_of([] { timer3_start_timeout(0); });
    EXPECT_LT(taken, 5 * kMicrosecond);
    EXPECT_EQ(timer3_timeout(), 1);
    EXPECT_EQ(reg(chip::kTCNTB(3)), 0U);
}

TEST_F(TimersTest, ZeroDelaysReturnAtOnceAndLeaveTimer3Alone)
{
    // Timer 3 is caught in mid-run, 10 ms into a 100 ms time-out, so a delay that reprogrammed or
    // restarted it would change the registers compared below.
    timer3_start_timeout(1000);
    host.advance(10 * kMillisecond);
    const std::uint32_t tcfg0 = reg(chip::kTCFG0), tcfg1 = reg(chip::kTCFG1), tcntb3 = reg(chip::kTCNTB(3)), tcon = reg(chip::kTCON);
    const std::uint32_t count = reg(chip::kTCNTO(3));
    EXPECT_LT(time_of([] { timer3_delay_ms(0); }), kMicrosecond);
    EXPECT_LT(time_of([] { timer3_delay_s(0); }), kMicrosecond);
    EXPECT_LT(time_of([] { sw_delay_ms(0); }), kMicrosecond);
    EXPECT_LT(time_of([] { sw_delay_s(0); }), kMicrosecond);
    EXPECT_EQ(reg(chip::kTCFG0), tcfg0);
    EXPECT_EQ(reg(chip::kTCFG1), tcfg1);
    EXPECT_EQ(reg(chip::kTCNTB(3)), tcntb3);
    EXPECT_EQ(reg(chip::kTCON), tcon);
    EXPECT_EQ(reg(chip::kTCNTO(3)), count);
}

TEST_F(TimersTest, HardwareMillisecondDelayLastsItsMilliseconds)
{
    const Time taken = time_of([] { timer3_delay_ms(3); });
    EXPECT_GE(taken, 3 * kMillisecond);
    EXPECT_LT(taken, 3 * kMillisecond + 10 * kMicrosecond);
    // 32000 counts at 32 MHz last 1 ms. Three milliseconds in one go would need 96000, more than
    // 16 bits hold, so the count is run once per millisecond.
    EXPECT_EQ(reg(chip::kTCNTB(3)), 32000U) << "mclk / 2000 at mclk / 2";
}

TEST_F(TimersTest, SoftwareDelaysFollowTheCalibration)
{
    struct Case {
        const char *what;
        void (*delay)(uint16);
        uint16 n;
        Time nominal;
    };
    const Case cases[] = {
        {"sw_delay_ms(1)", sw_delay_ms, 1, kMillisecond},
        {"sw_delay_ms(30)", sw_delay_ms, 30, 30 * kMillisecond},
        {"sw_delay_ms(250)", sw_delay_ms, 250, 250 * kMillisecond},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Time taken = time_of([&] { c.delay(c.n); });
        // One percent allows 10 us on 1 ms and 2.5 ms on 250 ms.
        EXPECT_NEAR(static_cast<double>(taken), static_cast<double>(c.nominal), 0.01 * static_cast<double>(c.nominal));
    }
}

// At 16 MHz one pass of the delay loop costs the host build 250 ns, so the calibration measures
// 2500 units: loop_s = 10^10 / 2500 = 4 000 000 and sw_delay_ms(30) runs 120 000 passes.
TEST_F(TimersTest, CalibrationOfAQuarterSecondGivesFourMillionPassesASecond)
{
    set_reg(kPllcon, 0x38023);  // (56 + 8) x 8 MHz / (4 x 8) = 16 MHz
    // The PLL write changes the board's real speed, while mclk is the figure the driver calculates
    // with. Both must agree before timers_init calibrates again.
    mclk = 16000000U;
    timers_init();
    // Four cycles at 16 MHz are 250 ns, so the 120000 passes last exactly 30 ms and the 4000000
    // passes exactly 1 s.
    const Time pass = 4 * kivo::cycles_to_time(1, 16000000);
    EXPECT_EQ(time_of([] { sw_delay_ms(30); }), 120000 * pass);
    EXPECT_EQ(time_of([] { sw_delay_s(1); }), 4000000 * pass);
}

// --- Timer 0 -------------------------------------------------------------------------------

std::vector<Time> *timer0_calls = nullptr;
// A handler takes no arguments, so it reaches the current test's log and board through these
// pointers, which Timer0Test sets.
kivo::Board *timer0_board = nullptr;

// Takes the time before the acknowledging write, which costs an access itself. Without that write
// the request would stay in service.
void timer0_handler(void)
{
    timer0_calls->push_back(timer0_board->now());
    I_ISPC = BIT_TIMER0;
}

class Timer0Test : public TimersTest {
protected:
    // Puts the default handler in the slot, so that snapshots taken before the first open have a
    // known value to compare.
    Timer0Test()
    {
        timer0_calls = &calls;
        timer0_board = &board;
        host.set_slot(kTimer0Slot, reinterpret_cast<std::uintptr_t>(isr_TIMER0_dummy));
    }
    // Runs before the calls member is destroyed, so the pointer never outlives the vector.
    ~Timer0Test() override { timer0_calls = nullptr; }

    // What a rejected call must leave alone, including the running count, which a reload would
    // disturb.
    struct Snapshot {
        std::uint32_t tcfg0, tcfg1, tcon, tcntb0, tcnto0, intmsk;
        std::uintptr_t slot;
        bool operator==(const Snapshot &) const = default;
    };
    Snapshot snapshot()
    {
        return {reg(chip::kTCFG0), reg(chip::kTCFG1), reg(chip::kTCON), reg(chip::kTCNTB(0)), reg(chip::kTCNTB(0) + 8), reg(kIntmsk),
                host.slot(kTimer0Slot)};
    }

    std::vector<Time> calls;
};

// The counter runs down from TCNTB0 to 0, which calls the handler; each reload then takes one
// more tick, so the calls come TCNTB0 ticks after the start and TCNTB0 + 1 ticks apart.
TEST_F(Timer0Test, TickRatesOfEachBand)
{
    struct Case {
        uint16 tps;
        std::uint32_t prescaler, divider, count;
        Time tick;
    };
    // Rows sit on both sides of each band edge. For 11 calls a second, 64 MHz / 5 / 32 gives a 2.5
    // us tick, and 400000 / 11 truncates to 36363.
    const Case cases[] = {
        {1, 0x31, 4, 40000, 25 * kMicrosecond},
        {10, 0x31, 4, 4000, 25 * kMicrosecond},
        {11, 0x04, 4, 36363, 2500 * kivo::kNanosecond},
        {100, 0x04, 4, 4000, 2500 * kivo::kNanosecond},
        {101, 0x00, 3, 39603, 250 * kivo::kNanosecond},
        {1000, 0x00, 3, 4000, 250 * kivo::kNanosecond},
        {1001, 0x00, 0, 31968, 31250 * kivo::kPicosecond},
        {65535, 0x00, 0, 488, 31250 * kivo::kPicosecond},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tps);
        calls.clear();
        timer0_open_tick(timer0_handler, c.tps);
        const Time start = board.now() - kAccess;  // the start bit was the last write
        EXPECT_EQ(reg(chip::kTCFG0) & 0xFF, c.prescaler);
        EXPECT_EQ(reg(chip::kTCFG1) & 0xF, c.divider);
        EXPECT_EQ(reg(chip::kTCNTB(0)), c.count);
        EXPECT_EQ(reg(chip::kTCON) & 0xF, 0x9U) << "running with auto-reload";
        const Time first = start + c.count * c.tick;
        for (unsigned k = 0; k < 3; ++k) {
            // At one call a second the first comes after 1 s and the second 1.000025 s later. Each
            // is bracketed by one picosecond: absent just before it is due, present at it.
            const Time due = first + static_cast<Time>(k) * (c.count + 1) * c.tick;
            host.advance(due - kivo::kPicosecond - board.now());
            EXPECT_EQ(calls.size(), k);
            host.advance(kivo::kPicosecond);
            ASSERT_EQ(calls.size(), k + 1);
        }
        timer0_close();
    }
}

TEST_F(Timer0Test, MillisecondIntervalAndOneShot)
{
    timer0_open_ms(timer0_handler, 250, TIMER_INTERVAL);
    EXPECT_EQ(reg(chip::kTCNTB(0)), 2500U);
    EXPECT_EQ(reg(chip::kTCON) & 0xF, 0x9U);
    // With 100 us ticks the calls fall at 250, 500.1, 750.2 and 1000.3 ms, so the fourth needs
    // slightly more than a second.
    host.advance(1001 * kMillisecond);
    EXPECT_EQ(calls.size(), 4U) << "four calls a second";
    timer0_close();

    calls.clear();
    timer0_open_ms(timer0_handler, 20, TIMER_ONE_SHOT);
    const Time start = board.now() - kAccess;
    EXPECT_EQ(reg(chip::kTCON) & 0xF, 0x1U) << "running without auto-reload";
    // A hundred periods pass, so an automatic reload would show as further calls.
    host.advance(2 * kSecond);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0] - start, 20 * kMillisecond);
    EXPECT_EQ(reg(chip::kTCNTB(0) + 8), 0U) << "a one-shot timer rests at 0";
}

TEST_F(Timer0Test, OpenStoresTheHandlerAndUnmasksOnlyTimer0)
{
    // Starting with every clock gated and every source masked shows that the open itself sets 0x80
    // and 0x8 in CLKCON and clears just timer 0's mask and the global bit.
    set_reg(chip::kCLKCON, 0x0);
    set_reg(kIntmsk, 0x07FFFFFF);
    timer0_open_ms(timer0_handler, 5, TIMER_INTERVAL);
    EXPECT_EQ(reg(chip::kCLKCON), 0x88U);
    EXPECT_EQ(host.slot(kTimer0Slot), reinterpret_cast<std::uintptr_t>(timer0_handler));
    EXPECT_EQ(reg(kIntmsk), 0x07FFFFFFU & ~(kBitTimer0 | (1U << 26)));
}

TEST_F(Timer0Test, CloseStopsMasksAndPutsTheDefaultBack)
{
    timer0_open_tick(timer0_handler, 100);
    // Calls come about every 10 ms, so the timer has already been firing when it is closed.
    host.advance(35 * kMillisecond);
    timer0_close();
    EXPECT_EQ(reg(chip::kTCNTB(0)), 0U);
    EXPECT_EQ(reg(chip::kTCMPB(0)), 0U);
    EXPECT_EQ(reg(chip::kTCON) & 0xF, 0U);
    EXPECT_NE(reg(kIntmsk) & kBitTimer0, 0U);
    EXPECT_EQ(host.slot(kTimer0Slot), reinterpret_cast<std::uintptr_t>(isr_TIMER0_dummy));
    const std::size_t seen = calls.size();
    host.advance(100 * kMillisecond);
    EXPECT_EQ(calls.size(), seen);
}

// A rate of 0, a period of 0 or beyond 6553 ms (10 x ms wraps 16 bits) and a mode other than the
// two leave timer 0 as it was, closed or open.
TEST_F(Timer0Test, RejectedArgumentsLeaveTimer0AsItWas)
{
    // The wrapped periods would otherwise look valid: 6554 ms gives 65540, which becomes 4 in 16
    // bits and would fire after 0.4 ms.
    const std::function<void()> rejected[] = {
        [] { timer0_open_tick(other_handler, 0); },
        [] { timer0_open_ms(other_handler, 0, TIMER_ONE_SHOT); },
        [] { timer0_open_ms(other_handler, 6554, TIMER_INTERVAL); },
        [] { timer0_open_ms(other_handler, 65535, TIMER_ONE_SHOT); },
        [] { timer0_open_ms(other_handler, 100, 2); },
        [] { timer0_open_ms(other_handler, 100, 0xFF); },
    };
    // The closed pass must come first, since the open one leaves timer 0 running for the check
    // after the loops.
    for (const bool open : {false, true}) {
        if (open) {
            timer0_open_ms(timer0_handler, 7, TIMER_INTERVAL);
        }
        for (std::size_t i = 0; i < std::size(rejected); ++i) {
            SCOPED_TRACE(std::string(open ? "open, call " : "closed, call ") + std::to_string(i));
            const Snapshot before = snapshot();
            rejected[i]();
            EXPECT_EQ(snapshot(), before);
        }
    }
    calls.clear();
    // Calls fall at about 7 ms and then every 7.1 ms; the ninth comes near 63.8 ms and the tenth
    // would need 70.9 ms.
    host.advance(70 * kMillisecond);
    EXPECT_EQ(calls.size(), 9U) << "the open timer kept its handler and its 7 ms period (7.1 ms with reload)";
}

TEST_F(Timer0Test, LongestMillisecondPeriodIsLoadedWhole)
{
    timer0_open_ms(timer0_handler, 6553, TIMER_ONE_SHOT);
    // Ten counts per millisecond give 65530, just inside the 16-bit limit of 65535.
    EXPECT_EQ(reg(chip::kTCNTB(0)), 65530U);
}

}  // namespace
