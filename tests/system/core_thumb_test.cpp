// The core in Thumb state as the ARM7TDMI runs it (ARMv4T): data processing and its flags, loads
// and stores, BL and BX, and the ways of writing pc, of which only BX changes state.

#include "tests/support/core_fixture.h"

#include <iterator>
#include <string>

namespace {

using namespace arm7;

class ThumbTest : public CoreTest {};

struct ThumbAlu {
    const char *text;
    std::uint16_t insn;
    std::uint32_t a;         // in r0 and r8 (the first operand and destination)
    std::uint32_t b;         // in r1 and r9 (the second operand, or the shift amount)
    std::uint32_t flags_in;  // NZCV before
    unsigned rd;             // the register the result is in
    std::uint32_t result;
    std::uint32_t flags;     // NZCV after
};

// Each instruction once, from the flags given: the result and all four flags after it (MUL
// leaves C meaningless on this core, so it is not compared there).
TEST_F(ThumbTest, DataProcessingGivesTheResultsAndFlagsOfTheArm7tdmi)
{
    const ThumbAlu cases[] = {
        {"movs r0, #0 keeps C and V", 0x2000, 5, 0, kC | kV, 0, 0, kZ | kC | kV},
        {"movs r0, #0x80 clears N and Z", 0x2080, 5, 0, kN | kZ, 0, 0x80, 0},
        {"adds r0, #1 overflows", 0x3001, 0x7FFFFFFF, 0, 0, 0, 0x80000000, kN | kV},
        {"subs r0, #1 borrows", 0x3801, 0, 0, kC, 0, 0xFFFFFFFF, kN},
        {"cmp r0, #5, equal", 0x2805, 5, 0, kN, 0, 5, kZ | kC},
        {"adds r0, r0, r1 carries out", 0x1840, 0xFFFFFFFF, 1, 0, 0, 0, kZ | kC},
        {"subs r0, r0, r1 overflows", 0x1A40, 0x80000000, 1, 0, 0, 0x7FFFFFFF, kC | kV},
        {"adds r0, r1, #7", 0x1DC8, 0, 0xFFFFFFF9, 0, 0, 0, kZ | kC},
        {"subs r0, r1, #0 sets C", 0x1E08, 7, 0, 0, 0, 0, kZ | kC},
        {"lsls r0, r1, #0 keeps C", 0x0008, 0, 0x80000000, kV, 0, 0x80000000, kN | kV},
        {"lsls r0, r1, #31", 0x07C8, 0, 3, 0, 0, 0x80000000, kN | kC},
        {"lsrs r0, r1, #0 is by 32", 0x0808, 1, 0x80000000, 0, 0, 0, kZ | kC},
        {"asrs r0, r1, #0 is by 32", 0x1008, 1, 0x80000000, 0, 0, 0xFFFFFFFF, kN | kC},
        {"lsls r0, r1 by 0 keeps C", 0x4088, 0x40000000, 0, kC | kV, 0, 0x40000000, kC | kV},
        {"lsls r0, r1 by 1", 0x4088, 0x80000001, 1, 0, 0, 2, kC},
        {"lsls r0, r1 by 32", 0x4088, 1, 32, 0, 0, 0, kZ | kC},
        {"lsls r0, r1 by 33", 0x4088, 0xFFFFFFFF, 33, kC, 0, 0, kZ},
        {"lsls r0, r1 by the bottom byte only", 0x4088, 1, 0x101, kC, 0, 2, 0},
        {"lsrs r0, r1 by 0 keeps C", 0x40C8, 1, 0, 0, 0, 1, 0},
        {"lsrs r0, r1 by 32", 0x40C8, 0x80000000, 32, 0, 0, 0, kZ | kC},
        {"lsrs r0, r1 by 33", 0x40C8, 0xFFFFFFFF, 33, kC, 0, 0, kZ},
        {"asrs r0, r1 by 0 keeps C", 0x4108, 0x80000001, 0, 0, 0, 0x80000001, kN},
        {"asrs r0, r1 by 32", 0x4108, 0x80000000, 32, 0, 0, 0xFFFFFFFF, kN | kC},
        {"asrs r0, r1 by 200", 0x4108, 0x7FFFFFFF, 200, kC, 0, 0, kZ},
        {"rors r0, r1 by 0 keeps C", 0x41C8, 0x80000001, 0, 0, 0, 0x80000001, kN},
        {"rors r0, r1 by 32", 0x41C8, 0x80000001, 32, 0, 0, 0x80000001, kN | kC},
        {"rors r0, r1 by 36", 0x41C8, 0xF, 36, 0, 0, 0xF0000000, kN | kC},
        {"adcs r0, r1 with carry in", 0x4148, 0xFFFFFFFF, 0, kC, 0, 0, kZ | kC},
        {"adcs r0, r1 overflows", 0x4148, 0x7FFFFFFF, 0, kC, 0, 0x80000000, kN | kV},
        {"sbcs r0, r1, carry clear", 0x4188, 5, 2, 0, 0, 2, kC},
        {"sbcs r0, r1, 0 - 0 - 1", 0x4188, 0, 0, 0, 0, 0xFFFFFFFF, kN},
        {"sbcs r0, r1, carry set", 0x4188, 5, 5, kC, 0, 0, kZ | kC},
        {"cmp r0, r1 borrows", 0x4288, 1, 2, 0, 0, 1, kN},
        {"negs r0, r1 of 1", 0x4248, 0, 1, kZ | kC, 0, 0xFFFFFFFF, kN},
        {"negs r0, r1 of 0", 0x4248, 7, 0, 0, 0, 0, kZ | kC},
        {"negs r0, r1 of 0x80000000", 0x4248, 0, 0x80000000, 0, 0, 0x80000000, kN | kV},
        {"muls r0, r1 keeps the low word and V", 0x4348, 0x10001, 0x10001, kV, 0, 0x00020001, kV},
        {"muls r0, r1 negative", 0x4348, 0xFFFFFFFD, 5, 0, 0, 0xFFFFFFF1, kN},
        {"muls r0, r1 zero", 0x4348, 0x10000, 0x10000, 0, 0, 0, kZ},
        {"add r0, r9 sets no flags", 0x4448, 0xFFFFFFFF, 1, kN | kV, 0, 0, kN | kV},
        {"add r8, r1", 0x4488, 0x10, 0x20, kZ, 8, 0x30, kZ},
        {"mov r0, r9 sets no flags", 0x4648, 5, 0, kN, 0, 0, kN},
        {"mov r8, r1", 0x4688, 5, 0x1234, 0, 8, 0x1234, 0},
        {"cmp r0, r9 overflows", 0x4548, 0x80000000, 1, 0, 0, 0x80000000, kC | kV},
        {"cmp r8, r1, equal", 0x4588, 3, 3, kN, 8, 3, kZ | kC},
    };
    for (const ThumbAlu &c : cases) {
        SCOPED_TRACE(c.text);
        place_thumb({c.insn, kThumbLoopHere}, kSvc | kI | kF | c.flags_in);
        set(0U, c.a);
        set(8U, c.a);
        set(1U, c.b);
        set(9U, c.b);
        run();
        EXPECT_EQ(get(c.rd), c.result) << std::hex << get(c.rd);
        const bool mul = (c.insn & 0xFFC0) == 0x4340;
        const std::uint32_t compared = mul ? ~kC : ~0U;
        EXPECT_EQ(runner.cpsr() & compared, (kSvc | kI | kF | kT | c.flags) & compared) << std::hex << runner.cpsr();
        EXPECT_EQ(runner.pc(), code + 2);
    }
}

struct ThumbTransfer {
    const char *text;
    std::uint16_t insn;  // r0 loaded or stored through r1 = probe_data (or sp = probe_data), offset r2
    std::uint32_t r2;
    int word;            // the word of probe_data a store changes (-1: a load, which changes none)
    std::uint32_t want;  // r0 after a load, or that word after a store
};

// Every form of Thumb load and store, also at addresses that are not a multiple of the size: a
// word load rotates the aligned word, a word or halfword store goes to the aligned address, a
// halfword load at an odd address rotates the halfword below, a signed one loads the byte.
TEST_F(ThumbTest, LoadsAndStoresAreTheArm7tdmis)
{
    const ThumbTransfer transfers[] = {
        {"ldr r0, [r1, #4]", 0x6848, 0, -1, 0x8596A7B8},
        {"ldr r0, [r1, r2]", 0x5888, 8, -1, 0x99AABBCC},
        {"ldr r0, [r1, r2], unaligned", 0x5888, 6, -1, 0xA7B88596},
        {"ldrb r0, [r1, r2]", 0x5C88, 6, -1, 0x96},
        {"ldrh r0, [r1, r2]", 0x5A88, 6, -1, 0x8596},
        {"ldsh r0, [r1, r2]", 0x5E88, 6, -1, 0xFFFF8596},
        {"ldsb r0, [r1, r2]", 0x5688, 6, -1, 0xFFFFFF96},
        {"ldrh r0, [r1, r2], odd", 0x5A88, 5, -1, 0xB80000A7},
        {"ldsh r0, [r1, r2], odd", 0x5E88, 5, -1, 0xFFFFFFA7},
        {"ldrb r0, [r1, #5]", 0x7948, 0, -1, 0xA7},
        {"ldrh r0, [r1, #2]", 0x8848, 0, -1, 0xF1E2},
        {"ldr r0, [sp, #12]", 0x9803, 0, -1, 0xDDEEFF80},
        {"str r0, [r1, #4]", 0x6048, 0, 1, 0x0BADF00D},
        {"str r0, [r1, r2], unaligned", 0x5088, 6, 1, 0x0BADF00D},
        {"strh r0, [r1, r2]", 0x5288, 6, 1, 0xF00DA7B8},
        {"strh r0, [r1, r2], odd", 0x5288, 5, 1, 0x8596F00D},
        {"strb r0, [r1, r2]", 0x5488, 6, 1, 0x850DA7B8},
        {"strh r0, [r1, #2]", 0x8048, 0, 0, 0xF00DD3C4},
        {"strb r0, [r1, #3]", 0x70C8, 0, 0, 0x0DE2D3C4},
        {"str r0, [sp, #8]", 0x9002, 0, 2, 0x0BADF00D},
    };
    // Every byte has its top bit set, so that a sign extension shows.
    const std::uint32_t memory[4] = {0xF1E2D3C4, 0x8596A7B8, 0x99AABBCC, 0xDDEEFF80};
    constexpr std::uint32_t kR0 = 0x0BADF00D;
    for (const ThumbTransfer &t : transfers) {
        SCOPED_TRACE(t.text);
        for (std::uint32_t i = 0; i < 4; ++i) {
            poke(data + 4 * i, memory[i]);
        }
        place_thumb({t.insn, kThumbLoopHere});
        set(kivo::CoreReg::R0, kR0);
        set(kivo::CoreReg::R1, data);
        set(kivo::CoreReg::R2, t.r2);
        set(kivo::CoreReg::Sp, data);
        run();
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t want = i == t.word ? t.want : memory[i];
            EXPECT_EQ(peek(data + 4 * static_cast<std::uint32_t>(i)), want) << "word " << i;
        }
        EXPECT_EQ(get(kivo::CoreReg::R0), t.word < 0 ? t.want : kR0) << std::hex << get(kivo::CoreReg::R0);
        EXPECT_EQ(get(kivo::CoreReg::R1), data);
        EXPECT_EQ(get(kivo::CoreReg::Sp), data);
        EXPECT_EQ(runner.pc(), code + 2);
    }
}

