// The time drivers on the ARM image: the one-second RTC tick, and the delays of the real core.

#include "tests/support/system_fixture.h"

#include <cstring>

namespace {

using kivo::kMicrosecond;
using kivo::kMillisecond;
using kivo::kSecond;
using kivo::Time;

class TimeInputTest : public SystemTest {
protected:
    std::uint32_t ram_word(std::uint32_t address)
    {
        std::uint32_t v = 0;
        const std::uint8_t *p = board.ram_at(address, 4);
        EXPECT_NE(p, nullptr);
        if (p != nullptr) {
            std::memcpy(&v, p, 4);
        }
        return v;
    }
    // Runs until `text` has gone out and returns the time it was seen (to the millisecond).
    Time sent_at(const std::string &text, Time limit)
    {
        EXPECT_TRUE(run_until_sent(text, limit)) << text << " never came; console:\n" << board.uart0_output();
        return board.now();
    }
};

// Each tick comes a whole second after the one before, and the main loop reads a calendar that
// has moved on by one second each time.
TEST_F(TimeInputTest, RtcTickArrivesOncePerVirtualSecond)
{
    boot("rtc_tick.elf");
    sent_at("rtc ready\n", 500 * kMillisecond);
    const std::uint32_t ticks = symbol("tick_count");
    const Time opened = board.now();
    while (ram_word(ticks) == 0 && board.now() < opened + 2 * kSecond) {
        ASSERT_EQ(run_for(kMillisecond), kivo::Runner::Stop::TimeReached);
    }
    ASSERT_EQ(ram_word(ticks), 1U);
    const Time first = board.now();
    EXPECT_LE(first - opened, kSecond + kMillisecond);
    for (std::uint32_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(runner.run_until(first + k * kSecond - 2 * kMillisecond), kivo::Runner::Stop::TimeReached);
        EXPECT_EQ(ram_word(ticks), k);
        ASSERT_EQ(runner.run_until(first + k * kSecond + kMillisecond), kivo::Runner::Stop::TimeReached);
        EXPECT_EQ(ram_word(ticks), k + 1);
    }
    run_for(50 * kMillisecond);
    const std::string out = board.uart0_output();
    const std::size_t at = out.find("tick 1 at 0:0:");
    ASSERT_NE(at, std::string::npos) << out;
    const int sec = std::stoi(out.substr(at + 14));
    for (int k = 2; k <= 6; ++k) {
        const std::string line = "\ntick " + std::to_string(k) + " at 0:0:" + std::to_string(sec + k - 1) + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
}

// Each delay lies between two marker bytes; the stopwatch's readings of the software delays
// follow on the console.
TEST_F(TimeInputTest, DelaysLastTheirTimeOnTheRealCore)
{
    boot("delays.elf");
    struct Case {
        const char *what;
        const char *before, *after;
        Time nominal;
    };
    const Case cases[] = {
        {"sw_delay_ms(250)", "\n<1", ">1", 250 * kMillisecond},
        {"sw_delay_s(1)", "\n<2", ">2", kSecond},
        {"timer3_delay_ms(250)", "\n<3", ">3", 250 * kMillisecond},
        {"timer3_delay_s(1)", "\n<4", ">4", kSecond},
        {"the stopwatch's count", "\n<5", ">5", 1234 * 100 * kMicrosecond},
        {"the stopwatch's count, one more", "\n<6", ">6", 1235 * 100 * kMicrosecond},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Time start = sent_at(c.before, 2 * kSecond);
        const Time end = sent_at(c.after, 2 * kSecond);
        // Both markers leave an empty FIFO and are seen to the millisecond.
        EXPECT_NEAR(static_cast<double>(end - start), static_cast<double>(c.nominal),
                    0.01 * static_cast<double>(c.nominal) + static_cast<double>(kMillisecond));
    }
    sent_at("sw_delay_s(1): ", 3 * kSecond);
    run_for(20 * kMillisecond);
    const std::string out = board.uart0_output();
    const std::size_t ms = out.find("sw_delay_ms(100): ");
    const std::size_t s = out.find("sw_delay_s(1): ");
    ASSERT_NE(ms, std::string::npos);
    EXPECT_NEAR(std::stoi(out.substr(ms + 18)), 1000, 10);
    EXPECT_NEAR(std::stoi(out.substr(s + 15)), 10000, 100);
}

}  // namespace
