#pragma once
// Just enough of the ARM (ARMv4T, ARM state) instruction set to tell whether an instruction can
// change anything but the core's own registers: a store, a swap, a status-register write, an
// exception or a coprocessor operation.

#include <cstdint>

namespace kivo {

constexpr bool arm_only_changes_registers(std::uint32_t insn)
{
    if ((insn >> 28) == 0xF) {
        return false;  // not defined on this core
    }
    const std::uint32_t op = (insn >> 25) & 0x7;
    const bool load = ((insn >> 20) & 1) != 0;
    switch (op) {
    case 0: {
        // Halfword and signed transfers: bit 7 and bit 4 set, bits 6:5 not 00.
        if ((insn & 0x90) == 0x90 && (insn & 0x60) != 0) {
            return load;
        }
        // Swap: 0001 0B00 .... .... 0000 1001 ....
        if ((insn & 0x0FB00FF0) == 0x01000090) {
            return false;
        }
        // MSR (register form): 0001 0R10 .... 1111 0000 0000 ....
        if ((insn & 0x0FB0FFF0) == 0x0120F000) {
            return false;
        }
        return true;  // data processing, multiply, MRS, BX
    }
    case 1:
        // MSR (immediate form): 0011 0R10
        return (insn & 0x0FB00000) != 0x03200000;
    case 2:
    case 3:
        if (op == 3 && (insn & 0x10) != 0) {
            return false;  // the undefined space
        }
        return load;                // LDR / STR
    case 4: return load;            // LDM / STM
    case 5: return true;            // B / BL
    default: return false;          // coprocessor, SWI
    }
}

static_assert(arm_only_changes_registers(0xE5932000));   // ldr r2, [r3]
static_assert(!arm_only_changes_registers(0xE5832000));  // str r2, [r3]
static_assert(arm_only_changes_registers(0xE5D32000));   // ldrb r2, [r3]
static_assert(!arm_only_changes_registers(0xE1C320B0));  // strh r2, [r3]
static_assert(arm_only_changes_registers(0xE1D320B0));   // ldrh r2, [r3]
static_assert(!arm_only_changes_registers(0xE92D4010));  // push {r4, lr}
static_assert(arm_only_changes_registers(0xE8BD8010));   // pop {r4, pc}
static_assert(!arm_only_changes_registers(0xE1032092));  // swp r2, r2, [r3]
static_assert(!arm_only_changes_registers(0xE121F002));  // msr cpsr_c, r2
static_assert(!arm_only_changes_registers(0xE321F0D3));  // msr cpsr_c, #0xd3
static_assert(arm_only_changes_registers(0xE10F0000));   // mrs r0, cpsr
static_assert(arm_only_changes_registers(0xE3530000));   // cmp r3, #0
static_assert(arm_only_changes_registers(0x1AFFFFFB));   // bne
static_assert(arm_only_changes_registers(0xE12FFF1E));   // bx lr
static_assert(!arm_only_changes_registers(0xEF000000));  // swi 0
static_assert(!arm_only_changes_registers(0xE7F000F0));  // undefined
static_assert(!arm_only_changes_registers(0xEE010F10));  // mcr

}  // namespace kivo
