// The ARM7TDMI's processor modes: each mode's own registers and saved status, the user-mode rule
// for MSR, and every exception's entry and return, from ARM and from Thumb code.

#include "tests/support/core_fixture.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace arm7;

enum class Cause { Undefined, Swi, Irq, Fiq, PrefetchAbort, DataAbort, IrqLetInByStore, IrqLetInByStoreMultiple };

struct Exception {
    const char *text;
    Cause cause;
    std::uint32_t from;     // CPSR of the code it comes from (kT: Thumb)
    std::uint32_t entered;  // CPSR in the handler
    unsigned slot;
    std::uint32_t lr_past;  // lr less the address of the instruction that caused it or did not run
    std::initializer_list<std::uint32_t> handler;  // how it returns
};

constexpr std::uint32_t kMovsPcLr = 0xE1B0F00E;
constexpr std::uint32_t kSubsPcLr4 = 0xE25EF004;
constexpr std::uint32_t kSubsPcLr8 = 0xE25EF008;
constexpr std::uint32_t kSubLr4 = 0xE24EE004;      // sub lr, lr, #4
constexpr std::uint32_t kPush = 0xE92D400F;        // stmfd sp!, {r0-r3, lr}
constexpr std::uint32_t kClearR1 = 0xE3A01000;     // mov r1, #0
constexpr std::uint32_t kPopReturn = 0xE8FD800F;   // ldmfd sp!, {r0-r3, pc}^

// The increment of r0 the code an exception comes from is made of.
constexpr std::uint32_t increment(bool thumb) { return thumb ? 0x4448 : kAddR0; }  // add r0, r9 (r9 = 1)

// The instruction that causes the exception, or an increment where it comes from outside.
std::uint32_t cause_insn(Cause cause, bool thumb)
{
    switch (cause) {
    case Cause::Undefined: return thumb ? 0xDE01 : 0xE7F000F0;
    case Cause::Swi: return thumb ? 0xDF12 : 0xEF000012;
    case Cause::IrqLetInByStore: return thumb ? 0x601A : 0xE5832000;          // str r2, [r3]
    case Cause::IrqLetInByStoreMultiple: return thumb ? 0xC304 : 0xE8A30004;  // stmia r3!, {r2}
    default: return increment(thumb);
    }
}

// Whether the return goes back to the instruction at which the exception was taken: it had not
// run (an interrupt) or did not complete (an abort).
constexpr bool runs_again(Cause cause)
{
    return cause == Cause::Irq || cause == Cause::Fiq || cause == Cause::PrefetchAbort || cause == Cause::DataAbort;
}

class ModesTest : public CoreTest {
protected:
    // Writes the code an exception comes from at `start` (the instruction of cause_insn, three
    // increments of r0 and a loop), points the core at it in the state `e` comes from and makes
    // the interrupt request or abort, if that is the cause.
    void enter_code(const Exception &e, std::uint32_t start)
    {
        const bool thumb = (e.from & kT) != 0;
        const std::uint32_t first = cause_insn(e.cause, thumb), add = increment(thumb);
        if (thumb) {
            write_thumb(start, {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(add),
                                static_cast<std::uint16_t>(add), static_cast<std::uint16_t>(add), kThumbLoopHere});
        } else {
            write_code(start, {first, add, add, add, kLoopHere});
        }
        set(kivo::CoreReg::Cpsr, e.from);
        set(kivo::CoreReg::Pc, start);
        set(kivo::CoreReg::R0, 0);
        set(kivo::CoreReg::R1, 0x1111);
        set(9U, 1);
        switch (e.cause) {
        case Cause::Irq: request_irq(); break;
        case Cause::Fiq: request_fiq(); break;
        case Cause::PrefetchAbort: runner.enter_abort(true); break;
        case Cause::DataAbort: runner.enter_abort(false); break;
        case Cause::IrqLetInByStore:
        case Cause::IrqLetInByStoreMultiple:
            request_irq();
            board.bus.write(chip::kINTMSK, 0x07FFFFFF, 4);  // pending, masked until the store
            set(kivo::CoreReg::R2, ~((1U << kSource) | kGlobal));
            set(kivo::CoreReg::R3, chip::kINTMSK);
            break;
        default: break;
        }
    }
};

constexpr bool has_spsr(std::uint32_t mode) { return mode != kUsr && mode != kSys; }

