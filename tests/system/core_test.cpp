// The core as the ARM7TDMI is: instructions placed one by one into a small image and run from
// chosen registers, with the results the chip gives.

#include "tests/support/core_fixture.h"

#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace arm7;

constexpr std::uint32_t ror(std::uint32_t v, unsigned n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

struct UnalignedLoad {
    const char *text;
    std::uint32_t insn;  // loads r0 through base r1 (offset 4 where there is one)
    std::uint32_t word;  // index of the aligned word it reads, with r1 = probe_data + offset
    int base_step;       // what writeback adds to r1 (0: none)
};

TEST_F(CoreTest, UnalignedWordLoadsRotateTheAlignedWord)
{
    const UnalignedLoad loads[] = {
        {"ldr r0, [r1]", 0xE5910000, 0, 0},
        {"ldr r0, [r1, #4]", 0xE5910004, 1, 0},
        {"ldr r0, [r1, #4]!", 0xE5B10004, 1, 4},
        {"ldr r0, [r1], #4", 0xE4910004, 0, 4},
        {"ldr r0, [r1, r2]", 0xE7910002, 1, 0},
        {"ldr r0, [r1, -r2]!", 0xE7310002, 0, -4},
        {"ldr r0, [r1], -r2", 0xE6110002, 1, -4},
    };
    for (const UnalignedLoad &l : loads) {
        for (std::uint32_t offset = 1; offset < 4; ++offset) {
            SCOPED_TRACE(std::string(l.text) + " at offset " + std::to_string(offset));
            const std::uint32_t base = data + offset + (l.base_step < 0 ? 4 : 0);
            place({l.insn, kAddR0});
            set(kivo::CoreReg::R0, 0);
            set(kivo::CoreReg::R1, base);
            set(kivo::CoreReg::R2, 4);
            run();
            const std::uint32_t word = peek(data + 4 * l.word);
            EXPECT_EQ(get(kivo::CoreReg::R0), ror(word, 8 * offset) + 1) << std::hex << get(kivo::CoreReg::R0);
            EXPECT_EQ(get(kivo::CoreReg::R1), base + static_cast<std::uint32_t>(l.base_step));
            EXPECT_EQ(runner.pc(), code + 8);
        }
    }
}

enum class Access { Store, StorePc, StoreHalf, LoadHalf, LoadSignedHalf, Swap };

struct UnalignedAccess {
    const char *text;
    std::uint32_t insn;  // r0 loaded or stored through base r1 (r2 = 4 an offset, r3 what SWP stores)
    std::uint32_t word;  // index of the aligned word it accesses, with r1 = probe_data + offset
    int base_step;       // what writeback adds to r1 (0: none)
    Access access;
};

// What the ARM7TDMI leaves in memory and in r0 after `access` at byte `offset` of memory[word].
struct AccessResult {
    std::uint32_t memory[4];
    std::uint32_t r0;
};
AccessResult arm7tdmi_result(const UnalignedAccess &a, std::uint32_t offset, const std::uint32_t (&memory)[4],
                             std::uint32_t r0, std::uint32_t r3, std::uint32_t pc_stored)
{
    AccessResult out{{memory[0], memory[1], memory[2], memory[3]}, r0};
    std::uint32_t &word = out.memory[a.word];
    const unsigned half_shift = 8 * (offset & 2);  // of the halfword at the even address below
    const std::uint32_t half = (memory[a.word] >> half_shift) & 0xFFFF;
    switch (a.access) {
    case Access::Store: word = r0; break;
    case Access::StorePc: word = pc_stored; break;
    case Access::StoreHalf: word = (word & ~(0xFFFFU << half_shift)) | ((r0 & 0xFFFF) << half_shift); break;
    case Access::LoadHalf: out.r0 = ror(half, 8 * (offset & 1)); break;
    case Access::LoadSignedHalf: {
        const std::uint32_t byte = (memory[a.word] >> (8 * offset)) & 0xFF;
        out.r0 = (offset & 1) != 0 ? static_cast<std::uint32_t>(static_cast<std::int8_t>(byte))
                                   : static_cast<std::uint32_t>(static_cast<std::int16_t>(half));
        break;
    }
    case Access::Swap:
        out.r0 = ror(memory[a.word], 8 * offset);
        word = r3;
        break;
    }
    out.r0 += 1;  // the add after it ran
    return out;
}

// Stores, halfword loads and swaps at addresses that are not a multiple of their size, in each
// addressing mode, from each byte of a word: the bytes the chip writes and the value it loads.
TEST_F(CoreTest, UnalignedStoresHalfwordsAndSwapsAreTheArm7tdmis)
{
    const UnalignedAccess accesses[] = {
        {"str r0, [r1]", 0xE5810000, 0, 0, Access::Store},
        {"str r0, [r1, #4]!", 0xE5A10004, 1, 4, Access::Store},
        {"str r0, [r1], #4", 0xE4810004, 0, 4, Access::Store},
        {"str r0, [r1, r2]", 0xE7810002, 1, 0, Access::Store},
        {"str r0, [r1, -r2]!", 0xE7210002, 0, -4, Access::Store},
        {"str r0, [r1], -r2", 0xE6010002, 1, -4, Access::Store},
        {"str pc, [r1, #4]!", 0xE5A1F004, 1, 4, Access::StorePc},
        {"strh r0, [r1]", 0xE1C100B0, 0, 0, Access::StoreHalf},
        {"strh r0, [r1, #4]!", 0xE1E100B4, 1, 4, Access::StoreHalf},
        {"strh r0, [r1, r2]", 0xE18100B2, 1, 0, Access::StoreHalf},
        {"strh r0, [r1], -r2", 0xE00100B2, 1, -4, Access::StoreHalf},
        {"ldrh r0, [r1]", 0xE1D100B0, 0, 0, Access::LoadHalf},
        {"ldrh r0, [r1], #4", 0xE0D100B4, 0, 4, Access::LoadHalf},
        {"ldrh r0, [r1, -r2]!", 0xE13100B2, 0, -4, Access::LoadHalf},
        {"ldrsh r0, [r1]", 0xE1D100F0, 0, 0, Access::LoadSignedHalf},
        {"ldrsh r0, [r1, #4]!", 0xE1F100F4, 1, 4, Access::LoadSignedHalf},
        {"ldrsh r0, [r1], r2", 0xE09100F2, 0, 4, Access::LoadSignedHalf},
        {"swp r0, r3, [r1]", 0xE1010093, 0, 0, Access::Swap},
    };
    // Every byte has its top bit set, so that a sign extension shows.
    const std::uint32_t memory[4] = {0xF1E2D3C4, 0x8596A7B8, 0x99AABBCC, 0xDDEEFF80};
    constexpr std::uint32_t kR0 = 0x0BADF00D, kR3 = 0xA5B6C7D8;
    for (const UnalignedAccess &a : accesses) {
        for (std::uint32_t offset = 1; offset < 4; ++offset) {
            SCOPED_TRACE(std::string(a.text) + " at offset " + std::to_string(offset));
            const std::uint32_t base = data + offset + (a.base_step < 0 ? 4 : 0);
            for (std::uint32_t i = 0; i < 4; ++i) {
                poke(data + 4 * i, memory[i]);
            }
            place({a.insn, kAddR0});
            set(kivo::CoreReg::R0, kR0);
            set(kivo::CoreReg::R1, base);
            set(kivo::CoreReg::R2, 4);
            set(kivo::CoreReg::R3, kR3);
            run();
            const AccessResult want = arm7tdmi_result(a, offset, memory, kR0, kR3, code + 12);
            for (std::uint32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(peek(data + 4 * i), want.memory[i]) << "word " << i << std::hex << ": " << peek(data + 4 * i);
            }
            EXPECT_EQ(get(kivo::CoreReg::R0), want.r0) << std::hex << get(kivo::CoreReg::R0);
            EXPECT_EQ(get(kivo::CoreReg::R1), base + static_cast<std::uint32_t>(a.base_step));
            EXPECT_EQ(runner.pc(), code + 8);
        }
    }
}

// An unaligned store the image may not make is a guest error, as an aligned one is; the word
// below it is left as it was, and the core stays at the store.
TEST_F(CoreTest, AnUnalignedStoreIntoTheBootProgramIsAGuestError)
{
    constexpr std::uint32_t kTarget = 0x40;
    const auto rom_word = [&] {
        std::uint32_t word;
        std::memcpy(&word, board.rom.data() + kTarget, 4);
        return word;
    };
    const std::uint32_t before = rom_word();
    for (const std::uint32_t insn : {0xE5810000U, 0xE1C100B0U, 0xE1010093U}) {  // str, strh r0, [r1]; swp r0, r3
        SCOPED_TRACE(std::to_string(insn));
        place({insn, kAddR0});
        set(kivo::CoreReg::R0, 0);
        set(kivo::CoreReg::R1, kTarget + 1);
        set(kivo::CoreReg::R3, 0);
        guard.expect_guest_error("the store", [&] {
            EXPECT_EQ(run_for(20 * kivo::kMicrosecond), kivo::Runner::Stop::GuestError);
        });
        ASSERT_FALSE(board.errors.all().empty());
        EXPECT_EQ(board.errors.all().back().address, kTarget);
        EXPECT_EQ(rom_word(), before);
        EXPECT_EQ(runner.pc(), code);
        EXPECT_EQ(get(kivo::CoreReg::R0), 0U);
    }
}

constexpr std::uint32_t kLiteralAt = 0x50;  // where a case's literal goes, from probe_code

// A literal load into r1 at instruction `index` of a case, of the word at kLiteralAt.
constexpr std::uint32_t ldr_r1_literal(std::uint32_t index, std::uint32_t cond = 0xE) { return (cond << 28) | 0x059F1000 | (kLiteralAt - 4 * index - 8); }

struct DerivedBase {
    const char *text;
    std::initializer_list<std::uint32_t> insns;  // the last loads r0
    std::uint32_t literal_offset;                // the literal is probe_data + this
    std::uint32_t address;                       // what the load reads, from probe_data
};

// The base register's value comes from the block's own instructions, in ways that leave it
// unaligned; sp = probe_data, r2 = 1. Each load still gets the rotated word.
TEST_F(CoreTest, UnalignedAddressesComputedInTheBlockAreRotatedToo)
{
    const DerivedBase cases[] = {
        {"literal, then add #1", {ldr_r1_literal(0), 0xE2811001, 0xE5910000}, 0, 1},
        {"literal, odd offset", {ldr_r1_literal(0), 0xE5910005}, 0, 5},
        {"literal of an odd address", {ldr_r1_literal(0), 0xE5910000}, 2, 2},
        {"sp, odd offset", {0xE59D0003}, 0, 3},
        {"sp, odd register offset", {0xE79D0002}, 0, 1},
        {"add r1, sp, #2", {0xE28D1002, 0xE5910000}, 0, 2},
        {"add r1, sp, r2, lsl #1", {0xE08D1082, 0xE5910000}, 0, 2},
        {"orr #1 to a copy of sp", {0xE1A0100D, 0xE3811001, 0xE5910000}, 0, 1},
        {"bic #1 leaves bit 1", {0xE28D1003, 0xE3C11001, 0xE5910004}, 0, 6},
        {"literal load not taken", {0xE28D1001, 0xE3520001, ldr_r1_literal(2, 0x1), 0xE5910000}, 0, 1},
        {"odd writeback", {0xE1A0100D, 0xE5B13001, 0xE5910004}, 0, 5},
        {"aligned writeback of an odd base", {0xE28D1001, 0xE5B13004, 0xE5910000}, 0, 5},
    };
    for (const DerivedBase &c : cases) {
        SCOPED_TRACE(c.text);
        runner.patch_code(code + kLiteralAt, data + c.literal_offset);
        std::vector<std::uint32_t> insns(c.insns);
        insns.push_back(kAddR0);
        insns.push_back(kLoopHere);
        std::uint32_t at = code;
        for (std::uint32_t insn : insns) {
            runner.patch_code(at, insn);
            at += 4;
        }
        set(kivo::CoreReg::Cpsr, kSvc | kI | kF);
        set(kivo::CoreReg::Pc, code);
        set(kivo::CoreReg::Sp, data);
        set(kivo::CoreReg::R0, 0);
        set(kivo::CoreReg::R2, 1);
        run();
        const std::uint32_t word = peek(data + (c.address & ~3U));
        EXPECT_EQ(get(kivo::CoreReg::R0), ror(word, 8 * (c.address & 3)) + 1) << std::hex << get(kivo::CoreReg::R0);
        EXPECT_EQ(runner.pc(), at - 4);
    }
}

// pc as the base: the address is the instruction's own + 8.
TEST_F(CoreTest, AnUnalignedLoadFromPcRotatesTheWordThreeInstructionsOn)
{
    place({0xE59F0005, kAddR0, kLoopHere, 0x12345678});  // ldr r0, [pc, #5]
    set(kivo::CoreReg::R0, 0);
    run();
    EXPECT_EQ(get(kivo::CoreReg::R0), ror(0x12345678, 8) + 1) << std::hex << get(kivo::CoreReg::R0);
}

TEST_F(CoreTest, StoresOfThePcStoreTheInstructionAddressPlus12)
{
    place({0xE581F000,    // str pc, [r1]
           0xE9818001,    // stmib r1, {r0, pc}
           0xE8C28001});  // stmia r2, {r0, pc}^
    set(kivo::CoreReg::R1, data);
    set(kivo::CoreReg::R2, data + 16);
    run();
    EXPECT_EQ(peek(data), code + 12);
    EXPECT_EQ(peek(data + 8), code + 4 + 12);
    EXPECT_EQ(peek(data + 20), code + 8 + 12);
}

struct PcWrite {
    const char *text;
    std::uint32_t insn;
};

// Each writes lr (the target) to pc, with r2 = 0xFFFFFFFF, r3 = ~lr and r4 = 0, carry clear.
TEST_F(CoreTest, FlagSettingWritesToThePcRestoreTheSavedStatus)
{
    const PcWrite writes[] = {
        {"adds pc, lr, #0", 0xE29EF000},   {"subs pc, lr, #0", 0xE25EF000},   {"movs pc, lr", 0xE1B0F00E},
        {"ands pc, lr, lr", 0xE01EF00E},   {"orrs pc, lr, #0", 0xE39EF000},   {"eors pc, lr, r4", 0xE03EF004},
        {"rsbs pc, r4, lr", 0xE074F00E},   {"mvns pc, r3", 0xE1F0F003},       {"adcs pc, lr, r4", 0xE0BEF004},
        {"sbcs pc, lr, r2", 0xE0DEF002},   {"rscs pc, r2, lr", 0xE0F2F00E},   {"bics pc, lr, r4", 0xE1DEF004},
    };
    const std::uint32_t target = code + 4 * 40;
    const std::uint32_t saved = 0x400000D2;  // IRQ mode, Z set
    for (const PcWrite &w : writes) {
        SCOPED_TRACE(w.text);
        place({w.insn});
        set(kivo::CoreReg::Spsr, saved);
        set(kivo::CoreReg::Lr, target);
        set(kivo::CoreReg::R2, 0xFFFFFFFF);
        set(kivo::CoreReg::R3, ~target);
        set(kivo::CoreReg::R4, 0);
        run();
        EXPECT_EQ(runner.pc(), target);
        EXPECT_EQ(runner.cpsr(), saved) << std::hex << runner.cpsr();
    }
}

// The ARM7TDMI has no coprocessor, and the ARMv5 additions are not in its instruction set.
TEST_F(CoreTest, CoprocessorAndLaterInstructionsAreUndefined)
{
    const PcWrite insns[] = {
        {"mrc p15, 0, r0, c0, c0, 0", 0xEE100F10}, {"mcr p15, 0, r0, c1, c0, 0", 0xEE010F10},
        {"mrc p14, 0, r0, c0, c0, 0", 0xEE100E10}, {"cdp p1, 0, c0, c0, c0, 0", 0xEE000100},
        {"ldc p1, c0, [r1]", 0xED910100},          {"stc p1, c0, [r1]", 0xED810100},
        {"blx r1", 0xE12FFF31},                    {"blx #0", 0xFA000000},
        {"ldrd r2, [r1]", 0xE1C120D0},             {"strd r2, [r1]", 0xE1C120F0},
        {"qadd r0, r1, r2", 0xE1020051},           {"smulbb r0, r1, r2", 0xE1600281},
        {"clz r0, r1", 0xE16F0F11},                {"bkpt #0", 0xE1200070},
    };
    for (const PcWrite &i : insns) {
        SCOPED_TRACE(i.text);
        place({0xE1A00000, i.insn}, kSvc | kI | kF | 0x20000000);  // nop first; carry set
        set(kivo::CoreReg::R0, 0x1234);
        set(kivo::CoreReg::R1, data);
        run();
        EXPECT_EQ(runner.pc(), landing(1));
        EXPECT_EQ(runner.cpsr(), kUnd | kI | kF | 0x20000000) << std::hex << runner.cpsr();
        EXPECT_EQ(get(kivo::CoreReg::Spsr), kSvc | kI | kF | 0x20000000);
        EXPECT_EQ(get(kivo::CoreReg::Lr), code + 8);
        EXPECT_EQ(get(kivo::CoreReg::R0), 0x1234U);
        EXPECT_EQ(get(kivo::CoreReg::R1), data);
        EXPECT_EQ(peek(data), 0x11223344U);
    }
    EXPECT_EQ(runner.core_exceptions(), std::size(insns));
}

struct Unmask {
    const char *text;
    std::uint32_t insn;
};

// With a request waiting, the instruction that lets IRQs in is followed by at most one more
// before the core enters the handler (r0 counts the instructions after it).
TEST_F(CoreTest, AWaitingIrqIsTakenRightAfterItIsLetIn)
{
    const Unmask ways[] = {
        {"msr cpsr_c, #0x53", 0xE321F053}, {"msr cpsr_c, r2", 0xE121F002},
        {"msr cpsr_fc, r2", 0xE129F002},   {"movs pc, lr", 0xE1B0F00E},
        {"subs pc, lr, #4", 0xE25EF004},   {"ldmfd sp!, {r1, pc}^", 0xE8FD8002},
    };
    for (const Unmask &w : ways) {
        SCOPED_TRACE(w.text);
        place({w.insn, kAddR0, kAddR0, kAddR0, kAddR0, kAddR0, kAddR0, kAddR0, kAddR0, kAddR0, kAddR0});
        request_irq();
        set(kivo::CoreReg::R0, 0);
        set(kivo::CoreReg::R2, kSvc | kF);
        set(kivo::CoreReg::Spsr, kSvc | kF);
        set(kivo::CoreReg::Lr, code + ((w.insn & 0x0FF00000) == 0x02500000 ? 8 : 4));
        set(kivo::CoreReg::Sp, data + 32);
        poke(data + 32, 0);
        poke(data + 36, code + 4);
        run();
        EXPECT_EQ(runner.pc(), landing(6));
        EXPECT_EQ(mode(), kIrq);
        EXPECT_LE(get(kivo::CoreReg::R0), 1U);
        EXPECT_EQ(get(kivo::CoreReg::Lr), code + 4 * (get(kivo::CoreReg::R0) + 1) + 4);
        board.bus.write(chip::kI_ISPC, 1U << kSource, 4);  // done with it
    }
}

struct DeviceStore {
    const char *text;
    std::initializer_list<std::uint32_t> insns;  // the last writes r2 to INTMSK
};

// The register's address comes from a literal or from immediates, as compiled code has it; the
// store unmasks a waiting request and the core takes it before the next instruction.
TEST_F(CoreTest, AnIrqRaisedByAStoreIsTakenAtOnce)
{
    const DeviceStore stores[] = {
        {"literal", {0xE59F3048, 0xE5832000}},                      // ldr r3, [pc, #0x48]; str r2, [r3]
        {"literal, stm", {0xE59F3048, 0xE8830004}},                 // ...; stmia r3, {r2}
        {"mov, an offset", {0xE3A0361E, 0xE583200C}},               // mov r3, #0x01E00000; str r2, [r3, #0xC]
        {"mov, add", {0xE3A0361E, 0xE283300C, 0xE5832000}},         // ...; add r3, r3, #0xC; str r2, [r3]
        {"mov, orr", {0xE3A0361E, 0xE383300C, 0xE5832000}},         // ...; orr r3, r3, #0xC; str r2, [r3]
    };
    // The first pass learns where the stores go; the second runs them as known device accesses.
    for (const int pass : {1, 2})
    for (const DeviceStore &d : stores) {
        SCOPED_TRACE(std::string(d.text) + ", pass " + std::to_string(pass));
        std::uint32_t at = code;
        for (std::uint32_t insn : d.insns) {
            runner.patch_code(at, insn);
            at += 4;
        }
        for (int i = 0; i < 7; ++i, at += 4) {
            runner.patch_code(at, kAddR0);
        }
        runner.patch_code(code + 0x50, chip::kINTMSK);  // the literal at probe_code + 0x50
        set(kivo::CoreReg::Cpsr, kSvc | kF);
        set(kivo::CoreReg::Pc, code);
        board.bus.write(chip::kINTCON, 0x4, 4);
        board.bus.write(chip::kINTMSK, 0x07FFFFFF, 4);
        board.intc.raise(kSource);  // pending, still masked
        set(kivo::CoreReg::R0, 0);
        set(kivo::CoreReg::R2, ~((1U << kSource) | kGlobal));
        run();
        EXPECT_EQ(runner.pc(), landing(6));
        EXPECT_EQ(get(kivo::CoreReg::R0), 0U);
        EXPECT_EQ(get(kivo::CoreReg::Lr), code + 4 * static_cast<std::uint32_t>(d.insns.size()) + 4);
        board.bus.write(chip::kI_ISPC, 1U << kSource, 4);  // done with it
    }
}

struct BootEnd {
    const char *text;
    std::uint32_t insn;
    kivo::Runner::Stop stop;
    std::uint32_t pc;
};

// The two places in the boot program the firmware must not get to stop the run there, before
// anything of them runs, whether or not fast-forward is watching the code.
TEST_F(CoreTest, TheBootProgramsEndsStopTheRunBeforeTheyRun)
{
    const BootEnd ends[] = {
        {"main returns", 0xE3A0FF41, kivo::Runner::Stop::MainReturned, BOOT_MAIN_RETURNED},  // mov pc, #0x104
        {"an unfilled slot", 0xEE000100, kivo::Runner::Stop::GuestError, BOOT_UNCLAIMED_SLOT},  // cdp
    };
    std::uint64_t run_length[2][std::size(ends)] = {};
    for (const bool fast_forward : {false, true}) {
        for (std::size_t i = 0; i < std::size(ends); ++i) {
            const BootEnd &e = ends[i];
            SCOPED_TRACE(std::string(e.text) + (fast_forward ? ", fast-forward" : ""));
            boot("core_probe.elf");
            runner.set_fast_forward(fast_forward);
            ASSERT_EQ(run_for(100 * kivo::kMicrosecond), kivo::Runner::Stop::TimeReached);
            code = symbol("probe_code");
            poke(BOOT_SLOT_TABLE + 4, BOOT_UNCLAIMED_SLOT);
            place({e.insn});
            const std::uint64_t before = runner.instructions();
            EXPECT_EQ(run_for(20 * kivo::kMicrosecond), e.stop);
            EXPECT_EQ(runner.pc(), e.pc);
            run_length[fast_forward][i] = runner.instructions() - before;
            EXPECT_EQ(board.errors.any(), e.stop == kivo::Runner::Stop::GuestError);
            board.errors.clear();  // expected here
        }
    }
    EXPECT_EQ(run_length[0][0], 1U) << "only the mov ran";
    EXPECT_EQ(run_length[1][0], run_length[0][0]);
    EXPECT_EQ(run_length[1][1], run_length[0][1]);
}

TEST_F(CoreTest, FiqEntryBanksR8ToR14AndMasksBoth)
{
    place({kAddR0, kAddR0, kAddR0, kAddR0}, kFiq | kI | kF);
    for (unsigned r = 8; r <= 12; ++r) {
        set(r, 0xF0 + (r - 8));
    }
    set(kivo::CoreReg::Sp, BOOT_FIQ_STACK_TOP);
    set(kivo::CoreReg::Cpsr, kSvc | 0x80000000);  // N set, both enabled
    for (unsigned r = 8; r <= 12; ++r) {
        set(r, 0x80 + (r - 8));
    }
    set(kivo::CoreReg::R0, 0);
    request_fiq();
    run();
    EXPECT_EQ(runner.pc(), landing(7));
    EXPECT_EQ(runner.cpsr(), kFiq | kI | kF | 0x80000000) << std::hex << runner.cpsr();
    EXPECT_EQ(get(kivo::CoreReg::Spsr), kSvc | 0x80000000);
    EXPECT_EQ(get(kivo::CoreReg::Lr), code + 4 * get(kivo::CoreReg::R0) + 4);
    for (unsigned r = 8; r <= 12; ++r) {
        EXPECT_EQ(get(r), 0xF0 + (r - 8)) << "r" << r;
    }
    set(kivo::CoreReg::Cpsr, kSvc | kI | kF);
    EXPECT_EQ(get(kivo::CoreReg::R8), 0x80U) << "the interrupted mode's r8 is untouched";
}

// Three loads through r3 into r4, r5 and r6, 10 and 20 instructions apart, then a branch to
// itself: in ARM state, or in Thumb state (two halfwords to a word).
std::vector<std::uint32_t> three_loads(bool thumb)
{
    if (!thumb) {
        std::vector<std::uint32_t> arm(32, kAddR0);
        arm[0] = 0xE5934000;   // ldr r4, [r3]
        arm[10] = 0xE5935000;  // ldr r5, [r3]
        arm[30] = 0xE5936000;  // ldr r6, [r3]
        arm[31] = 0xEAFFFFFE;  // b .
        return arm;
    }
    std::vector<std::uint16_t> halves(32, 0x3001);  // adds r0, #1
    halves[0] = 0x681C;   // ldr r4, [r3]
    halves[10] = 0x681D;  // ldr r5, [r3]
    halves[30] = 0x681E;  // ldr r6, [r3]
    halves[31] = 0xE7FE;  // b .
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < halves.size(); i += 2) {
        words.push_back(halves[i] | static_cast<std::uint32_t>(halves[i + 1]) << 16);
    }
    return words;
}

class DeviceTimeTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // The times below count instructions: one cycle each.
        runner.set_timing(kivo::Runner::Timing::Instructions);
        // Timer 0 counts down every 2 cycles: prescaler 0, divider 1/2, started with auto-reload.
        board.bus.write(chip::kTCFG0, 0, 4);
        board.bus.write(chip::kTCFG1, 0, 4);
        board.bus.write(chip::kTCNTB(0), 0xFFFF, 4);
        board.bus.write(chip::kTCON, 0x2, 4);
        board.bus.write(chip::kTCON, 0x9, 4);
    }

    void load_code(bool thumb)
    {
        const std::vector<std::uint32_t> words = three_loads(thumb);
        for (std::size_t i = 0; i < words.size(); ++i) {
            runner.patch_code(code + 4 * static_cast<std::uint32_t>(i), words[i]);
        }
    }

    void run_loads(bool thumb, std::uint32_t base)
    {
        set(kivo::CoreReg::Cpsr, kSvc | kI | kF | (thumb ? 0x20U : 0U));
        set(kivo::CoreReg::Pc, code);
        set(kivo::CoreReg::R3, base);
        run();
        EXPECT_EQ(runner.pc(), code + (thumb ? 62U : 124U)) << "at the branch to itself";
    }
};

// A read of a timer's count sees the time of its own instruction, wherever it is in a straight
// run, the first time the code runs (when the reads are learnt) and after.
TEST_F(DeviceTimeTest, DeviceReadsSeeTheirOwnInstructionsTime)
{
    for (const bool thumb : {false, true}) {
        load_code(thumb);
        for (const int pass : {1, 2}) {
            SCOPED_TRACE(std::string(thumb ? "Thumb" : "ARM") + ", pass " + std::to_string(pass));
            run_loads(thumb, chip::kTCNTO(0));
            EXPECT_EQ(get(4) - get(5), 5U);
            EXPECT_EQ(get(5) - get(6), 10U);
        }
    }
}