// The literal's address is the instruction's + 4 with bit 1 cleared: from both halves of a word
// the same literal; ADR computes its address the same way.
TEST_F(ThumbTest, PcRelativeLoadsReadFromTheWordAlignedPc)
{
    place_thumb({0x4802,                   // ldr r0, [pc, #8]
                 0x4902,                   // ldr r1, [pc, #8]
                 0x4A01,                   // ldr r2, [pc, #4]
                 0xA301,                   // add r3, pc, #4
                 kThumbLoopHere});
    write_code(code + 12, {0x89ABCDEF, 0x01234567});
    run();
    EXPECT_EQ(get(kivo::CoreReg::R0), 0x89ABCDEFU);
    EXPECT_EQ(get(kivo::CoreReg::R1), 0x89ABCDEFU);
    EXPECT_EQ(get(kivo::CoreReg::R2), 0x89ABCDEFU);
    EXPECT_EQ(get(kivo::CoreReg::R3), code + 12);
    EXPECT_EQ(runner.pc(), code + 8);
}

// PUSH with lr and POP with pc as a call and return; STMIA and LDMIA write the base back.
TEST_F(ThumbTest, PushPopAndMultipleTransfersMoveTheRegistersAndTheirBase)
{
    place_thumb({0xB503,    // push {r0, r1, lr}
                 0xBD0C});  // pop {r2, r3, pc}
    write_thumb(code + 0x10, {0xC40D,    // stmia r4!, {r0, r2, r3}
                              0xCDC0,    // ldmia r5!, {r6, r7}
                              kThumbLoopHere});
    set(kivo::CoreReg::R0, 0xA0);
    set(kivo::CoreReg::R1, 0xA1);
    set(kivo::CoreReg::Lr, (code + 0x10) | 1);
    set(kivo::CoreReg::Sp, data + 64);
    set(kivo::CoreReg::R4, data + 16);
    set(kivo::CoreReg::R5, data + 20);
    run();
    EXPECT_EQ(peek(data + 52), 0xA0U);
    EXPECT_EQ(peek(data + 56), 0xA1U);
    EXPECT_EQ(peek(data + 60), (code + 0x10) | 1);
    EXPECT_EQ(get(kivo::CoreReg::Sp), data + 64);
    EXPECT_EQ(get(kivo::CoreReg::R2), 0xA0U);
    EXPECT_EQ(get(kivo::CoreReg::R3), 0xA1U);
    EXPECT_EQ(peek(data + 16), 0xA0U);
    EXPECT_EQ(peek(data + 20), 0xA0U);
    EXPECT_EQ(peek(data + 24), 0xA1U);
    EXPECT_EQ(get(kivo::CoreReg::R4), data + 28);
    EXPECT_EQ(get(6U), 0xA0U);
    EXPECT_EQ(get(7U), 0xA1U);
    EXPECT_EQ(get(kivo::CoreReg::R5), data + 28);
    EXPECT_EQ(runner.pc(), code + 0x14);
    EXPECT_EQ(runner.cpsr(), kSvc | kI | kF | kT);
}

