// The PWM timer model: what a driver relies on and gets wrong most easily.

#include "tests/support/model_fixture.h"

namespace {

using kivo::kMicrosecond;
using kivo::Time;

constexpr std::uint32_t kTcfg0 = chip::kTCFG0;
constexpr std::uint32_t kTcfg1 = chip::kTCFG1;
constexpr std::uint32_t kTcon = chip::kTCON;
constexpr std::uint32_t kTcntb3 = chip::kTCNTB(3);
constexpr std::uint32_t kTcnto3 = chip::kTCNTO(3);
constexpr std::uint32_t kTcntb4 = chip::kTCNTB(4);
constexpr std::uint32_t kTcnto4 = chip::kTCNTO(4);
constexpr std::uint32_t kClkcon = chip::kCLKCON;
constexpr unsigned kTimer3Source = 10;
constexpr unsigned kTimer4Source = 9;
constexpr Time kTick = 100 * kMicrosecond;  // prescaler 199, 1/32 at 64 MHz
constexpr Time kPs = kivo::kPicosecond;

class PwmTimersModelTest : public ModelTest {
protected:
    PwmTimersModelTest()
    {
        wr(kTcfg0, 0xC7C7C7);
        wr(kTcfg1, 0x444444);
    }
};

// The counter takes the buffer only through manual update, and holds while that bit stays set.
TEST_F(PwmTimersModelTest, ManualUpdateLoadsAndHolds)
{
    wr(kTcntb3, 5);
    EXPECT_EQ(rd(kTcnto3), 0U) << "writing the buffer alone loads nothing";
    wr(kTcon, 0x10000);
    step(10 * kTick);
    EXPECT_EQ(rd(kTcnto3), 0U) << "started without a load: nothing to count";
    wr(kTcon, 0x30000);  // start and manual update together
    step(10 * kTick);
    EXPECT_EQ(rd(kTcnto3), 5U) << "held at the buffer while manual update is set";
    EXPECT_FALSE(pending(kTimer3Source));
}

// One-shot: down to 0 in TCNTB ticks, one request, then the counter rests at 0.
TEST_F(PwmTimersModelTest, OneShotStopsAtZeroWithOneRequest)
{
    wr(kTcntb3, 5);
    wr(kTcon, 0x20000);
    wr(kTcon, 0x10000);
    step(kTick - kPs);
    EXPECT_EQ(rd(kTcnto3), 5U);
    step(kPs);
    EXPECT_EQ(rd(kTcnto3), 4U);
    step(4 * kTick - kPs);
    EXPECT_EQ(rd(kTcnto3), 1U);
    EXPECT_FALSE(pending(kTimer3Source));
    step(kPs);
    EXPECT_EQ(rd(kTcnto3), 0U);
    EXPECT_TRUE(pending(kTimer3Source));
    clear_pending(kTimer3Source);
    step(1000 * kTick);
    EXPECT_EQ(rd(kTcnto3), 0U);
    EXPECT_FALSE(pending(kTimer3Source));
}

// Auto-reload takes the buffer as it is at the reload, one tick after the counter reached 0.
TEST_F(PwmTimersModelTest, AutoReloadTakesTheBufferAtEachReload)
{
    wr(kTcntb3, 3);
    wr(kTcon, 0xA0000);
    wr(kTcon, 0x90000);
    struct Step {
        unsigned tick;
        std::uint32_t count;
        bool request;
    };
    const Step steps[] = {{1, 2, false}, {3, 0, true}, {4, 3, false}, {7, 0, true}, {8, 10, false},
                          {18, 0, true}, {19, 10, false}};
    const Time start = board.now();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.tick);
        board.advance_to(start + s.tick * kTick);
        EXPECT_EQ(rd(kTcnto3), s.count);
        EXPECT_EQ(pending(kTimer3Source), s.request);
        clear_pending(kTimer3Source);
        if (s.tick == 7) {
            wr(kTcntb3, 10);
        }
    }
}

TEST_F(PwmTimersModelTest, ChangingAnotherTimersFieldLeavesARunningTimerAlone)
{
    wr(kTcntb3, 100);
    wr(kTcon, 0x20000);
    wr(kTcon, 0x10000);
    step(40 * kTick + kTick / 2);
    wr(kTcntb4, 7);
    wr(kTcon, rd(kTcon) | 0x200000);
    wr(kTcon, (rd(kTcon) & ~0xF00000U) | 0x100000);
    EXPECT_EQ(rd(kTcnto3), 60U);
    EXPECT_EQ(rd(kTcnto4), 7U);
    step(60 * kTick - kTick / 2);
    EXPECT_TRUE(pending(kTimer3Source));
    EXPECT_TRUE(pending(kTimer4Source));
}

// A gated timer block neither counts nor answers; ungated it goes on from where it was.
TEST_F(PwmTimersModelTest, ClockGateFreezesTheCounters)
{
    wr(kTcntb3, 100);
    wr(kTcon, 0x20000);
    wr(kTcon, 0x10000);
    step(30 * kTick);
    wr(kClkcon, rd(kClkcon) & ~0x8U);
    step(500 * kTick);
    EXPECT_EQ(board.timers.count(3), 70U);
    expect_guest_error("read while gated", [&] { rd(kTcnto3); });
    wr(kClkcon, rd(kClkcon) | 0x8U);
    step(70 * kTick);
    EXPECT_EQ(rd(kTcnto3), 0U);
    EXPECT_TRUE(pending(kTimer3Source));
}

TEST_F(PwmTimersModelTest, AccessesTheChipRejects)
{
    expect_guest_error("write to TCNTO3", [&] { wr(kTcnto3, 5); });
    expect_guest_error("byte read of TCON", [&] { rd(kTcon, 1); });
    expect_guest_error("halfword write of TCNTB3", [&] { wr(kTcntb3, 5, 2); });
    expect_guest_error("reserved divider", [&] { wr(kTcfg1, 0x600000); });
    expect_guest_error("past the last register", [&] { rd(chip::kTCNTO(5) + 4); });
    EXPECT_EQ(rd(kTcntb3), 0U) << "the rejected write changed nothing";
}

}  // namespace
