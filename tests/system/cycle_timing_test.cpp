// Cycle timing against the ARM7TDMI's instruction timing table: one instruction class at a time,
// 32 copies of it in a row between two reads of a PWM timer's count. The cycles a copy takes
// are the difference the copies make between the two reads, over 32.
//
// The expected counts are worked out by hand, from the table and the memory controller as the
// boot program sets it (bootrom.S): the SDRAM is 16 bits wide, an N transfer takes Trcd + CL =
// 2 + 2 cycles and each S transfer after it one. So, from SDRAM:
//     ARM fetch (a word)     S 2, N 5        data word       N 5, S 2
//     Thumb fetch (a half)   S 1, N 4        halfword, byte  N 4
//     I 1; a multiply's m is charged as 4 (the multiplier here has four significant bytes).

#include "tests/support/core_fixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace arm7;
using kivo::CoreReg;

struct Row {
    const char *what;
    std::uint32_t insn;   // ARM word, or a Thumb halfword when `thumb`
    bool thumb;
    std::uint32_t flags;  // N, Z, C, V as the copies see them
    unsigned cycles;      // worked out by hand
};

constexpr Row kRows[] = {
    // Data processing: 1S; +1I with a register-specified shift; +1S+1N when it writes pc.
    {"add r0, r0, #1: 1S = 2", 0xE2800001, false, 0, 2},
    {"add r0, r0, r1, lsl r2: 1S+1I = 3", 0xE0800211, false, 0, 3},
    {"addeq passed: 1S = 2", 0x02800001, false, kZ, 2},
    {"sub pc, pc, #4 (to the next): 2S+1N = 2+2+5 = 9", 0xE24FF004, false, 0, 9},
    // Multiplies, m = 4.
    {"mul: 1S+4I = 6", 0xE0000291, false, 0, 6},
    {"mla: 1S+5I = 7", 0xE0203291, false, 0, 7},
    {"umull: 1S+5I = 7", 0xE0850291, false, 0, 7},
    {"smlal: 1S+6I = 8", 0xE0E50291, false, 0, 8},
    // Branches: 2S+1N = 2+2+5.
    {"b (to the next): 9", 0xEAFFFFFF, false, 0, 9},
    {"bl (to the next): 9", 0xEBFFFFFF, false, 0, 9},
    // Loads: 1S (fetch) + 1N (data) + 1I; into pc 2S+2N+1I.
    {"ldr r0, [r1]: 2+5+1 = 8", 0xE5910000, false, 0, 8},
    {"ldrb r0, [r1]: 2+4+1 = 7", 0xE5D10000, false, 0, 7},
    {"ldrh r0, [r1]: 2+4+1 = 7", 0xE1D100B0, false, 0, 7},
    {"ldr pc, [r1], #4 (to the next): 2+2+5+5+1 = 15", 0xE491F004, false, 0, 15},
    // Stores: 2N, one the fetch's, one the data's.
    {"str r0, [r1]: 5+5 = 10", 0xE5810000, false, 0, 10},
    {"strb r0, [r1]: 5+4 = 9", 0xE5C10000, false, 0, 9},
    // Multiple transfers: LDM nS+1N+1I, (n+1)S+2N+1I with pc; STM (n-1)S+2N.
    {"ldmia r1, {r4-r7}: 2 + 5+2+2+2 + 1 = 14", 0xE89100F0, false, 0, 14},
    {"ldmia r1!, {r4, pc} (to the next): 2+2+5 + 5+2 + 1 = 17", 0xE8B18010, false, 0, 17},
    {"stmia r1, {r4-r7}: 5 + 5+2+2+2 = 16", 0xE88100F0, false, 0, 16},
    {"swp r0, r2, [r1]: 2 + 5+5 + 1 = 13", 0xE1010092, false, 0, 13},
    {"mrs r0, cpsr: 1S = 2", 0xE10F0000, false, 0, 2},
    {"msr cpsr_f, r0: 1S = 2", 0xE128F000, false, 0, 2},
    // Thumb: the ARM equivalents' cycles, fetched a halfword at a time.
    {"adds r0, #1: 1S = 1", 0x3001, true, 0, 1},
    {"lsls r0, r2: 1S+1I = 2", 0x4090, true, 0, 2},
    {"muls r0, r2 (the multiplier is r0, 1 and then large): 1S+4I = 5", 0x4350, true, 0, 5},
    {"ldr r0, [r1]: 1+5+1 = 7", 0x6808, true, 0, 7},
    {"strh r0, [r1]: 4+4 = 8", 0x8008, true, 0, 8},
    {"ldmia r1!, {r4, r5}: 1 + 5+2 + 1 = 9", 0xC930, true, 0, 9},
    {"b (to the next): 2S+1N = 1+1+4 = 6", 0xE7FF, true, 0, 6},
    {"beq passed (to the next): 6", 0xD0FF, true, kZ, 6},
    // Where the model and the chip part. A condition that fails: the chip takes 1S; the engine
    // skips a failed condition at the start of a block without charging it anything (cycle_time.h).
    {"addne failed: the chip's 1S = 2, the model's 0", 0x12800001, false, kZ, 0},
    // A Thumb conditional branch ends its block with a choice of two ways on, both charged its
    // ticks: not taken it costs the 2S+1N of one taken.
    {"bne not taken: the chip's 1S = 1, the model's 2S+1N = 6", 0xD1FF, true, kZ, 6},
};