struct BranchWithLink {
    const char *text;
    std::uint32_t from;  // of the first half, from probe_code
    std::uint32_t to;    // from probe_code
};

// The pair's first half puts the upper offset into lr, the second branches from it and leaves the
// return address with bit 0 set.
TEST_F(ThumbTest, BlBranchesWithTheReturnAddressInLr)
{
    const BranchWithLink branches[] = {{"forward", 0x10, 0x80}, {"backward", 0x90, 0x20}};
    for (const BranchWithLink &b : branches) {
        SCOPED_TRACE(b.text);
        const auto offset = static_cast<std::int32_t>(b.to - (b.from + 4));
        const auto hi = static_cast<std::uint16_t>(0xF000 | ((offset >> 12) & 0x7FF));
        const auto lo = static_cast<std::uint16_t>(0xF800 | ((offset >> 1) & 0x7FF));
        write_thumb(code + b.to, {kThumbLoopHere});
        place_thumb({hi, lo}, kSvc | kI | kF, code + b.from);
        run();
        EXPECT_EQ(runner.pc(), code + b.to);
        EXPECT_EQ(get(kivo::CoreReg::Lr), (code + b.from + 4) | 1);
        EXPECT_EQ(runner.cpsr(), kSvc | kI | kF | kT);
    }
}