// The mode whose copy of r`n` a mode sees: FIQ has r8..r14 of its own, the other exception modes
// r13 and r14; the rest are the user mode's, which system mode shares.
constexpr std::uint32_t bank_of(std::uint32_t mode, unsigned n)
{
    if (mode == kFiq || (n >= 13 && has_spsr(mode))) {
        return mode;
    }
    return kUsr;
}

constexpr std::uint32_t msr_cpsr_c(std::uint32_t control) { return 0xE321F000 | control; }
constexpr std::uint32_t kLoadBank = 0xE8B07F00;   // ldmia r0!, {r8-r14}
constexpr std::uint32_t kStoreBank = 0xE8A27F00;  // stmia r2!, {r8-r14}

// The order the modes write their banks in and read them back in, the SPSR each of the modes in
// kWritten writes (by index), and the value it writes to r`n`.
constexpr std::uint32_t kWritten[] = {kFiq, kIrq, kSvc, kAbt, kUnd, kSys};
constexpr std::uint32_t kRead[] = {kSvc, kAbt, kUnd, kIrq, kFiq, kSys};
constexpr std::uint32_t kSaved[] = {kN | kUsr, kZ | kSys | kT, kC | kIrq | kI, kV | kSvc | kF, kN | kZ | kAbt | kI | kF};
constexpr std::uint32_t bank_value(std::size_t written, unsigned n)
{
    return 0xB0000000U | static_cast<std::uint32_t>(written + 1) << 16 | n;
}

// What r`n` of `mode` holds after the writes: the last value written to that bank.
std::uint32_t bank_after_writes(std::uint32_t mode, unsigned n)
{
    std::uint32_t v = 0;
    for (std::size_t m = 0; m < std::size(kWritten); ++m) {
        if (bank_of(kWritten[m], n) == bank_of(mode, n)) {
            v = bank_value(m, n);
        }
    }
    return v;
}

// Each mode of kWritten in turn, switched to with MSR, loads r8..r14 and its SPSR from a table
// (r0); then each of kRead stores what it sees (r2). Last, system mode goes to user mode, which
// stores its registers and then tries to leave with MSR (r3), which changes only the flags.
std::vector<std::uint32_t> bank_program()
{
    std::vector<std::uint32_t> program;
    for (const std::uint32_t mode : kWritten) {
        program.insert(program.end(), {msr_cpsr_c(mode | kI | kF), kLoadBank});
        if (has_spsr(mode)) {
            program.insert(program.end(), {0xE4901004, 0xE16FF001});  // ldr r1, [r0], #4; msr spsr_fsxc, r1
        }
    }
    for (const std::uint32_t mode : kRead) {
        program.insert(program.end(), {msr_cpsr_c(mode | kI | kF), kStoreBank});
        if (has_spsr(mode)) {
            program.insert(program.end(), {0xE14F1000, 0xE4821004});  // mrs r1, spsr; str r1, [r2], #4
        }
    }
    program.insert(program.end(), {msr_cpsr_c(kUsr | kI | kF), kStoreBank, msr_cpsr_c(kSvc | kI | kF),
                                   0xE129F003,   // msr cpsr_fc, r3
                                   0xE10F4000,   // mrs r4, cpsr
                                   kLoopHere});
    return program;
}

// The table bank_program loads from: each mode's r8..r14, then its SPSR if it has one.
std::vector<std::uint32_t> bank_table()
{
    std::vector<std::uint32_t> table;
    for (std::size_t m = 0; m < std::size(kWritten); ++m) {
        for (unsigned n = 8; n <= 14; ++n) {
            table.push_back(bank_value(m, n));
        }
        if (has_spsr(kWritten[m])) {
            table.push_back(kSaved[m]);
        }
    }
    return table;
}

