// The down-counter the chip's timers share: its count between events and its three reload
// policies, and that the prescaler restarts when the counter is loaded or its clock changes.

#include <gtest/gtest.h>

#include <vector>

#include "board/soc/down_counter.h"

namespace {

using kivo::DownCounter;
using kivo::Scheduler;
using kivo::Time;

constexpr Time kTick = 1000;
using AtZero = DownCounter::AtZero;

struct CounterTest : ::testing::Test {
    Scheduler scheduler;
    std::vector<Time> zeros;
    DownCounter counter{scheduler, [this] { zeros.push_back(scheduler.now()); }};

    std::uint32_t at(Time t)
    {
        scheduler.advance_to(t);
        return counter.count();
    }
};

// Count 3, reload 5, read after each tick: what each policy does at and after 0.
TEST_F(CounterTest, EachPolicyAtZero)
{
    struct Case {
        const char *what;
        AtZero policy;
        std::vector<std::uint32_t> counts;  // after 1, 2, ... ticks
        std::vector<Time> zeros;            // in ticks
    };
    const Case cases[] = {
        {"one-shot rests at 0", AtZero::Stop, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {3}},
        {"0 lasts a tick, then reload: periods of 6", AtZero::ReloadNextTick, {2, 1, 0, 5, 4, 3, 2, 1, 0, 5}, {3, 9}},
        {"reloaded instead of 0: periods of 5", AtZero::ReloadAtOnce, {2, 1, 5, 4, 3, 2, 1, 5, 4, 3}, {3, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Time start = scheduler.now();
        zeros.clear();
        counter.set_at_zero(c.policy);
        counter.set_reload(5);
        counter.load(3);
        counter.set_period(kTick);
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            EXPECT_EQ(at(start + (i + 1) * kTick), c.counts[i]) << "after tick " << i + 1;
            EXPECT_EQ(at(start + (i + 1) * kTick + kTick - 1), c.counts[i]) << "just before tick " << i + 2;
        }
        std::vector<Time> expected;
        for (const Time z : c.zeros) {
            expected.push_back(start + z * kTick);
        }
        EXPECT_EQ(zeros, expected);
        counter.set_period(0);
    }
}

// Reading seldom gives the same counts as reading often, over many reloads.
TEST_F(CounterTest, CountWorkedOutAcrossReloadsWithoutEvents)
{
    for (const AtZero policy : {AtZero::ReloadNextTick, AtZero::ReloadAtOnce}) {
        Scheduler quiet;
        DownCounter seldom(quiet, [] {});
        seldom.set_at_zero(policy);
        seldom.set_reload(6);
        seldom.load(4);
        seldom.set_period(kTick);
        counter.set_at_zero(policy);
        counter.set_reload(6);
        counter.load(4);
        counter.set_period(kTick);
        const Time start = scheduler.now();
        for (Time t = 0; t < 40 * kTick; t += kTick / 2) {
            scheduler.advance_to(start + t);
            counter.count();
        }
        // The quiet scheduler's events fire only when advanced to: jump straight to the end.
        quiet.advance_to(quiet.now() + 40 * kTick - kTick / 2);
        EXPECT_EQ(seldom.count(), counter.count()) << static_cast<int>(policy);
        counter.set_period(0);
    }
}

// A load or a new period starts a fresh tick; stopping keeps the count and the time towards it.
TEST_F(CounterTest, PrescalerRestartsOnLoadAndPeriodChange)
{
    counter.set_at_zero(AtZero::Stop);
    counter.load(10);
    counter.set_period(kTick);
    EXPECT_EQ(at(kTick + kTick / 2), 9U);
    counter.load(10);
    EXPECT_EQ(at(2 * kTick + kTick / 2 - 1), 10U) << "a full tick after the load";
    EXPECT_EQ(at(2 * kTick + kTick / 2), 9U);
    counter.set_period(2 * kTick);
    EXPECT_EQ(at(4 * kTick + kTick / 2 - 1), 9U);
    EXPECT_EQ(at(4 * kTick + kTick / 2), 8U) << "a full new period after the change";
    counter.set_period(0);
    EXPECT_EQ(at(100 * kTick), 8U) << "stopped";
    EXPECT_TRUE(zeros.empty());
}

// The time of the next step is exact: the count holds until the picosecond before it and has
// moved at it, whatever the policy, after a load mid-tick and across a zero; a counter stopped or
// resting at 0 never steps.
TEST_F(CounterTest, NextStepIsWhenTheCountMoves)
{
    for (const AtZero policy : {AtZero::Stop, AtZero::ReloadNextTick, AtZero::ReloadAtOnce}) {
        SCOPED_TRACE(static_cast<int>(policy));
        counter.set_at_zero(policy);
        counter.set_reload(4);
        counter.set_period(kTick);
        at(scheduler.now() + kTick / 3);
        counter.load(2);  // mid-tick: the next step is a full tick away
        for (int step = 0; step < 8; ++step) {
            const Time now = scheduler.now();
            const std::uint32_t count = counter.count();
            const Time next = counter.next_step();
            if (policy == AtZero::Stop && count == 0) {
                EXPECT_EQ(next, kivo::kNever);
                break;
            }
            ASSERT_GT(next, now);
            EXPECT_EQ(at(next - 1), count) << "step " << step;
            EXPECT_NE(at(next), count) << "step " << step;
            at(next + kTick / 4);  // read again between two steps
        }
        counter.set_period(0);
        EXPECT_EQ(counter.next_step(), kivo::kNever) << "stopped";
    }
}

}  // namespace