// The copies measured, after a few that both layouts have.
constexpr unsigned kCopies = 32;
constexpr unsigned kFew = 8;
constexpr std::uint32_t kMultiplier = 0x12345678;  // four significant bytes: m = 4

class CycleTimingTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Timer 0 counts down every 2 cycles: prescaler 0, divider 1/2, auto-reload.
        board.bus.write(chip::kTCFG0, 0, 4);
        board.bus.write(chip::kTCFG1, 0, 4);
        board.bus.write(chip::kTCNTB(0), 0xFFFF, 4);
        board.bus.write(chip::kTCON, 0x2, 4);
        board.bus.write(chip::kTCON, 0x9, 4);
    }

    // The data the copies read: for a load into pc, where each copy is to go on (the next one),
    // a word each or, for ldmia r1!, {r4, pc}, the second word of a pair.
    void fill_data(std::uint32_t first_copy, unsigned size, bool pairs)
    {
        for (unsigned i = 0; i < 2 * (kFew + kCopies); ++i) {
            poke(data + 4 * i, 0);
        }
        for (unsigned i = 0; i < kFew + kCopies; ++i) {
            poke(data + 4 * (pairs ? 2 * i + 1 : i), first_copy + size * (i + 1));
        }
    }

    // Timer counts between the two reads with `copies` copies of the row's instruction, on a
    // board booted afresh: what the runner learnt of the code before (a timer read where a copy
    // now is would be taken for a device access) is forgotten. The first pass learns the timer
    // reads as device sites; the last is measured.
    std::uint32_t counts(const Row &row, unsigned copies) { return pass_counts(row, copies, 2).back(); }

    // The counts of each pass over the copies.
    std::vector<std::uint32_t> pass_counts(const Row &row, unsigned copies, int passes)
    {
        SetUp();
        if (!row.thumb) {
            std::vector<std::uint32_t> words{0xE5989000};  // ldr r9, [r8]
            words.insert(words.end(), copies, row.insn);
            words.push_back(0xE598A000);  // ldr r10, [r8]
            words.push_back(kLoopHere);
            for (std::size_t i = 0; i < words.size(); ++i) {
                runner.patch_code(code + 4 * static_cast<std::uint32_t>(i), words[i]);
            }
        } else {
            std::vector<std::uint16_t> halves{0x681E};  // ldr r6, [r3]
            halves.insert(halves.end(), copies, static_cast<std::uint16_t>(row.insn));
            halves.push_back(0x681F);  // ldr r7, [r3]
            halves.push_back(kThumbLoopHere);
            halves.push_back(kThumbLoopHere);
            for (std::size_t i = 0; i + 1 < halves.size(); i += 2) {
                runner.patch_code(code + 2 * static_cast<std::uint32_t>(i),
                                  halves[i] | static_cast<std::uint32_t>(halves[i + 1]) << 16);
            }
        }
        std::vector<std::uint32_t> seen;
        for (int pass = 0; pass < passes; ++pass) {
            fill_data(code + (row.thumb ? 2 : 4), row.thumb ? 2 : 4, !row.thumb && row.insn == 0xE8B18010);
            set(CoreReg::Cpsr, kSvc | kI | kF | row.flags | (row.thumb ? kT : 0));
            set(CoreReg::Pc, code);
            set(CoreReg::R0, 1);
            set(CoreReg::R1, data);
            set(CoreReg::R2, kMultiplier);
            set(CoreReg::R3, row.thumb ? chip::kTCNTO(0) : 0);
            set(8, chip::kTCNTO(0));
            EXPECT_EQ(run_for(400 * kivo::kMicrosecond), kivo::Runner::Stop::TimeReached);
            const std::uint32_t before = row.thumb ? get(6) : get(9);
            const std::uint32_t after = row.thumb ? get(7) : get(10);
            seen.push_back((before - after) & 0xFFFF);
        }
        return seen;
    }
};