// Loads that went to memory at first, and to the timer later (a pointer that changed), are on
// time once the core has seen them reach it.
TEST_F(DeviceTimeTest, LoadsThatWentToMemoryFirstAreOnTimeOnceTheyReachADevice)
{
    for (const bool thumb : {false, true}) {
        SCOPED_TRACE(thumb ? "Thumb" : "ARM");
        load_code(thumb);
        run_loads(thumb, data);
        EXPECT_EQ(get(4), peek(data));
        EXPECT_EQ(get(6), peek(data));
        run_loads(thumb, chip::kTCNTO(0));
        run_loads(thumb, chip::kTCNTO(0));
        EXPECT_EQ(get(4) - get(5), 5U);
        EXPECT_EQ(get(5) - get(6), 10U);
        EXPECT_FALSE(board.errors.any());
    }
}

// A halfword load at an odd address, which the runner makes itself, keeps the time of the code
// around it once it has been seen there.
TEST_F(DeviceTimeTest, AnOddHalfwordLoadKeepsTheTimeAroundIt)
{
    load_code(false);
    runner.patch_code(code + 4 * 28, 0xE1D780B0);  // ldrh r8, [r7], four instructions into its block
    poke(data, 0x44332211);
    for (const int pass : {1, 2, 3}) {
        SCOPED_TRACE(pass);
        set(kivo::CoreReg::R7, data + 1);
        run_loads(false, chip::kTCNTO(0));
        EXPECT_EQ(get(8), 0x11000022U) << "the halfword, rotated";
        if (pass == 3) {
            EXPECT_EQ(get(5) - get(6), 10U);
        }
    }
}

