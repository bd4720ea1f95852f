// The RTC model: its access gate, tick timing, alarm, and the calendar step on its own.

#include "tests/support/model_fixture.h"

namespace {

using kivo::kSecond;
using kivo::Rtc;
using kivo::Time;

constexpr std::uint32_t kRtccon = chip::kRTCCON;
constexpr std::uint32_t kRtcalm = chip::kRTCALM;
constexpr std::uint32_t kAlmsec = chip::kALMSEC;
constexpr std::uint32_t kBcdsec = chip::kBCDSEC;
constexpr std::uint32_t kBcdmin = chip::kBCDMIN;
constexpr std::uint32_t kTicnt = chip::kTICNT;
constexpr std::uint32_t kClkcon = chip::kCLKCON;
constexpr Time kPs = kivo::kPicosecond;
constexpr unsigned kTickSource = kivo::InterruptController::kTick;
constexpr unsigned kAlarmSource = kivo::InterruptController::kRtc;

class RtcModelTest : public ModelTest {};

TEST_F(RtcModelTest, CalendarRegistersOpenOnlyWithRtcconBit0)
{
    expect_guest_error("read while locked", [&] { rd(kBcdsec); });
    expect_guest_error("write while locked", [&] { wr(kBcdmin, 0x42); });
    wr(kAlmsec, 0x17);  // the alarm registers are not behind the gate
    EXPECT_EQ(rd(kAlmsec), 0x17U);
    wr(kRtccon, 0x1);
    EXPECT_EQ(rd(kBcdmin), 0x00U) << "the locked write changed nothing";
    wr(kBcdmin, 0x42, 1);
    EXPECT_EQ(rd(kBcdmin, 1), 0x42U) << "byte access at the register's address";
    expect_guest_error("halfword access", [&] { rd(kBcdmin, 2); });
    expect_guest_error("byte beside the register", [&] { rd(kBcdmin + 1, 1); });
    expect_guest_error("offset without a register", [&] { rd(kRtccon + 4); });
}

// CLKCON's RTC bit cuts the register interface only: the calendar goes on counting.
TEST_F(RtcModelTest, GatedClockStillCounts)
{
    wr(kClkcon, rd(kClkcon) & ~0x800U);
    board.advance_to(board.rtc.next_second() + 2 * kSecond);
    expect_guest_error("access while gated", [&] { rd(kRtccon); });
    wr(kClkcon, rd(kClkcon) | 0x800U);
    wr(kRtccon, 0x1);
    EXPECT_EQ(rd(kBcdsec), 0x03U);
}

// The tick counts n + 1 edges of the 128 Hz clock from the TICNT write.
TEST_F(RtcModelTest, TickComesEveryNPlusOneEdges)
{
    const Time edge = kSecond / 128;
    board.advance_to(10 * edge);  // the dividers started at time 0: this is an edge
    wr(kTicnt, 0x80 | 3);
    const Time start = board.now();
    for (unsigned k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        board.advance_to(start + static_cast<Time>(4 * k) * edge - kPs);
        EXPECT_FALSE(pending(kTickSource));
        step(kPs);
        EXPECT_TRUE(pending(kTickSource));
        clear_pending(kTickSource);
    }
    wr(kTicnt, 0x03);  // count kept, enable off
    step(kSecond);
    EXPECT_FALSE(pending(kTickSource));
}

TEST_F(RtcModelTest, AlarmRequestsAtTheMatchingSecond)
{
    wr(kAlmsec, 0x05);
    wr(kRtcalm, 0x41);  // global enable and seconds
    const Time first = board.rtc.next_second();
    board.advance_to(first + 4 * kSecond - kPs);
    EXPECT_FALSE(pending(kAlarmSource));
    board.advance_to(first + 4 * kSecond);
    EXPECT_TRUE(pending(kAlarmSource));
}

// One count from a value a driver could have written outside the calendar still wraps.
TEST_F(RtcModelTest, CalendarStepFromOddValues)
{
    struct Case {
        const char *what;
        Rtc::Calendar before, after;
    };
    const Case cases[] = {
        {"seconds beyond 59 wrap and carry", {0x7A, 0x10, 0x05, 0x03, 0x2, 0x04, 0x13}, {0x00, 0x11, 0x05, 0x03, 0x2, 0x04, 0x13}},
        {"day 31 of April ends the month", {0x59, 0x59, 0x23, 0x31, 0x2, 0x04, 0x13}, {0x00, 0x00, 0x00, 0x01, 0x3, 0x05, 0x13}},
        {"weekday 0 counts to 1", {0x59, 0x59, 0x23, 0x10, 0x0, 0x04, 0x13}, {0x00, 0x00, 0x00, 0x11, 0x1, 0x04, 0x13}},
        {"month 13 wraps into the next year", {0x59, 0x59, 0x23, 0x31, 0x7, 0x13, 0x13}, {0x00, 0x00, 0x00, 0x01, 0x1, 0x01, 0x14}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Rtc::next(c.before) == c.after);
    }
}

}  // namespace