// The halves are instructions of their own: the first leaves pc + 4 + its offset in lr and the
// next instruction sees it; the second alone branches from whatever lr holds.
TEST_F(ThumbTest, TheHalvesOfBlWorkOnTheirOwn)
{
    place_thumb({0xF001,    // bl's first half, offset 0x1000
                 0x4670,    // mov r0, lr
                 kThumbLoopHere});
    run();
    EXPECT_EQ(get(kivo::CoreReg::R0), code + 4 + 0x1000);
    EXPECT_EQ(runner.pc(), code + 4);

    write_thumb(code + 0x60, {kThumbLoopHere});
    place_thumb({0x4670,    // mov r0, lr
                 0xF808});  // bl's second half, offset 0x10
    set(kivo::CoreReg::Lr, code + 0x50);
    run();
    EXPECT_EQ(runner.pc(), code + 0x60);
    EXPECT_EQ(get(kivo::CoreReg::Lr), (code + 4) | 1);
    EXPECT_EQ(get(kivo::CoreReg::R0), code + 0x50);
}

// A debugger's breakpoint on the second half stops the core between the halves, with the first
// half's lr; the step from there is the second half.
TEST_F(ThumbTest, ABreakpointOnBlsSecondHalfStopsBetweenTheHalves)
{
    write_thumb(code + 0x40, {kThumbLoopHere});
    place_thumb({0x46C0,    // nop (mov r8, r8)
                 0xF000,    // bl code + 0x40
                 0xF81D,
                 kThumbLoopHere});
    runner.add_breakpoint(code + 4);
    ASSERT_EQ(run_for(20 * kivo::kMicrosecond), kivo::Runner::Stop::Breakpoint);
    EXPECT_EQ(runner.pc(), code + 4);
    EXPECT_EQ(get(kivo::CoreReg::Lr), code + 6);
    ASSERT_EQ(runner.step(), kivo::Runner::Stop::Stepped);  // as a debugger goes on from a breakpoint
    EXPECT_EQ(runner.pc(), code + 0x40);
    run();
    EXPECT_EQ(runner.pc(), code + 0x40);
    EXPECT_EQ(get(kivo::CoreReg::Lr), (code + 6) | 1);
    EXPECT_EQ(runner.cpsr(), kSvc | kI | kF | kT);
}

