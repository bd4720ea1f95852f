// Watchpoints on the running core: the board runs blocks while one is set, and a watched access
// still stops the run right after itself, at its own instruction's time.

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/system_fixture.h"

namespace {

using kivo::Runner;

class WatchpointTest : public SystemTest {};

// Each write of the seconds counter (its interrupt handler, once a second) stops the run after the
// store, where a breakpoint on the store and one step stop, with the same instruction count; the
// run with the watchpoint set gives what the run without it gives.
TEST_F(WatchpointTest, StopsRightAfterTheStoreAndLeavesTheRunAsItWas)
{
    boot();
    runner.add_watchpoint(symbol("segundos"), 4, Runner::Watch::Write);
    struct Hit {
        std::uint32_t pc;
        std::uint64_t instructions;
    };
    std::vector<Hit> hits;
    const kivo::Time end = 3 * kivo::kSecond;
    for (Runner::Stop stop; (stop = runner.run_until(end)) != Runner::Stop::TimeReached;) {
        ASSERT_EQ(stop, Runner::Stop::Watchpoint);
        ASSERT_TRUE(runner.watch_hit().has_value());
        EXPECT_EQ(runner.watch_hit()->address, symbol("segundos"));
        hits.push_back({runner.pc(), runner.instructions()});
    }
    ASSERT_GE(hits.size(), 2U);

    kivo::Board plain_board;
    Runner plain(plain_board);
    plain.load(image);
    ASSERT_EQ(plain.run_until(end), Runner::Stop::TimeReached);
    EXPECT_EQ(plain_board.uart0_output(), board.uart0_output());
    // A run ends with the block in which its time is reached, and the watched page splits blocks at
    // the accesses to it: the two runs may end a few instructions apart (the hits themselves are
    // exact, below).
    EXPECT_NEAR(static_cast<double>(plain.instructions()), static_cast<double>(runner.instructions()), 16.0);

    for (const Hit &hit : hits) {
        kivo::Board stepped_board;
        Runner stepped(stepped_board);
        stepped.load(image);
        stepped.add_breakpoint(hit.pc - 4);
        // Each stop before the one of this hit is an earlier hit's: stepped over.
        while (true) {
            ASSERT_EQ(stepped.run_until(end), Runner::Stop::Breakpoint);
            if (stepped.instructions() + 1 >= hit.instructions) {
                break;
            }
            ASSERT_EQ(stepped.step(), Runner::Stop::Stepped);
        }
        EXPECT_EQ(stepped.step(), Runner::Stop::Stepped);
        EXPECT_EQ(stepped.pc(), hit.pc);
        EXPECT_EQ(stepped.instructions(), hit.instructions);
    }
}

}  // namespace