TEST_F(CycleTimingTest, EachInstructionClassTakesTheTablesCycles)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(std::string(row.thumb ? "Thumb " : "ARM ") + row.what);
        const double span = 2.0 * (counts(row, kFew + kCopies) - static_cast<double>(counts(row, kFew)));
        // A count is 2 cycles: over 32 copies the reading is within an eighth of a cycle.
        EXPECT_NEAR(span / kCopies, row.cycles, 0.13);
    }
}

// A transfer not yet learnt is shown as a trap and carried out by the runner; one whose condition
// fails stays a trap for a few passes, then the engine runs it. Its count must be the same either
// way, or a replay whose code view differs (a breakpoint, a site learnt anew) would not keep time
// with the run it replays.
TEST_F(CycleTimingTest, ATransferCostsTheSameCarriedOutByTheRunnerAsRunByTheEngine)
{
    constexpr Row kFailing[] = {
        {"strne failed", 0x15810000, false, kZ, 0},
        {"ldrne failed", 0x15910000, false, kZ, 0},
    };
    for (const Row &row : kFailing) {
        SCOPED_TRACE(row.what);
        const std::vector<std::uint32_t> seen = pass_counts(row, kCopies, 7);
        // Passes 2..4 carry the copies out as traps, the later ones run them in the engine.
        for (std::size_t pass = 2; pass < seen.size(); ++pass) {
            EXPECT_EQ(seen[pass], seen[1]) << "pass " << pass + 1;
        }
    }
}

}  // namespace

namespace {

// A loop of eight adds, a subs and a taken bne, run `passes` times between two timer reads, with
// SYSCFG's cache mode as given (the probe code writes it first, as the firmware would).
class CacheTimingTest : public CycleTimingTest {
protected:
    double loop_cycles(std::uint32_t syscfg, std::uint32_t passes)
    {
        SetUp();
        std::vector<std::uint32_t> words{0xE58CB000, 0xE5989000};  // str r11, [r12]; ldr r9, [r8]
        words.insert(words.end(), 8, 0xE2811001);                   // add r1, r1, #1
        words.push_back(0xE2500001);                                // subs r0, r0, #1
        words.push_back(0x1AFFFFF5);                                // bne the first add
        words.push_back(0xE598A000);                                // ldr r10, [r8]
        words.push_back(kLoopHere);
        for (std::size_t i = 0; i < words.size(); ++i) {
            runner.patch_code(code + 4 * static_cast<std::uint32_t>(i), words[i]);
        }
        set(CoreReg::Cpsr, kSvc | kI | kF);
        set(CoreReg::Pc, code);
        set(CoreReg::R0, passes);
        set(8, chip::kTCNTO(0));
        set(11, syscfg);
        set(12, chip::kSYSCFG);
        EXPECT_EQ(run_for(400 * kivo::kMicrosecond), kivo::Runner::Stop::TimeReached);
        return 2.0 * ((get(9) - get(10)) & 0xFFFF);
    }
};

// Without the cache a pass is 8 x 1S + 1S + 2S+1N from the SDRAM: 16 + 2 + 9 = 27 cycles. With
// the 8 KB cache (SYSCFG 0x4) every fetch of a pass after the first hits, a cycle each: 8 + 1 + 3
// = 12; the first pass fills the loop's lines, 4 + 7 = 11 cycles each (16 bytes, 8 halfwords).
TEST_F(CacheTimingTest, ALoopThatFitsInTheCacheRunsAtTheCachedCostAfterItsFirstPass)
{
    for (const auto &[syscfg, pass] : {std::pair<std::uint32_t, double>{0x0, 27}, {0x4, 12}, {0x2, 12}}) {
        SCOPED_TRACE("SYSCFG " + std::to_string(syscfg));
        const double one = loop_cycles(syscfg, 1);
        EXPECT_NEAR((loop_cycles(syscfg, 33) - one) / 32, pass, 0.13);
        if (syscfg != 0) {
            EXPECT_GE(one, pass + 3 * 11 - 4) << "the first pass fills the loop's lines";
        }
    }
}

}  // namespace