// ARM to Thumb with bit 0 set and back with it clear; bx pc from Thumb goes to the ARM code two
// instructions on. pc reads as the instruction + 4 in Thumb (also from the upper half of a word)
// and + 8 in ARM.
TEST_F(ThumbTest, BxSwitchesStateBothWays)
{
    place({0xE12FFF11});                 // bx r1
    write_thumb(code + 8, {0x46C0,       // nop (mov r8, r8)
                           0x467B,       // mov r3, pc
                           0x4710});     // bx r2
    write_code(code + 0x10, {0xE1A0400F,   // mov r4, pc
                             0xE12FFF15});  // bx r5
    write_thumb(code + 0x20, {0x4778});  // bx pc
    write_code(code + 0x24, {kLoopHere});
    set(kivo::CoreReg::R1, (code + 8) | 1);
    set(kivo::CoreReg::R2, code + 0x10);
    set(kivo::CoreReg::R5, (code + 0x20) | 1);
    run();
    EXPECT_EQ(get(kivo::CoreReg::R3), code + 10 + 4);
    EXPECT_EQ(get(kivo::CoreReg::R4), code + 0x10 + 8);
    EXPECT_EQ(runner.pc(), code + 0x24);
    EXPECT_EQ(runner.cpsr(), kSvc | kI | kF);
}

