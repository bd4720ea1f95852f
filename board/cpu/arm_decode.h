#pragma once
// Just enough of the ARMv4T instruction set to tell which instructions the runner must handle
// itself, because the engine (a user-mode core of a later architecture) would get them wrong.

#include <cstdint>

namespace kivo {

// What the runner does about an instruction before the engine runs it.
enum class ArmSpecial {
    None,
    // Undefined on the ARM7TDMI: it has no coprocessor (MRC, MCR, CDP, LDC, STC), and the ARMv5
    // additions (BLX, LDRD/STRD, the saturating and halfword multiplies, CLZ, BKPT, anything with
    // condition 1111) are not in its instruction set.
    Undefined,
    // The status registers at the system level: MSR to CPSR's control field, any MSR to SPSR,
    // MRS of SPSR (the engine knows user mode only). An MSR to the control field may let an
    // interrupt in.
    Status,
    // A flag-setting data-processing write to pc: an exception return, which copies SPSR to CPSR.
    ExceptionReturn,
    // LDM or STM with ^: with pc in an LDM's list an exception return, else the user bank.
    UserBank,
    // STR pc or STM with pc: the ARM7TDMI stores the instruction's address + 12, the engine + 8.
    StoresPc,
};

constexpr ArmSpecial arm_special(std::uint32_t insn)
{
    if ((insn >> 28) == 0xF) {
        return ArmSpecial::Undefined;
    }
    const std::uint32_t op = (insn >> 24) & 0xF;
    if (op >= 0xC && op <= 0xE) {
        return ArmSpecial::Undefined;  // coprocessor transfers and operations
    }
    if ((insn & 0x0FFFFFF0) == 0x012FFF30 ||  // blx rm
        (insn & 0x0E1000D0) == 0x000000D0 ||  // ldrd, strd
        (insn & 0x0F9000F0) == 0x01000050 ||  // qadd, qsub, qdadd, qdsub
        (insn & 0x0F900090) == 0x01000080 ||  // smlaxy, smlawy, smulwy, smlalxy, smulxy
        (insn & 0x0FFF0FF0) == 0x016F0F10 ||  // clz
        (insn & 0x0FF000F0) == 0x01200070) {  // bkpt
        return ArmSpecial::Undefined;
    }
    // MSR to CPSR with the control field, immediate or register; MSR to SPSR; MRS of SPSR.
    if (((insn & 0x0FF10000) == 0x03210000) || ((insn & 0x0FF1FFF0) == 0x0121F000) ||
        (insn & 0x0FF00000) == 0x03600000 || (insn & 0x0FF0FFF0) == 0x0160F000 ||
        (insn & 0x0FFF0FFF) == 0x014F0000) {
        return ArmSpecial::Status;
    }
    // Data processing with S and Rd = pc, not a compare, not a multiply or halfword transfer.
    const std::uint32_t opcode = (insn >> 21) & 0xF;
    const bool extra = (insn & 0x0E000090) == 0x00000090;
    if ((insn & 0x0C10F000) == 0x0010F000 && !extra && (opcode < 8 || opcode > 11)) {
        return ArmSpecial::ExceptionReturn;
    }
    if ((insn & 0x0E400000) == 0x08400000) {
        return ArmSpecial::UserBank;  // ldm or stm with ^
    }
    if (((insn & 0x0C50F000) == 0x0400F000 && (insn & 0x02000010) != 0x02000010) ||
        (insn & 0x0E108000) == 0x08008000) {
        return ArmSpecial::StoresPc;  // str pc; stm with pc in the list, with or without ^
    }
    return ArmSpecial::None;
}

// Thumb: the encodings an ARM7TDMI does not have (BLX, BKPT and the ARMv6 additions in the
// miscellaneous space, the second half of a BLX pair) are undefined on it.
constexpr bool thumb_undefined(std::uint16_t half)
{
    if ((half & 0xFF87) == 0x4780 || (half & 0xF800) == 0xE800) {
        return true;  // blx rm; the second half of blx #imm (and every 32-bit encoding after v4T)
    }
    if ((half & 0xF000) == 0xB000) {
        const unsigned op = (half >> 8) & 0xF;
        return !(op == 0x0 || op == 0x4 || op == 0x5 || op == 0xC || op == 0xD);  // add sp, push, pop
    }
    return false;
}

static_assert(thumb_undefined(0x4780) && !thumb_undefined(0x4770));  // blx r0; bx lr
static_assert(thumb_undefined(0xBE00) && thumb_undefined(0xB100));   // bkpt; cbz
static_assert(!thumb_undefined(0xB510) && !thumb_undefined(0xBD10) && !thumb_undefined(0xB082));
static_assert(thumb_undefined(0xE800) && !thumb_undefined(0xF800) && !thumb_undefined(0xE7FE));

// Thumb BL is two instructions of its own on this core: the first half (11110) leaves pc + 4 plus
// the upper offset in lr, the second (11111) branches from lr. The engine knows them only as a
// pair; a half that is not one of a pair (a first half before anything else, a second half after
// anything else) it would take, with its neighbour, for a 32-bit encoding of a later architecture.
constexpr bool thumb_bl_first(std::uint16_t half) { return (half & 0xF800) == 0xF000; }
constexpr bool thumb_bl_second(std::uint16_t half) { return (half & 0xF800) == 0xF800; }
constexpr bool thumb_lone_bl_half(std::uint16_t half, std::uint16_t previous, std::uint16_t next)
{
    return (thumb_bl_first(half) && !thumb_bl_second(next)) || (thumb_bl_second(half) && !thumb_bl_first(previous));
}

static_assert(!thumb_lone_bl_half(0xF000, 0x4670, 0xF81E) && !thumb_lone_bl_half(0xF81E, 0xF000, 0x4670));
static_assert(thumb_lone_bl_half(0xF001, 0xF81E, 0x4670) && thumb_lone_bl_half(0xF808, 0x4670, 0xF000));
static_assert(!thumb_lone_bl_half(0x4670, 0xF000, 0xF800));

// Whether an instruction's condition holds for the flags in `cpsr`.
constexpr bool arm_condition_passes(std::uint32_t insn, std::uint32_t cpsr)
{
    const bool n = (cpsr >> 31) & 1, z = (cpsr >> 30) & 1, c = (cpsr >> 29) & 1, v = (cpsr >> 28) & 1;
    bool pass = true;
    switch ((insn >> 29) & 0x7) {
    case 0: pass = z; break;
    case 1: pass = c; break;
    case 2: pass = n; break;
    case 3: pass = v; break;
    case 4: pass = c && !z; break;
    case 5: pass = n == v; break;
    case 6: pass = !z && n == v; break;
    default: pass = true; break;
    }
    return ((insn >> 28) & 1) != 0 && (insn >> 28) != 0xE ? !pass : pass;
}

static_assert(arm_special(0xEE100F10) == ArmSpecial::Undefined);  // mrc p15, 0, r0, c0, c0, 0
static_assert(arm_special(0xED910100) == ArmSpecial::Undefined);  // ldc p1, c0, [r1]
static_assert(arm_special(0xFA000000) == ArmSpecial::Undefined);  // blx #0
static_assert(arm_special(0xE1C120D0) == ArmSpecial::Undefined);  // ldrd r2, [r1]
static_assert(arm_special(0xE1C120B0) == ArmSpecial::None);       // strh r2, [r1]
static_assert(arm_special(0xE1D120D0) == ArmSpecial::None);       // ldrsb r2, [r1]
static_assert(arm_special(0xE0010291) == ArmSpecial::None);       // mul r1, r1, r2
static_assert(arm_special(0xE10F0000) == ArmSpecial::None);       // mrs r0, cpsr
static_assert(arm_special(0xE321F053) == ArmSpecial::Status);     // msr cpsr_c, #0x53
static_assert(arm_special(0xE328F20F) == ArmSpecial::None);       // msr cpsr_f, #0xF0000000
static_assert(arm_special(0xE169F002) == ArmSpecial::Status);     // msr spsr_fc, r2
static_assert(arm_special(0xE14F0000) == ArmSpecial::Status);     // mrs r0, spsr
static_assert(arm_special(0xE1B0F00E) == ArmSpecial::ExceptionReturn);  // movs pc, lr
static_assert(arm_special(0xE29EF000) == ArmSpecial::ExceptionReturn);  // adds pc, lr, #0
static_assert(arm_special(0xE1A0F00E) == ArmSpecial::None);       // mov pc, lr
static_assert(arm_special(0xE35F0000) == ArmSpecial::None);       // cmp pc, #0
static_assert(arm_special(0xE8FD8002) == ArmSpecial::UserBank);   // ldmfd sp!, {r1, pc}^
static_assert(arm_special(0xE8DD0002) == ArmSpecial::UserBank);   // ldmia sp, {r1}^
static_assert(arm_special(0xE8BD8010) == ArmSpecial::None);       // pop {r4, pc}
static_assert(arm_special(0xE581F000) == ArmSpecial::StoresPc);   // str pc, [r1]
static_assert(arm_special(0xE92D8010) == ArmSpecial::StoresPc);   // push {r4, pc}
static_assert(arm_special(0xE8C18001) == ArmSpecial::UserBank);   // stmia r1, {r0, pc}^
static_assert(arm_special(0xE92D4010) == ArmSpecial::None);       // push {r4, lr}
static_assert(arm_condition_passes(0xE0000000, 0));
static_assert(arm_condition_passes(0x00000000, 0x40000000) && !arm_condition_passes(0x10000000, 0x40000000));
static_assert(arm_condition_passes(0xB0000000, 0x80000000) && !arm_condition_passes(0xA0000000, 0x80000000));
static_assert(!arm_condition_passes(0x80000000, 0x60000000) && arm_condition_passes(0x90000000, 0x60000000));

}  // namespace kivo
