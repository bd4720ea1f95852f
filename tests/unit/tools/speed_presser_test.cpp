// The speed presser on its own: the presses and rests it asks for on the board's clock, and the
// ways a goal ends, against an index the test moves as the wheel emulator would.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kivo-sim/speed_presser.h"

namespace {

using kivo::Time;
using kivo::sim::Source;
using kivo::sim::SpeedPresser;
using kivo::PushButtons;

// One press or release with the time it was asked for; the defaulted comparison lets whole lists
// be checked in one EXPECT_EQ.
struct Edge {
    Time at;
    PushButtons::Button button;
    bool down;
    bool operator==(const Edge &) const = default;
};

// Runs the presser to its end from the board's time `now`, the index moving at each press the way
// the button asks (step 1), the other way (step -1) or not at all (step 0), and gives what it did.
struct Ride {
    std::vector<Edge> edges;
    std::string problem;
    Time ended = 0;
};

Ride ride(SpeedPresser &presser, unsigned index, int step, Time now)
{
    Ride r;
    // The longest ride here is 100 presses, so 200 edges, and 1000 turns is ample; the bound keeps
    // a presser that never finishes from hanging the test.
    for (int turns = 0; presser.busy() && turns < 1000; ++turns) {
        // The clock jumps straight to the time the presser asks for, so the edges carry its exact
        // schedule.
        now = presser.next();
        const SpeedPresser::Turn turn = presser.turn(now, index);
        if (turn.edge) {
            r.edges.push_back({now, turn.edge->button, turn.edge->down});
            if (turn.edge->down) {
                // With step 1, Right raises the index and Left lowers it; step -1 swaps the two.
                const int up = turn.edge->button == PushButtons::Right ? step : -step;
                index = static_cast<unsigned>(static_cast<int>(index) + up);
            }
        }
        if (turn.finished) {
            r.problem = turn.finished->problem;
            r.ended = now;
        }
    }
    return r;
}

TEST(SpeedPresser, PressesHeldThenRestedUntilTheIndexIsReached)
{
    SpeedPresser presser;
    const Time start = 7 * kivo::kMillisecond;
    EXPECT_FALSE(presser.start(12, Source::Page, start).finished);
    EXPECT_EQ(presser.next(), start) << "the first look is due at once";
    const Ride r = ride(presser, 10, 1, start);
    const Time cycle = SpeedPresser::kPress + SpeedPresser::kRelease;
    const std::vector<Edge> expected = {
        {start, PushButtons::Right, true},
        {start + SpeedPresser::kPress, PushButtons::Right, false},
        {start + cycle, PushButtons::Right, true},
        {start + cycle + SpeedPresser::kPress, PushButtons::Right, false},
    };
    // From 10 to 12 takes two presses of Right, so four edges.
    EXPECT_EQ(r.edges, expected);
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.ended, start + 2 * cycle) << "the index is looked at after the last rest";
    EXPECT_EQ(presser.next(), kivo::kNever);
}

TEST(SpeedPresser, GivesUpOnAnIndexThePressesDoNotBringNearer)
{
    const struct {
        int step;
        const char *problem;
        std::size_t presses;
    } cases[] = {
        {0, "the speed index stays at 150 (3 presses changed nothing)", SpeedPresser::kStuckLimit},
        {-1, "the speed index is 50 after 100 presses", SpeedPresser::kPressLimit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.problem);
        SpeedPresser presser;
        presser.start(160, Source::Script, 0);
        const Ride r = ride(presser, 150, c.step, 0);
        EXPECT_EQ(r.problem, c.problem);
        // A press counts two edges, so this also shows that the button is let go before the
        // presser gives up.
        EXPECT_EQ(r.edges.size(), 2 * c.presses);
    }
}

TEST(SpeedPresser, ANewGoalReleasesTheButtonTheOldOneHeld)
{
    SpeedPresser presser;
    presser.start(15, Source::Script, 0);
    // Index 10 is below the goal of 15, so Right goes down, and with no further turn it is still
    // held when the new goal comes.
    ASSERT_TRUE(presser.turn(0, 10).edge->down);
    const Time later = 20 * kivo::kMillisecond;
    const SpeedPresser::Turn replaced = presser.start(5, Source::Page, later);
    ASSERT_TRUE(replaced.edge);
    EXPECT_EQ(replaced.edge->button, PushButtons::Right);
    EXPECT_FALSE(replaced.edge->down);
    ASSERT_TRUE(replaced.finished);
    EXPECT_EQ(replaced.finished->source, Source::Script) << "told to whoever asked for the old goal";
    EXPECT_NE(replaced.finished->problem, "");
    EXPECT_EQ(presser.next(), later + SpeedPresser::kRelease) << "the button rests before the next press";
    // Index 11 lies above the new goal of 5, so the direction turns round.
    EXPECT_EQ(presser.turn(presser.next(), 11).edge->button, PushButtons::Left);
}

TEST(SpeedPresser, APowerOnEndsTheGoalWithoutAnEdge)
{
    SpeedPresser presser;
    EXPECT_FALSE(presser.cancel("gone")) << "nothing under way";
    presser.start(15, Source::Page, 0);
    // This turn puts the button down, so the cancel below comes in the middle of a press.
    presser.turn(0, 10);
    const auto finished = presser.cancel("the board went back to power-on");
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->target, 15U);
    EXPECT_FALSE(presser.busy());
}

}  // namespace