// The Thumb encodings later architectures added are undefined here: the core enters undefined
// mode in ARM state with lr at the next Thumb instruction.
TEST_F(ThumbTest, LaterArchitectureEncodingsAreUndefined)
{
    const std::uint16_t insns[] = {
        0x4788,  // blx r1
        0xBE00,  // bkpt #0
        0xB100,  // cbz r0
        0xE800,  // the second half of blx #imm
        0xB662,  // cpsie i
        0xB208,  // sxth r0, r1
        0xBA08,  // rev r0, r1
    };
    runner.set_exception_listener([](const kivo::Runner::CoreException &) {});
    for (const std::uint16_t insn : insns) {
        SCOPED_TRACE(insn);
        place_thumb({insn, kThumbLoopHere}, kSvc | kI | kF | kC);
        set(kivo::CoreReg::R0, 0);
        set(kivo::CoreReg::R1, code + 0x40);
        run();
        EXPECT_EQ(runner.pc(), landing(1));
        EXPECT_EQ(runner.cpsr(), kUnd | kI | kF | kC) << std::hex << runner.cpsr();
        EXPECT_EQ(get(kivo::CoreReg::Spsr), kSvc | kI | kF | kC | kT);
        EXPECT_EQ(get(kivo::CoreReg::Lr), code + 2);
        EXPECT_EQ(get(kivo::CoreReg::R0), 0U);
    }
    EXPECT_EQ(runner.core_exceptions(), std::size(insns));
}

struct PcWrite {
    const char *text;
    bool thumb;          // the state it runs in
    std::uint32_t insn;  // takes the target from r1, or from the word at sp = probe_data
    std::uint32_t bit0;  // added to the target
    bool thumb_after;
};

// On ARMv4T a load or a move to pc keeps the state, whatever bit 0 of the value; only BX
// interworks.
TEST_F(ThumbTest, OnlyBxChangesState)
{
    const PcWrite writes[] = {
        {"ARM ldr pc, [sp]", false, 0xE59DF000, 1, false},
        {"ARM ldmia sp, {pc}", false, 0xE89D8000, 1, false},
        {"ARM pop {r2, pc}", false, 0xE8BD8004, 1, false},
        {"ARM bx r1, bit 0 clear", false, 0xE12FFF11, 0, false},
        {"ARM bx r1, bit 0 set", false, 0xE12FFF11, 1, true},
        {"Thumb pop {pc}, bit 0 set", true, 0xBD00, 1, true},
        {"Thumb pop {pc}, bit 0 clear", true, 0xBD00, 0, true},
        {"Thumb mov pc, r1, bit 0 set", true, 0x468F, 1, true},
        {"Thumb mov pc, r1, bit 0 clear", true, 0x468F, 0, true},
        {"Thumb bx r1, bit 0 set", true, 0x4708, 1, true},
        {"Thumb bx r1, bit 0 clear", true, 0x4708, 0, false},
    };
    const std::uint32_t target = code + 0x40;
    for (const PcWrite &w : writes) {
        SCOPED_TRACE(w.text);
        if (w.thumb_after) {
            write_thumb(target, {kThumbLoopHere, kThumbLoopHere});
        } else {
            write_code(target, {kLoopHere});
        }
        if (w.thumb) {
            place_thumb({static_cast<std::uint16_t>(w.insn)});
        } else {
            place({w.insn});
        }
        poke(data, target + w.bit0);
        poke(data + 4, target + w.bit0);
        set(kivo::CoreReg::R1, target + w.bit0);
        set(kivo::CoreReg::Sp, data);
        run();
        EXPECT_EQ(runner.pc(), target);
        EXPECT_EQ(runner.cpsr(), kSvc | kI | kF | (w.thumb_after ? kT : 0)) << std::hex << runner.cpsr();
    }
}

}  // namespace