TEST_F(ModesTest, EachModeKeepsItsOwnBankAndSavedStatus)
{
    const std::vector<std::uint32_t> program = bank_program(), table = bank_table();
    ASSERT_LT(program.size(), kLandings);
    for (std::size_t i = 0; i < program.size(); ++i) {
        runner.patch_code(code + 4 * static_cast<std::uint32_t>(i), program[i]);
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        poke(data + 4 * static_cast<std::uint32_t>(i), table[i]);
    }
    const std::uint32_t out = data + 4 * 64;
    set(kivo::CoreReg::Cpsr, kSvc | kI | kF);
    set(kivo::CoreReg::Pc, code);
    set(kivo::CoreReg::R0, data);
    set(kivo::CoreReg::R2, out);
    set(kivo::CoreReg::R3, kZ | kV | kSvc);
    run();
    ASSERT_EQ(runner.pc(), code + 4 * static_cast<std::uint32_t>(program.size() - 1));

    std::uint32_t at = out;
    std::vector<std::uint32_t> modes(std::begin(kRead), std::end(kRead));
    modes.push_back(kUsr);
    for (const std::uint32_t mode : modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        for (unsigned n = 8; n <= 14; ++n, at += 4) {
            EXPECT_EQ(peek(at), bank_after_writes(mode, n)) << "r" << n << std::hex << ": " << peek(at);
            EXPECT_EQ(runner.banked_register(mode, n), bank_after_writes(mode, n)) << "r" << n << ", to the debugger";
        }
        if (has_spsr(mode)) {
            const auto m = static_cast<std::size_t>(std::find(std::begin(kWritten), std::end(kWritten), mode) -
                                                    std::begin(kWritten));
            EXPECT_EQ(peek(at), kSaved[m]) << "SPSR";
            EXPECT_EQ(runner.banked_register(mode, 17), kSaved[m]) << "SPSR, to the debugger";
            at += 4;
        }
    }
    EXPECT_EQ(get(kivo::CoreReg::R4), kZ | kV | kI | kF | kUsr) << std::hex << get(kivo::CoreReg::R4);
    EXPECT_EQ(runner.cpsr(), kZ | kV | kI | kF | kUsr);
}

// STM and LDM with ^ and without pc transfer the user mode's r8..r14, whatever the mode's own.
TEST_F(ModesTest, TransfersWithCaretUseTheUserBank)
{
    for (const std::uint32_t mode : {kFiq, kIrq, kSvc}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        place({0xE8C27F00,   // stmia r2, {r8-r14}^
               0xE8D07F00,   // ldmia r0, {r8-r14}^
               0xE1A01001,   // nop: no banked register right after
               kLoopHere},
              kSys | kI | kF);
        for (unsigned n = 8; n <= 14; ++n) {
            set(n, 0x5500 + n);
            poke(data + 4 * (n - 8), 0x7700 + n);
        }
        set(kivo::CoreReg::Cpsr, mode | kI | kF);
        // The mode's own registers: r8..r14 in FIQ mode, r13 and r14 in the others.
        const unsigned own = mode == kFiq ? 8 : 13;
        for (unsigned n = own; n <= 14; ++n) {
            set(n, 0x6600 + n);
        }
        set(kivo::CoreReg::R0, data);
        set(kivo::CoreReg::R2, data + 64);
        run();
        for (unsigned n = 8; n <= 14; ++n) {
            EXPECT_EQ(peek(data + 64 + 4 * (n - 8)), 0x5500 + n) << "stored r" << n;
            EXPECT_EQ(runner.banked_register(kUsr, n), 0x7700 + n) << "loaded r" << n;
            EXPECT_EQ(get(n), n >= own ? 0x6600 + n : 0x7700 + n) << "the mode's r" << n;
        }
        EXPECT_EQ(get(kivo::CoreReg::R0), data);
        EXPECT_EQ(get(kivo::CoreReg::R2), data + 64);
        EXPECT_EQ(runner.cpsr(), mode | kI | kF);
    }
}