// Once a load is known to read a device, the code after it runs with it in one block; a
// breakpoint there and single steps still stop at each instruction.
TEST_F(DeviceTimeTest, BreakpointsAndStepsAfterAKnownDeviceLoadStopAtTheirInstruction)
{
    load_code(false);
    run_loads(false, chip::kTCNTO(0));  // learns the loads
    set(kivo::CoreReg::R0, 0);
    set(kivo::CoreReg::Pc, code);
    runner.add_breakpoint(code + 12);
    EXPECT_EQ(run_for(20 * kivo::kMicrosecond), kivo::Runner::Stop::Breakpoint);
    EXPECT_EQ(runner.pc(), code + 12);
    EXPECT_EQ(get(0), 2U) << "the two adds before it ran";
    runner.remove_breakpoint(code + 12);

    set(kivo::CoreReg::R0, 0);
    set(kivo::CoreReg::Pc, code);
    const std::uint64_t before = runner.instructions();
    for (std::uint32_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(runner.step(), kivo::Runner::Stop::Stepped);
        EXPECT_EQ(runner.pc(), code + 4 * n);
        EXPECT_EQ(runner.instructions() - before, n);
    }
    EXPECT_EQ(get(0), 2U);
    EXPECT_EQ(run_for(20 * kivo::kMicrosecond), kivo::Runner::Stop::TimeReached);
    EXPECT_EQ(get(4) - get(5), 5U) << "from the middle of the code";
}

}  // namespace
