// A long ride with a rider who presses any key, holds the buttons, and types valid and garbage
// lines on the serial port at any moment. Afterwards the firmware must still be whole: no guest
// error or fatal error, the distance exactly the metres of the wheel ticks the board produced,
// the riding time and the clock in step with virtual time, every screen reachable, and the stacks
// far from their limits. KIVO_SOAK_HOURS sets the length of the ride (default a quarter hour);
// scripts/soak.sh runs the full day.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "tests/support/system_fixture.h"

namespace {

using kivo::kMillisecond;
using kivo::kSecond;
using kivo::Time;

constexpr unsigned kWheelTickSource = 9;  // timer 4
constexpr std::uint32_t kMetresDivisor = 1024000;  // Q10 mm of circumference to whole metres

class SoakTest : public SystemTest {
protected:
    std::uint32_t read32(const char *name)
    {
        std::uint32_t v = 0;
        std::memcpy(&v, board.ram_at(symbol(name), 4), 4);
        return v;
    }
    unsigned screen() { return *board.ram_at(symbol("num_curr_pantalla"), 1); }

    // The board counts a wheel tick when the core takes its interrupt, and the distance grows a
    // few instructions later, in the handler or a routine it calls: a look while the core is in
    // IRQ mode may fall between the two. Such a look is skipped, and the next one compares the
    // growth over both slices.
    bool in_irq_mode() const
    {
        constexpr std::uint32_t kModeMask = 0x1F, kModeIrq = 0x12;
        return (runner.cpsr() & kModeMask) == kModeIrq;
    }

    // Whole seconds of the RTC's time of day, from its BCD registers as the model holds them.
    unsigned rtc_seconds_of_day()
    {
        const kivo::Rtc::Calendar &c = board.rtc.calendar();
        auto bcd = [](std::uint8_t v) { return static_cast<unsigned>(v >> 4) * 10U + (v & 0xFU); };
        return bcd(c.hour) * 3600 + bcd(c.min) * 60 + bcd(c.sec);
    }

    // Runs on in short slices, checking after each that the distance grew by exactly the metres
    // of the ticks since the last look (unless the rider reset it or changed the wheel).
    void ride(Time duration)
    {
        const Time end = board.now() + duration;
        while (board.now() < end) {
            ASSERT_EQ(runner.run_until(std::min(end, board.now() + 50 * kMillisecond)), kivo::Runner::Stop::TimeReached)
                << (board.errors.any() ? board.errors.all().front().describe() : "main returned");
            if (in_irq_mode()) {
                continue;
            }
            const std::uint64_t ticks = runner.irqs_from(kWheelTickSource);
            const std::uint32_t distance = read32("valor_distancia_max");
            const std::uint32_t perimeter = read32("perimetro");
            if (distance >= distance_ && distance_ >= 4 && perimeter == perimeter_) {
                // EXPECT rather than ASSERT: the counters below must move on even after a mismatch,
                // or every later comparison would be against stale values.
                EXPECT_EQ(distance - distance_, (ticks - ticks_) * (perimeter / kMetresDivisor))
                    << "at " << board.now() / kMillisecond << " ms, " << ticks - ticks_ << " wheel ticks";
                ++checked_;
            }
            ticks_ = ticks;
            distance_ = distance;
            perimeter_ = perimeter;
        }
    }

    void key(unsigned k, Time hold)
    {
        board.keypad.press(k);
        ride(hold);
        board.keypad.release(k);
    }

    // Back to the menu from any screen, answering a clock dialog that may be waiting.
    void go_to_menu()
    {
        for (int tries = 0; tries < 40 && screen() != 0; ++tries) {
            const unsigned s = screen();
            if (s == 2) {
                board.uart0.send_from_host("1\n");
                ride(200 * kMillisecond);
            } else if (s == 1 || s == 5) {
                key(0xF, 100 * kMillisecond);
            } else if (s == 3) {
                key(0, 100 * kMillisecond);
            } else {
                key(0xE, 100 * kMillisecond);
            }
            ride(400 * kMillisecond);
        }
        ASSERT_EQ(screen(), 0U);
    }

    std::uint64_t ticks_ = 0;
    std::uint32_t distance_ = 0;
    std::uint32_t perimeter_ = 0;
    unsigned checked_ = 0;
};

TEST_F(SoakTest, RidesForHoursWhateverTheRiderDoes)
{
    const char *hours_text = std::getenv("KIVO_SOAK_HOURS");
    const double hours = hours_text != nullptr ? std::atof(hours_text) : 0.25;
    boot();
    ASSERT_TRUE(run_until_sent("listo para rodar\n\n", 2 * kSecond));
    ride(500 * kMillisecond);

    std::mt19937 rng(20261222);
    auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    const Time end = static_cast<Time>(hours * 3600.0 * static_cast<double>(kSecond));
    std::set<unsigned> screens_seen;
    unsigned actions = 0;
    while (board.now() < end) {
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3: key(pick(0, 15), pick(30, 300) * kMillisecond); break;
        case 4:
        case 5: {
            const auto which = pick(0, 1) == 0 ? kivo::PushButtons::Left : kivo::PushButtons::Right;
            board.buttons.press(which);
            ride(pick(20, 2500) * kMillisecond);
            board.buttons.release(which);
            break;
        }
        case 6:
        case 7: {
            std::string line = std::to_string(static_cast<int>(pick(0, 120)) - 10);
            line += pick(0, 3) == 0 ? "\r\n" : "\n";
            board.uart0.send_from_host(line);
            break;
        }
        case 8: {
            std::string garbage(pick(1, 1000), '\0');
            for (char &c : garbage) {
                c = static_cast<char>(pick(0, 255));
            }
            board.uart0.send_from_host(garbage + "\n");
            break;
        }
        default: break;
        }
        ++actions;
        screens_seen.insert(screen());
        ride(pick(200, 6000) * kMillisecond);
    }
    EXPECT_GT(actions, 100U);
    EXPECT_GT(checked_, 1000U) << "the distance was compared with the wheel ticks";
    std::printf("soak: %.2f virtual hours, %u rider actions, %u distance checks, %zu screens seen\n", hours,
                actions, checked_, screens_seen.size());
    EXPECT_EQ(board.uart0_output().find("ERROR FATAL"), std::string::npos);

    // A quiet stretch: riding time and the clock follow virtual time second for second.
    go_to_menu();
    ride(2 * kSecond);
    const std::uint32_t riding = read32("segundos");
    const unsigned clock = rtc_seconds_of_day();
    const Time quiet = 120 * kSecond;
    ride(quiet);
    EXPECT_NEAR(static_cast<double>(read32("segundos") - riding), 120.0, 1.0);
    EXPECT_EQ((rtc_seconds_of_day() + 86400 - clock) % 86400, 120U);

    // Every screen can still be reached from the menu.
    const struct {
        unsigned key;
        unsigned screen;
    } visits[] = {{0x0, 1}, {0xF, 0}, {0x1, 5}, {0xF, 0}, {0x3, 3}, {0x0, 0}, {0xE, 7},
                  {0xE, 8}, {0xE, 6}, {0xE, 4}, {0xE, 0}, {0x2, 2}};
    for (const auto &v : visits) {
        key(v.key, 100 * kMillisecond);
        ride(400 * kMillisecond);
        EXPECT_EQ(screen(), v.screen) << "after key " << v.key;
    }
    go_to_menu();

    for (const auto &s : runner.stack_use()) {
        EXPECT_LT(s.used, s.size / 2) << s.mode << " stack";
    }
    EXPECT_FALSE(board.errors.any());
}

}  // namespace
