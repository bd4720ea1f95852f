// The push buttons as PDATG, EXTINTPND and the shared interrupt source show them.

#include <vector>

#include "tests/support/model_fixture.h"

namespace {

using kivo::kMicrosecond;
using kivo::kMillisecond;
using kivo::PushButtons;
using kivo::Time;

constexpr std::uint32_t kPcong = chip::kPCONG;
constexpr std::uint32_t kPdatg = chip::kPDATG;
constexpr std::uint32_t kExtint = chip::kEXTINT;
constexpr std::uint32_t kExtintpnd = chip::kEXTINTPND;
constexpr unsigned kEint4567Source = 21;
constexpr std::uint32_t kBothFalling = 0x22000000;
constexpr std::uint32_t kBothRising = 0x44000000;

class PushButtonsModelTest : public ModelTest {
protected:
    // PG6 and PG7 as EINT6 and EINT7, pull-ups on.
    void arm(std::uint32_t extint)
    {
        wr(kPcong, 0xF000);
        wr(kExtint, extint);
    }
    bool pin_high(unsigned pin) { return (rd(kPdatg) >> pin & 1U) != 0; }
    std::uint32_t take_pending()
    {
        const std::uint32_t pnd = rd(kExtintpnd);
        wr(kExtintpnd, pnd);
        clear_pending(kEint4567Source);
        return pnd;
    }
    // Steps in 10 us and records the time of every level change of the button's pin.
    std::vector<Time> level_changes(unsigned pin, Time span)
    {
        std::vector<Time> changes;
        bool level = pin_high(pin);
        for (Time t = 0; t < span; t += 10 * kMicrosecond) {
            step(10 * kMicrosecond);
            if (pin_high(pin) != level) {
                level = !level;
                changes.push_back(board.now());
            }
        }
        return changes;
    }
};

// Each button pulls only its own pin low and requests only its own pending bit, on the edge
// EXTINT selects.
TEST_F(PushButtonsModelTest, PressPullsThePinLowAndRaisesItsLineOnTheSelectedEdge)
{
    struct Case {
        PushButtons::Button button;
        unsigned pin;
        std::uint32_t pending_bit;
    };
    for (const Case c : {Case{PushButtons::Left, 6, 0x4}, Case{PushButtons::Right, 7, 0x8}}) {
        SCOPED_TRACE(c.pin);
        arm(kBothFalling);
        EXPECT_TRUE(pin_high(6) && pin_high(7)) << "released buttons read 1 through the pull-up";
        board.buttons.press(c.button);
        EXPECT_FALSE(pin_high(c.pin));
        EXPECT_TRUE(pin_high(c.pin == 6 ? 7 : 6));
        EXPECT_TRUE(pending(kEint4567Source));
        EXPECT_EQ(take_pending(), c.pending_bit);

        board.buttons.release(c.button);
        EXPECT_TRUE(pin_high(c.pin));
        EXPECT_EQ(rd(kExtintpnd), 0U) << "a rising edge is not a falling one";
        EXPECT_FALSE(pending(kEint4567Source));

        arm(kBothRising);
        board.buttons.press(c.button);
        EXPECT_EQ(rd(kExtintpnd), 0U);
        board.buttons.release(c.button);
        EXPECT_EQ(take_pending(), c.pending_bit);
    }
}

TEST_F(PushButtonsModelTest, PinsNotInTheirInterruptFunctionRequestNothing)
{
    wr(kExtint, kBothFalling);  // PCONG left at its reset value: inputs
    board.buttons.press(PushButtons::Left);
    EXPECT_FALSE(pin_high(6)) << "the level still reads";
    EXPECT_EQ(rd(kExtintpnd), 0U);
}

TEST_F(PushButtonsModelTest, HoldReleasesAfterItsDuration)
{
    arm(kBothFalling);
    board.buttons.hold(PushButtons::Right, 200 * kMillisecond);
    step(200 * kMillisecond - kMicrosecond);
    EXPECT_TRUE(board.buttons.held(PushButtons::Right));
    EXPECT_FALSE(pin_high(7));
    step(kMicrosecond);
    EXPECT_FALSE(board.buttons.held(PushButtons::Right));
    EXPECT_TRUE(pin_high(7));
}

// A bouncing press chatters within its duration at 50 to 400 us intervals, gives a falling edge
// for every closing and settles closed; the same seed gives the same edges, another seed others.
TEST_F(PushButtonsModelTest, BounceIsBoundedAndDeterministicFromItsSeed)
{
    const Time duration = 3 * kMillisecond;
    auto run = [&](std::uint32_t seed) {
        arm(kBothFalling);
        take_pending();
        const Time start = board.now();
        board.buttons.press(PushButtons::Left, {duration, seed});
        std::vector<Time> changes = level_changes(6, 2 * duration);
        for (Time &t : changes) {
            t -= start;
        }
        EXPECT_TRUE(board.buttons.closed(PushButtons::Left)) << "settled closed";
        board.buttons.release(PushButtons::Left);
        step(kMillisecond);
        return changes;
    };
    const std::vector<Time> first = run(7);
    ASSERT_GE(first.size(), 6U) << "3 ms of chatter at most 400 us apart";
    EXPECT_EQ(first.size() % 2, 0U) << "it ends closed, as it began";
    Time previous = 0;
    for (const Time t : first) {
        EXPECT_LE(t, duration);
        EXPECT_GE(t - previous + 10 * kMicrosecond, PushButtons::kShortestChatter);
        EXPECT_LE(t - previous, PushButtons::kLongestChatter + 10 * kMicrosecond);
        previous = t;
    }
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);

    // Every closing of the contact is a falling edge of its own.
    arm(kBothFalling);
    take_pending();
    board.buttons.press(PushButtons::Right, {duration, 7});
    unsigned edges = 0;
    for (Time t = 0; t < 2 * duration; t += 10 * kMicrosecond) {
        edges += (take_pending() & 0x8) != 0 ? 1 : 0;
        step(10 * kMicrosecond);
    }
    EXPECT_EQ(edges, first.size() / 2 + 1);
}

TEST_F(PushButtonsModelTest, ResetSettlesABounceInWhatTheHostHolds)
{
    arm(kBothFalling);
    board.buttons.press(PushButtons::Left, {5 * kMillisecond, 3});
    step(100 * kMicrosecond);
    board.reset();
    EXPECT_TRUE(board.buttons.closed(PushButtons::Left));
    set_pll_64mhz(board);
    EXPECT_FALSE(pin_high(6));
    step(10 * kMillisecond);
    EXPECT_FALSE(pin_high(6)) << "no chatter after the reset";
}

}  // namespace
