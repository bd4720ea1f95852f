// The RTC driver on the virtual board's RTC: initial date, conversions, carries, the double read
// across a carry, and the tick interrupt.

#include "tests/support/clocked_fixture.h"
#include "tests/support/chip_map.h"
#include "rtc.h"

#include <chrono>
#include <vector>

namespace {

using kivo::kMicrosecond;
using kivo::kMillisecond;
using kivo::kSecond;
using kivo::Time;

constexpr std::uint32_t kBitTick = 1U << 20;
constexpr unsigned kTickSlot = 8 + 20;

bool same(const rtc_time_t &a, const rtc_time_t &b)
{
    return a.sec == b.sec && a.min == b.min && a.hour == b.hour && a.mday == b.mday && a.wday == b.wday &&
           a.mon == b.mon && a.year == b.year;
}

std::string text(const rtc_time_t &t)
{
    char s[48];
    std::snprintf(s, sizeof s, "%02u:%02u:%02u %02u/%02u/%02u wday %u", t.hour, t.min, t.sec, t.mday, t.mon, t.year,
                  t.wday);
    return s;
}

class RtcTest : public ClockedTest {
protected:
    RtcTest() { rtc_init(); }

    kivo::Rtc::Calendar bcd() const { return board.rtc.calendar(); }
    // Time until the calendar next counts.
    Time to_next_second() const { return board.rtc.next_second() - board.now(); }
};

TEST_F(RtcTest, FirstReadingAfterInitIsTheInitialDateTakenTwice)
{
    const std::uint64_t reads = board.rtc.calendar_reads();
    rtc_time_t t{};
    rtc_gettime(&t);
    EXPECT_EQ(text(t), text(rtc_time_t{0, 0, 0, 1, 3, 1, 13}));
    EXPECT_EQ(board.rtc.calendar_reads() - reads, 14U) << "seconds 0: read again";
    EXPECT_EQ(reg(chip::kRTCCON) & 1U, 0U) << "calendar locked between calls";
    EXPECT_EQ(reg(chip::kTICNT), 0U);
}

TEST_F(RtcTest, ReadingWithNonZeroSecondsIsTakenOnce)
{
    host.advance(to_next_second() + kMillisecond);
    const std::uint64_t reads = board.rtc.calendar_reads();
    rtc_time_t t{};
    rtc_gettime(&t);
    EXPECT_EQ(t.sec, 1);
    EXPECT_EQ(board.rtc.calendar_reads() - reads, 7U);
}

TEST_F(RtcTest, PutTimeWritesBcd)
{
    rtc_time_t t{59, 59, 23, 31, 7, 12, 99};
    rtc_puttime(&t);
    EXPECT_EQ(bcd(), (kivo::Rtc::Calendar{0x59, 0x59, 0x23, 0x31, 0x7, 0x12, 0x99}));
    EXPECT_EQ(reg(chip::kRTCCON) & 1U, 0U);
}

// The last second of the century rolls over into the first, the weekday wrapping from 7 to 1;
// every boundary is looked at from just before and just after the second's edge.
TEST_F(RtcTest, CarriesRunThroughEveryField)
{
    struct Case {
        rtc_time_t before, after;
    };
    const Case cases[] = {
        {{59, 59, 23, 31, 7, 12, 99}, {0, 0, 0, 1, 1, 1, 0}},
        {{59, 59, 23, 28, 2, 2, 1}, {0, 0, 0, 1, 3, 3, 1}},
        {{59, 59, 23, 28, 2, 2, 0}, {0, 0, 0, 29, 3, 2, 0}},
        {{59, 59, 23, 29, 2, 2, 96}, {0, 0, 0, 1, 3, 3, 96}},
        {{59, 59, 23, 30, 5, 4, 13}, {0, 0, 0, 1, 6, 5, 13}},
        {{59, 59, 23, 30, 5, 5, 13}, {0, 0, 0, 31, 6, 5, 13}},
        {{59, 59, 9, 15, 4, 8, 13}, {0, 0, 10, 15, 4, 8, 13}},
        {{59, 9, 19, 15, 4, 8, 13}, {0, 10, 19, 15, 4, 8, 13}},
        {{9, 0, 0, 1, 1, 1, 13}, {10, 0, 0, 1, 1, 1, 13}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(text(c.before));
        rtc_time_t put = c.before;
        rtc_puttime(&put);
        host.advance(to_next_second() - 10 * kMicrosecond);
        rtc_time_t t{};
        rtc_gettime(&t);
        EXPECT_EQ(text(t), text(c.before));
        host.advance(to_next_second() + kMicrosecond);
        rtc_gettime(&t);
        EXPECT_EQ(text(t), text(c.after));
    }
}

// Every day of the two-digit century (years 2000 to 2099, where every fourth year is a leap
// year) against the standard library's calendar: written at 23:59:59 with its real weekday, one
// second later it must read midnight of the next day and the next weekday (1 = Sunday).
TEST_F(RtcTest, CalendarSweepOfTheCenturyMatchesTheCivilCalendar)
{
    using namespace std::chrono;
    host.set_time_limit(board.now() + 40000 * kSecond);
    auto record = [](sys_days day, unsigned sec, unsigned min, unsigned hour) {
        const year_month_day ymd{day};
        return rtc_time_t{static_cast<uint8>(sec), static_cast<uint8>(min), static_cast<uint8>(hour),
                          static_cast<uint8>(static_cast<unsigned>(ymd.day())),
                          static_cast<uint8>(weekday{day}.c_encoding() + 1),
                          static_cast<uint8>(static_cast<unsigned>(ymd.month())),
                          static_cast<uint8>(static_cast<int>(ymd.year()) - 2000)};
    };
    const sys_days first = year{2000} / January / 1;
    const sys_days last = year{2099} / December / 31;
    unsigned swept = 0;
    for (sys_days day = first; day <= last; day += days{1}, ++swept) {
        rtc_time_t put = record(day, 59, 59, 23);
        rtc_puttime(&put);
        host.advance(to_next_second() + kMicrosecond);
        rtc_time_t got{};
        rtc_gettime(&got);
        rtc_time_t want = record(day + days{1}, 0, 0, 0);
        if (day == last) {
            // After year 99 the clock goes to year 00 and simply counts the weekday on.
            want = rtc_time_t{0, 0, 0, 1, static_cast<uint8>(put.wday % 7 + 1), 1, 0};
        }
        if (!same(got, want)) {
            ADD_FAILURE() << "after " << text(put) << ": " << text(got) << ", expected " << text(want);
            break;
        }
    }
    EXPECT_EQ(swept, 36525U);
}

// Whatever register the second's edge falls on while rtc_gettime reads, the result is the
// calendar of one moment. The call's accesses: RTCCON read and write, then year (access 2) to
// seconds (access 8). An edge between the year and the seconds tears the first reading, whose
// seconds then read 0: the second reading gives the calendar after the carry.
TEST_F(RtcTest, ReadingAcrossTheCarryIsNeverTorn)
{
    const rtc_time_t before{59, 59, 23, 31, 7, 12, 99};
    const rtc_time_t after{0, 0, 0, 1, 1, 1, 0};
    for (unsigned edge = 0; edge <= 12; ++edge) {
        SCOPED_TRACE("edge just after access " + std::to_string(edge));
        rtc_time_t put = before;
        rtc_puttime(&put);
        host.advance(to_next_second() - edge * kAccess - kivo::kPicosecond);
        const std::uint64_t reads = board.rtc.calendar_reads();
        rtc_time_t t{};
        rtc_gettime(&t);
        EXPECT_EQ(text(t), text(edge < 8 ? after : before));
        EXPECT_EQ(board.rtc.calendar_reads() - reads, edge < 8 ? 14U : 7U);
        host.advance(2 * kSecond);
    }
}

// The hazard itself, without the driver: a single pass across the edge mixes the two moments.
TEST_F(RtcTest, SinglePassAcrossTheEdgeMixesTwoMoments)
{
    rtc_time_t put{59, 59, 23, 31, 7, 12, 99};
    rtc_puttime(&put);
    set_reg(chip::kRTCCON, 1);
    host.advance(to_next_second() - kivo::kPicosecond);
    const std::uint32_t year = reg(chip::kBCDYEAR);
    host.advance(kivo::kPicosecond);
    const std::uint32_t mon = reg(chip::kBCDMON), sec = reg(chip::kBCDSEC);
    set_reg(chip::kRTCCON, 0);
    EXPECT_EQ(year, 0x99U);
    EXPECT_EQ(mon, 0x01U);
    EXPECT_EQ(sec, 0x00U);
}

// Out-of-range fields go through the conversion as they are: 123 becomes 0xC3, of which the
// seconds register keeps its seven bits.
TEST_F(RtcTest, OutOfRangeFieldsAreConvertedUnchecked)
{
    rtc_time_t t{123, 0, 0, 1, 1, 1, 13};
    rtc_puttime(&t);
    set_reg(chip::kRTCCON, 1);
    EXPECT_EQ(reg(chip::kBCDSEC), 0xC3U & 0x7FU);
    set_reg(chip::kRTCCON, 0);
}

// --- Tick ----------------------------------------------------------------------------------

std::vector<Time> *ticks = nullptr;
kivo::Board *tick_board = nullptr;

void tick_handler(void)
{
    ticks->push_back(tick_board->now());
    I_ISPC = BIT_TICK;
}

class RtcTickTest : public RtcTest {
protected:
    RtcTickTest()
    {
        ticks = &seen;
        tick_board = &board;
    }
    ~RtcTickTest() override { ticks = nullptr; }
    std::vector<Time> seen;
};

TEST_F(RtcTickTest, TickPeriodFollowsTheCount)
{
    struct Case {
        uint8 count;
        Time period;
    };
    const Case cases[] = {{127, kSecond}, {63, 500 * kMillisecond}, {255, kSecond}, {0, kSecond / 128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.count));
        seen.clear();
        rtc_open(tick_handler, c.count);
        const Time opened = board.now();
        host.advance(c.period + kMillisecond);
        ASSERT_EQ(seen.size(), 1U) << "the first tick within one period";
        EXPECT_LE(seen[0] - opened, c.period);
        for (unsigned k = 1; k <= 3; ++k) {
            host.advance(seen[0] + k * c.period - kivo::kPicosecond - board.now());
            EXPECT_EQ(seen.size(), k);
            host.advance(kivo::kPicosecond);
            EXPECT_EQ(seen.size(), k + 1);
        }
        rtc_close();
    }
}

TEST_F(RtcTickTest, OpenUnmasksTheTickAndCloseUndoesIt)
{
    set_reg(kIntmsk, 0x07FFFFFF);
    rtc_open(tick_handler, 127);
    EXPECT_EQ(reg(kIntmsk), 0xFBEFFFFFU & 0x07FFFFFFU);
    EXPECT_EQ(host.slot(kTickSlot), reinterpret_cast<std::uintptr_t>(tick_handler));
    EXPECT_EQ(reg(chip::kTICNT), 0xFFU);
    host.advance(3 * kSecond);
    EXPECT_EQ(seen.size(), 3U);

    rtc_close();
    EXPECT_EQ(reg(chip::kTICNT), 0U);
    EXPECT_NE(reg(kIntmsk) & kBitTick, 0U);
    EXPECT_EQ(reg(kIntmsk) & (1U << 26), 0U) << "BIT_GLOBAL stays clear";
    EXPECT_EQ(host.slot(kTickSlot), reinterpret_cast<std::uintptr_t>(isr_TICK_dummy));
    host.advance(3 * kSecond);
    EXPECT_EQ(seen.size(), 3U);
    EXPECT_EQ(reg(kIntpnd) & kBitTick, 0U) << "no tick requests once closed";
}

}  // namespace