// The code the exception comes from runs the instruction at `start`, three increments of r0 and a
// loop. The core stops in the handler's landing; there lr, SPSR and CPSR are what the ARM7TDMI
// leaves. The return then takes it back to the mode, state and flags it left, at the instruction
// after the one that caused it, or at the one that did not run.
TEST_F(ModesTest, EachExceptionEntersAndReturnsAsTheArm7tdmi)
{
    const Exception cases[] = {
        {"undefined, ARM", Cause::Undefined, kN | kC | kUsr, kN | kC | kI | kUnd, 1, 4, {kMovsPcLr}},
        {"swi, ARM", Cause::Swi, kN | kC | kUsr, kN | kC | kI | kSvc, 2, 4, {kMovsPcLr}},
        {"swi, ARM, ldmfd ^", Cause::Swi, kN | kC | kSys | kF, kN | kC | kI | kF | kSvc, 2, 4, {kPush, kClearR1, kPopReturn}},
        {"irq, ARM", Cause::Irq, kN | kC | kUsr, kN | kC | kI | kIrq, 6, 4, {kSubsPcLr4}},
        {"irq let in by a store, ARM", Cause::IrqLetInByStore, kN | kC | kSys, kN | kC | kI | kIrq, 6, 8, {kSubsPcLr4}},
        {"fiq, ARM", Cause::Fiq, kN | kC | kUsr, kN | kC | kI | kF | kFiq, 7, 4, {kSubsPcLr4}},
        {"prefetch abort, ARM", Cause::PrefetchAbort, kN | kC | kSys, kN | kC | kI | kAbt, 3, 4, {kSubsPcLr4}},
        {"data abort, ARM", Cause::DataAbort, kN | kC | kSvc | kF, kN | kC | kI | kF | kAbt, 4, 8, {kSubsPcLr8}},
        {"undefined, Thumb", Cause::Undefined, kZ | kV | kSys | kF | kT, kZ | kV | kI | kF | kUnd, 1, 2, {kMovsPcLr}},
        {"swi, Thumb", Cause::Swi, kZ | kV | kUsr | kT, kZ | kV | kI | kSvc, 2, 2, {kMovsPcLr}},
        {"irq, Thumb", Cause::Irq, kZ | kV | kSys | kF | kT, kZ | kV | kI | kF | kIrq, 6, 4, {kSubsPcLr4}},
        {"irq, Thumb, ldmfd ^", Cause::Irq, kZ | kV | kUsr | kT, kZ | kV | kI | kIrq, 6, 4,
         {kSubLr4, kPush, kClearR1, kPopReturn}},
        {"irq let in by a store, Thumb", Cause::IrqLetInByStore, kZ | kV | kSys | kT, kZ | kV | kI | kIrq, 6, 6, {kSubsPcLr4}},
        {"irq let in by stmia, Thumb", Cause::IrqLetInByStoreMultiple, kZ | kV | kSys | kT, kZ | kV | kI | kIrq, 6, 6,
         {kSubsPcLr4}},
        {"fiq, Thumb", Cause::Fiq, kZ | kV | kUsr | kT, kZ | kV | kI | kF | kFiq, 7, 4, {kSubsPcLr4}},
        {"prefetch abort, Thumb", Cause::PrefetchAbort, kZ | kV | kSys | kT, kZ | kV | kI | kAbt, 3, 4, {kSubsPcLr4}},
        {"data abort, Thumb", Cause::DataAbort, kZ | kV | kSvc | kT, kZ | kV | kI | kAbt, 4, 8, {kSubsPcLr8}},
    };
    runner.set_exception_listener([](const kivo::Runner::CoreException &) {});
    const std::uint32_t handler = code + 0x100;
    for (const Exception &e : cases) {
        SCOPED_TRACE(e.text);
        const std::uint32_t size = (e.from & kT) != 0 ? 2 : 4;
        // Thumb code from the upper half of a word, so that the return must find that half.
        const std::uint32_t start = code + size;
        write_code(handler, e.handler);
        enter_code(e, start);
        run();
        ASSERT_EQ(runner.pc(), landing(e.slot));
        EXPECT_EQ(runner.cpsr(), e.entered) << std::hex << runner.cpsr();
        EXPECT_EQ(get(kivo::CoreReg::Spsr), e.from) << std::hex << get(kivo::CoreReg::Spsr);
        EXPECT_EQ(get(kivo::CoreReg::Lr), start + e.lr_past);
        const std::uint32_t stack = get(kivo::CoreReg::Sp);
        board.bus.write(chip::kI_ISPC, 1U << kSource, 4);
        board.bus.write(chip::kF_ISPC, 1U << kSource, 4);

        set(kivo::CoreReg::Pc, handler);
        run();
        EXPECT_EQ(runner.pc(), start + 4 * size);
        EXPECT_EQ(runner.cpsr(), e.from) << std::hex << runner.cpsr();
        EXPECT_EQ(get(kivo::CoreReg::R0), runs_again(e.cause) ? 4U : 3U);
        EXPECT_EQ(get(kivo::CoreReg::R1), 0x1111U);
        EXPECT_EQ(runner.banked_register(e.entered & 0x1F, 13), stack) << "the handler's stack is as it was";
    }
}

}  // namespace
