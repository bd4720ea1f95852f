#pragma once
// The ARM7TDMI's instruction cycle timings: how many S, N and I cycles an instruction takes when
// its condition holds, and which of the S and N cycles are fetches of code and which are its own
// data transfers (a transfer's first word is N, the words after it S; the fetch after a data
// transfer is N, and writing pc refills the pipeline with an N fetch and an S fetch). Thumb
// instructions take the cycles of their ARM equivalents.
//
// A multiply's m (1 to 4, by the significant bytes of the multiplier) is known only when it runs;
// it is charged here as 4, the most it takes, so that the longest times measured bound the chip's.

#include <bit>
#include <cstdint>

namespace kivo {

struct CycleCounts {
    std::uint8_t code_s = 0;
    std::uint8_t code_n = 0;
    std::uint8_t data_s = 0;
    std::uint8_t data_n = 0;
    std::uint8_t internal = 0;
    std::uint8_t data_size = 4;  // bytes of each data transfer
};

inline constexpr unsigned kMultiplyM = 4;

namespace cycle_detail {

constexpr CycleCounts branch() { return {2, 1, 0, 0, 0, 4}; }  // 2S+1N: B, BL, BX, SWI, undefined
constexpr CycleCounts load(unsigned size, bool to_pc)         // 1S+1N+1I; 2S+2N+1I into pc
{
    return {static_cast<std::uint8_t>(to_pc ? 2 : 1), static_cast<std::uint8_t>(to_pc ? 1 : 0), 0, 1, 1,
            static_cast<std::uint8_t>(size)};
}
constexpr CycleCounts store(unsigned size) { return {0, 1, 0, 1, 0, static_cast<std::uint8_t>(size)}; }  // 2N
// LDM: nS+1N+1I, (n+1)S+2N+1I with pc; STM: (n-1)S+2N. A list of none moves one word.
constexpr CycleCounts block(unsigned n, bool load_, bool with_pc)
{
    n = n == 0 ? 1 : n;
    const auto rest = static_cast<std::uint8_t>(n - 1);
    if (!load_) {
        return {0, 1, rest, 1, 0, 4};
    }
    return {static_cast<std::uint8_t>(with_pc ? 2 : 1), static_cast<std::uint8_t>(with_pc ? 1 : 0), rest, 1, 1, 4};
}
constexpr CycleCounts internal(unsigned i) { return {1, 0, 0, 0, static_cast<std::uint8_t>(i), 4}; }  // 1S+iI

}  // namespace cycle_detail

constexpr CycleCounts arm_cycle_counts(std::uint32_t insn)
{
    using namespace cycle_detail;
    const auto reg = [insn](unsigned at) { return (insn >> at) & 0xF; };
    if ((insn >> 28) == 0xF) {
        return branch();
    }
    if ((insn & 0x0E000000) == 0x0A000000 || (insn & 0x0F000000) == 0x0F000000 ||
        (insn & 0x0FFFFFF0) == 0x012FFF10) {
        return branch();  // b, bl, swi, bx
    }
    if ((insn & 0x0C000000) == 0x0C000000) {
        return branch();  // coprocessor: undefined on this core
    }
    if ((insn & 0x0FC000F0) == 0x00000090) {
        return internal(kMultiplyM + ((insn >> 21) & 1));  // mul, mla
    }
    if ((insn & 0x0F8000F0) == 0x00800090) {
        return internal(kMultiplyM + 1 + ((insn >> 21) & 1));  // umull, smull, umlal, smlal
    }
    if ((insn & 0x0FB00FF0) == 0x01000090) {
        return {1, 0, 0, 2, 1, static_cast<std::uint8_t>((insn & (1U << 22)) != 0 ? 1 : 4)};  // swp: 1S+2N+1I
    }
    if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {
        const unsigned size = (insn & 0x60) == 0x40 ? 1 : 2;  // ldrsb; ldrh, strh, ldrsh
        return (insn & (1U << 20)) != 0 ? load(size, reg(12) == 15) : store(size);
    }
    if ((insn & 0x0E000090) == 0x00000090 || (insn & 0x0E000010) == 0x06000010) {
        return branch();  // the rest of the multiply and transfer space: undefined
    }
    if ((insn & 0x0C000000) == 0x04000000) {
        const unsigned size = (insn & (1U << 22)) != 0 ? 1 : 4;
        return (insn & (1U << 20)) != 0 ? load(size, reg(12) == 15) : store(size);
    }
    if ((insn & 0x0E000000) == 0x08000000) {
        const unsigned n = static_cast<unsigned>(std::popcount(insn & 0xFFFF));
        return block(n, (insn & (1U << 20)) != 0, (insn & 0x8000) != 0);
    }
    if ((insn & 0x0FBF0FFF) == 0x010F0000 || (insn & 0x0DB0F000) == 0x0120F000) {
        return internal(0);  // mrs, msr: 1S
    }
    // Data processing: 1S, +1I with a register-specified shift, +1S+1N when it writes pc.
    const bool shift_by_register = (insn & 0x02000010) == 0x00000010;
    const unsigned opcode = (insn >> 21) & 0xF;
    const bool compare = opcode >= 8 && opcode <= 11;
    CycleCounts c = internal(shift_by_register ? 1 : 0);
    if (!compare && reg(12) == 15) {
        c.code_s = 2;
        c.code_n = 1;
    }
    return c;
}

constexpr CycleCounts thumb_cycle_counts(std::uint16_t h)
{
    using namespace cycle_detail;
    const unsigned rlist = static_cast<unsigned>(std::popcount(static_cast<unsigned>(h & 0xFF)));
    if ((h & 0xFC00) == 0x4000) {
        const unsigned op = (h >> 6) & 0xF;
        if (op == 13) {
            return internal(kMultiplyM);  // mul
        }
        return internal(op == 2 || op == 3 || op == 4 || op == 7 ? 1 : 0);  // shifts by register
    }
    if ((h & 0xFC00) == 0x4400) {
        const unsigned op = (h >> 8) & 3;
        if (op == 3) {
            return branch();  // bx
        }
        CycleCounts c = internal(0);
        if (op != 1 && (h & 0x87) == 0x87) {  // add, mov into pc
            c.code_s = 2;
            c.code_n = 1;
        }
        return c;
    }
    if ((h & 0xF800) == 0x4800) {
        return load(4, false);  // ldr from the literal pool
    }
    if ((h & 0xF000) == 0x5000) {
        const unsigned op = (h >> 9) & 7;  // str, strh, strb, ldrsb, ldr, ldrh, ldrb, ldrsh
        const unsigned size = op == 0 || op == 4 ? 4 : op == 2 || op == 3 || op == 6 ? 1 : 2;
        return op <= 2 ? store(size) : load(size, false);
    }
    if ((h & 0xE000) == 0x6000) {
        const unsigned size = (h & 0x1000) != 0 ? 1 : 4;
        return (h & 0x0800) != 0 ? load(size, false) : store(size);
    }
    if ((h & 0xF000) == 0x8000) {
        return (h & 0x0800) != 0 ? load(2, false) : store(2);
    }
    if ((h & 0xF000) == 0x9000) {
        return (h & 0x0800) != 0 ? load(4, false) : store(4);
    }
    if ((h & 0xF600) == 0xB400) {  // push {..., lr}, pop {..., pc}
        const bool extra = (h & 0x0100) != 0;
        const bool pop = (h & 0x0800) != 0;
        return block(rlist + (extra ? 1 : 0), pop, pop && extra);
    }
    if ((h & 0xF000) == 0xC000) {
        return block(rlist, (h & 0x0800) != 0, false);
    }
    if ((h & 0xF000) == 0xD000) {
        return branch();  // b<cond> taken, swi, undefined
    }
    if ((h & 0xF800) == 0xE000 || (h & 0xF000) == 0xF000) {
        // b; the halves of bl: the first is register work (1S), the second the branch.
        return (h & 0xF800) == 0xF000 ? internal(0) : branch();
    }
    if ((h & 0xF000) == 0xB000 || (h & 0xE000) == 0xE000) {
        return branch();  // undefined encodings of the miscellaneous space
    }
    return internal(0);  // shifts, add and subtract, immediates, load address, add sp
}

// The table's rows, worked through by hand.
static_assert(arm_cycle_counts(0xE0800001).code_s == 1 && arm_cycle_counts(0xE0800001).internal == 0);  // add
static_assert(arm_cycle_counts(0xE0800211).internal == 1);                                             // add lsl r2
static_assert(arm_cycle_counts(0xE1A0F00E).code_s == 2 && arm_cycle_counts(0xE1A0F00E).code_n == 1);  // mov pc, lr
static_assert(arm_cycle_counts(0xE15F0000).code_s == 1 && arm_cycle_counts(0xE15F0000).code_n == 0);  // cmp pc, r0
static_assert(arm_cycle_counts(0xE5910000).data_n == 1 && arm_cycle_counts(0xE5910000).internal == 1);  // ldr
static_assert(arm_cycle_counts(0xE591F000).code_s == 2 && arm_cycle_counts(0xE591F000).code_n == 1);  // ldr pc
static_assert(arm_cycle_counts(0xE5810000).code_n == 1 && arm_cycle_counts(0xE5810000).data_n == 1);  // str
static_assert(arm_cycle_counts(0xE8BD8010).data_s == 1 && arm_cycle_counts(0xE8BD8010).code_n == 1);  // pop {r4, pc}
static_assert(arm_cycle_counts(0xE92D4010).data_s == 1 && arm_cycle_counts(0xE92D4010).code_n == 1);  // push {r4, lr}
static_assert(arm_cycle_counts(0xE0010291).internal == kMultiplyM);                                   // mul
static_assert(arm_cycle_counts(0xE0E10392).internal == kMultiplyM + 2);                               // smlal
static_assert(arm_cycle_counts(0xE1010092).data_n == 2 && arm_cycle_counts(0xE1410092).data_size == 1);  // swp, swpb
static_assert(arm_cycle_counts(0xE1D100B0).data_size == 2 && arm_cycle_counts(0xE1D100D0).data_size == 1);  // ldrh, ldrsb
static_assert(thumb_cycle_counts(0x4770).code_n == 1 && thumb_cycle_counts(0xBD10).code_n == 1);  // bx lr; pop {r4, pc}
static_assert(thumb_cycle_counts(0xB510).data_s == 1 && thumb_cycle_counts(0x6808).data_n == 1);  // push {r4, lr}; ldr

}  // namespace kivo
