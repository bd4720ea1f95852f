/*
 * Adds the ARM7TDMI's modes, banked registers and saved status to an engine that holds a single
 * live set of r0..r15 and CPSR. The present mode's registers are in the engine, and the bank slots
 * behind them are stale until set_cpsr changes mode and swaps them. execute picks a handler by
 * masks on the instruction; the handler makes its accesses through the DataPort and sets pc
 * itself. Registers are written only after the accesses have succeeded, so a guest error leaves
 * them as the instruction found them.
 */
#include "board/cpu/arm7_system.h"

#include <bit>

#include "board/cpu/arm_decode.h"

namespace kivo {

namespace {

// Also serves as the test for a private r13 and r14: user and system mode have no SPSR and share
// one bank.
constexpr bool has_spsr(std::uint32_t mode) { return mode != psr::kUsr && mode != psr::kSys; }

constexpr std::uint32_t bit(std::uint32_t insn, unsigned n) { return (insn >> n) & 1U; }

// Arithmetic shift right by 1..31: the sign bit fills the top.
constexpr std::uint32_t asr(std::uint32_t value, unsigned n)
{
    // n must stay within 1..31, as a C++ shift by 32 is undefined; the callers deal with 0 and 32
    // before they come here.
    return (value >> n) | ((value >> 31) != 0 ? ~0U << (32 - n) : 0U);
}

// The barrel shifter's value for a shift by an immediate amount (as in a transfer's offset and
// in data processing without a register-specified amount); carry is CPSR's C, for RRX.
constexpr std::uint32_t shift_by_immediate(std::uint32_t value, unsigned type, unsigned amount, bool carry)
{
    // An encoded amount of 0 means something different for each type: LSL leaves the value alone,
    // LSR and ASR shift by 32, and ROR becomes RRX, which moves the carry into bit 31 and the rest
    // down by one.
    switch (type) {
    case 0: return value << amount;
    case 1: return amount == 0 ? 0 : value >> amount;
    case 2: {
        const unsigned n = amount == 0 ? 32 : amount;
        return n == 32 ? ((value >> 31) != 0 ? ~0U : 0U) : asr(value, n);
    }
    default:
        return amount == 0 ? (static_cast<std::uint32_t>(carry) << 31) | (value >> 1) : std::rotr(value, static_cast<int>(amount));
    }
}

// The same for an amount in a register's bottom byte.
constexpr std::uint32_t shift_by_register(std::uint32_t value, unsigned type, unsigned amount)
{
    // Unlike the immediate form, a zero here means no shift for all four types, so it is settled
    // before the switch.
    if (amount == 0) {
        return value;
    }
    switch (type) {
    // The amount can be as high as 255. From 32 on the result is written out, since C++ does not
    // define such a shift.
    case 0: return amount >= 32 ? 0 : value << amount;
    case 1: return amount >= 32 ? 0 : value >> amount;
    case 2:
        return amount >= 32 ? ((value >> 31) != 0 ? ~0U : 0U) : asr(value, amount);
    // Rotation repeats every 32, so 36 acts as 4 and 32 leaves the value as it is.
    default: return std::rotr(value, static_cast<int>(amount % 32));
    }
}

constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned bits)
{
    // Flipping the sign bit and then subtracting it fills the upper bits. With 8 bits, 0x80
    // becomes 0 and then 0xFFFFFF80, while 0x7F becomes 0xFF and then 0x7F again. `bits` must be
    // below 32.
    const std::uint32_t m = 1U << (bits - 1);
    return ((value & ((1U << bits) - 1)) ^ m) - m;
}

static_assert(shift_by_immediate(0x80000001, 3, 0, true) == 0xC0000000);   // rrx
static_assert(shift_by_immediate(0x80000000, 2, 0, false) == 0xFFFFFFFF);  // asr #32
static_assert(asr(0x80000000, 4) == 0xF8000000 && asr(0x40000000, 4) == 0x04000000);
static_assert(shift_by_register(1, 0, 32) == 0 && shift_by_register(0x10, 3, 36) == 1);
static_assert(sign_extend(0x80, 8) == 0xFFFFFF80 && sign_extend(0x7FFF, 16) == 0x7FFF);

}  // namespace

void Arm7System::reset()
{
    usr_ = fiq_ = {};
    irq_ = svc_ = abt_ = und_ = {};
    spsr_fiq_ = spsr_irq_ = spsr_svc_ = spsr_abt_ = spsr_und_ = 0;
    engine_.regs() = {};
    // Straight to the engine: the live registers and the banks are all zero by now, so there is
    // nothing to swap.
    engine_.set_cpsr(psr::kSvc | psr::kIrqDisable | psr::kFiqDisable);
    // Told even when the core was in supervisor mode already, where set_cpsr would stay silent.
    if (mode_listener_) {
        mode_listener_(psr::kSvc);
    }
}

// The values carry no tags, so the order here is the format and restore must read in exactly the
// same order. The banks go out as they stand, stale slots of the present mode included.
void Arm7System::save(StateWriter &w) const
{
    for (const std::uint32_t v : engine_.regs()) {
        w.u32(v);
    }
    w.u32(engine_.cpsr());
    for (const auto *bank : {&usr_, &fiq_}) {
        for (const std::uint32_t v : *bank) {
            w.u32(v);
        }
    }
    for (const auto *bank : {&irq_, &svc_, &abt_, &und_}) {
        for (const std::uint32_t v : *bank) {
            w.u32(v);
        }
    }
    for (const std::uint32_t v : {spsr_fiq_, spsr_irq_, spsr_svc_, spsr_abt_, spsr_und_}) {
        w.u32(v);
    }
}

void Arm7System::restore(StateReader &r)
{
    for (std::uint32_t &v : engine_.regs()) {
        v = r.u32();
    }
    const std::uint32_t cpsr = r.u32();
    // Checked before the engine gets it, because bank_slot treats a mode it does not know as
    // undefined mode.
    if (!psr::valid_mode(cpsr & psr::kModeMask)) {
        r.fail("a CPSR whose mode the ARM7TDMI does not have");
    }
    // Not through this class's set_cpsr, which would swap banks on a change of mode and so carry
    // the r8..r14 just read into the wrong bank.
    engine_.set_cpsr(cpsr);
    for (auto *bank : {&usr_, &fiq_}) {
        for (std::uint32_t &v : *bank) {
            v = r.u32();
        }
    }
    for (auto *bank : {&irq_, &svc_, &abt_, &und_}) {
        for (std::uint32_t &v : *bank) {
            v = r.u32();
        }
    }
    for (std::uint32_t *v : {&spsr_fiq_, &spsr_irq_, &spsr_svc_, &spsr_abt_, &spsr_und_}) {
        *v = r.u32();
    }
}

// Finds where a mode's register is kept while that mode is not running. n must be 8..14, as the
// subtraction would otherwise index outside the array: FIQ's r8 is fiq_[0] and its r14 fiq_[6],
// supervisor's r13 is svc_[0]. r8..r12 of every mode but FIQ resolve to the user bank.
const std::uint32_t *Arm7System::bank_slot(std::uint32_t mode, unsigned n) const
{
    if (mode == psr::kFiq) {
        return &fiq_[n - 8];
    }
    if (n < 13 || !has_spsr(mode)) {
        return &usr_[n - 8];
    }
    switch (mode) {
    case psr::kIrq: return &irq_[n - 13];
    case psr::kSvc: return &svc_[n - 13];
    case psr::kAbt: return &abt_[n - 13];
    default: return &und_[n - 13];
    }
}

std::uint32_t *Arm7System::bank_slot(std::uint32_t mode, unsigned n)
{
    return const_cast<std::uint32_t *>(static_cast<const Arm7System *>(this)->bank_slot(mode, n));
}

const std::uint32_t *Arm7System::spsr_slot(std::uint32_t mode) const
{
    switch (mode) {
    case psr::kFiq: return &spsr_fiq_;
    case psr::kIrq: return &spsr_irq_;
    case psr::kSvc: return &spsr_svc_;
    case psr::kAbt: return &spsr_abt_;
    case psr::kUnd: return &spsr_und_;
    // User and system mode have no slot. Callers must test for null: reads then give 0 and writes
    // are dropped.
    default: return nullptr;
    }
}

std::uint32_t *Arm7System::spsr_slot(std::uint32_t mode)
{
    return const_cast<std::uint32_t *>(static_cast<const Arm7System *>(this)->spsr_slot(mode));
}

// The engine's r8..r14 are the present mode's: they go to its bank and the new mode's come back.
void Arm7System::switch_bank(std::uint32_t from, std::uint32_t to)
{
    if (from == to) {
        return;
    }
    auto &r = engine_.regs();
    // Between two modes other than FIQ, r8..r12 go to the user bank and come back from the same
    // slots, so they keep their values; only r13 and r14 really change.
    for (unsigned n = 8; n <= 14; ++n) {
        *bank_slot(from, n) = r[n];
    }
    for (unsigned n = 8; n <= 14; ++n) {
        r[n] = *bank_slot(to, n);
    }
}

void Arm7System::set_cpsr(std::uint32_t value)
{
    const std::uint32_t from = mode();
    std::uint32_t to = value & psr::kModeMask;
    // With an unknown mode the other bits are still written and the present mode stays: 0x60000000
    // written in supervisor mode becomes 0x60000013.
    if (!psr::valid_mode(to)) {
        to = from;
        value = (value & ~psr::kModeMask) | from;
    }
    switch_bank(from, to);
    engine_.set_cpsr(value);
    // The listener is called last, when the registers and CPSR already belong to the new mode.
    if (to != from && mode_listener_) {
        mode_listener_(to);
    }
}

std::uint32_t Arm7System::spsr() const
{
    const std::uint32_t *slot = spsr_slot(mode());
    return slot != nullptr ? *slot : 0;
}

void Arm7System::set_spsr(std::uint32_t value)
{
    if (std::uint32_t *slot = spsr_slot(mode())) {
        *slot = value;
    }
}

std::uint32_t Arm7System::banked(std::uint32_t m, unsigned n) const
{
    // The live register is the right one if m is the present mode, if both are user or system, or
    // if r8..r12 are asked for with FIQ on neither side. From supervisor mode, user r8 is
    // therefore read from the engine but user r13 from usr_[5].
    const bool shared = m == mode() || (!has_spsr(m) && !has_spsr(mode())) ||
                        (n < 13 && m != psr::kFiq && mode() != psr::kFiq);
    return shared ? engine_.regs()[n] : *bank_slot(m, n);
}

void Arm7System::set_banked(std::uint32_t m, unsigned n, std::uint32_t value)
{
    // Must be the same test as in banked. A value put in a slot whose register is live would be
    // overwritten at the next change of mode.
    const bool shared = m == mode() || (!has_spsr(m) && !has_spsr(mode())) ||
                        (n < 13 && m != psr::kFiq && mode() != psr::kFiq);
    if (shared) {
        engine_.regs()[n] = value;
    } else {
        *bank_slot(m, n) = value;
    }
}

std::uint32_t Arm7System::saved_status(std::uint32_t m) const
{
    // SPSRs are not held in the engine, so the slot is current even for the present mode.
    const std::uint32_t *slot = spsr_slot(m);
    return slot != nullptr ? *slot : 0;
}

void Arm7System::enter(std::uint32_t m, std::uint32_t vector, std::uint32_t return_address)
{
    const std::uint32_t old = cpsr();
    const bool fiq = m == psr::kFiq;
    // Flags and an FIQ mask already set carry over from the old CPSR. The mode changes first, so
    // that the SPSR and r14 written below are the new mode's and the interrupted mode's r14 is
    // already in its bank.
    set_cpsr((old & ~(psr::kModeMask | psr::kThumb)) | m | psr::kIrqDisable | (fiq ? psr::kFiqDisable : 0));
    set_spsr(old);
    engine_.regs()[14] = return_address;
    engine_.regs()[15] = vector;
}

void Arm7System::return_from_exception(std::uint32_t to)
{
    if (has_spsr(mode())) {
        // CPSR comes back before pc is set, because the restored T bit decides the alignment:
        // 0x1006 stays so in Thumb state and becomes 0x1004 in ARM state. Without an SPSR only pc
        // changes.
        set_cpsr(spsr());
    }
    engine_.regs()[15] = to & (thumb() ? ~1U : ~3U);
}

std::uint32_t Arm7System::operand(std::uint32_t at, unsigned n) const { return n == 15 ? at + 8 : engine_.regs()[n]; }

void Arm7System::undo_early_writeback(std::uint32_t at, std::uint32_t insn)
{
    auto &r = engine_.regs();
    const unsigned rn = (insn >> 16) & 0xF, rm = insn & 0xF;
    // Post-indexed forms (bit 24 clear) write the base back whatever bit 21 says; pre-indexed ones
    // do so only with bit 21 set.
    const bool writeback = bit(insn, 24) == 0 || bit(insn, 21) != 0;
    const bool single = (insn & 0x0C000000) == 0x04000000 && (insn & 0x02000010) != 0x02000010;
    const bool halfword = (insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0;
    if (thumb() || !writeback || rn == 15 || !(single || halfword)) {
        return;
    }
    std::uint32_t offset = 0;
    if (single) {
        offset = bit(insn, 25) == 0 ? insn & 0xFFF
                                    : shift_by_immediate(operand(at, rm), (insn >> 5) & 3, (insn >> 7) & 0x1F,
                                                         (cpsr() >> 29 & 1) != 0);
    } else {
        offset = bit(insn, 22) != 0 ? ((insn >> 4) & 0xF0) | (insn & 0xF) : operand(at, rm);
    }
    // The reverse of the indexing: after LDR r0, [r1, #8]! has left 0x1008 in r1, the 8 is taken
    // off and r1 is 0x1000 again.
    r[rn] = bit(insn, 23) != 0 ? r[rn] - offset : r[rn] + offset;
}

Arm7System::Outcome Arm7System::execute(std::uint32_t at, std::uint32_t insn, DataPort &port)
{
    return thumb() ? execute_thumb(at, insn & 0xFFFF, port) : execute_arm(at, insn, port);
}

Arm7System::Outcome Arm7System::execute_arm(std::uint32_t at, std::uint32_t insn, DataPort &port)
{
    if ((insn >> 28) == 0xF) {
        return Outcome::Undefined;
    }
    // A failed condition counts as carried out: pc moves on and nothing else changes.
    if ((insn >> 28) != 0xE && !arm_condition_passes(insn, cpsr())) {
        engine_.regs()[15] = at + 4;
        return Outcome::Done;
    }
    switch (arm_special(insn)) {
    case ArmSpecial::Undefined: return Outcome::Undefined;
    case ArmSpecial::Status: return status(at, insn);
    case ArmSpecial::ExceptionReturn: return data_processing_to_pc(at, insn);
    default: break;
    }
    if ((insn & 0x0E000000) == 0x08000000) {
        return block_transfer(at, insn, port);
    }
    // A register offset with bit 4 set is not a transfer, so it is kept out here and falls through
    // to Undefined.
    if ((insn & 0x0C000000) == 0x04000000 && (insn & 0x02000010) != 0x02000010) {
        return single_transfer(at, insn, port);
    }
    if ((insn & 0x0FB00FF0) == 0x01000090) {
        return swap(at, insn, port);
    }
    // Bits 6..5 must not both be zero, since that pattern belongs to the multiplies and SWP.
    if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {
        return halfword_transfer(at, insn, port);
    }
    return Outcome::Undefined;
}

// MRS and MSR, CPSR or SPSR, by field: f bits 31..24, s 23..16, x 15..8, c 7..0. In user mode
// only the flags of CPSR can be written; the T bit is never written by MSR.
Arm7System::Outcome Arm7System::status(std::uint32_t at, std::uint32_t insn)
{
    auto &r = engine_.regs();
    const bool saved = bit(insn, 22) != 0;
    if ((insn & 0x0FBF0FFF) == 0x010F0000) {
        r[(insn >> 12) & 0xF] = saved ? spsr() : cpsr();
        r[15] = at + 4;
        return Outcome::Done;
    }
    // The immediate is 8 bits rotated right by twice the 4-bit field: 0xFF with a field of 4
    // rotates by 8 and gives 0xFF000000.
    const std::uint32_t value = bit(insn, 25) != 0
                                    ? std::rotr(insn & 0xFFU, static_cast<int>(2 * ((insn >> 8) & 0xF)))
                                    : r[insn & 0xF];
    std::uint32_t mask = 0;
    for (unsigned f = 0; f < 4; ++f) {
        // Each of bits 16..19 opens one byte: with 16 and 19 set the mask is 0xFF0000FF, so flags
        // and control change and the middle bytes stay.
        if (bit(insn, 16 + f) != 0) {
            mask |= 0xFFU << (8 * f);
        }
    }
    r[15] = at + 4;
    // An SPSR write leaves before the two limits below, so it can set the T bit that a later
    // exception return brings into CPSR.
    if (saved) {
        set_spsr((spsr() & ~mask) | (value & mask));
        return Outcome::Done;
    }
    if (mode() == psr::kUsr) {
        mask &= 0xFF000000;
    }
    mask &= ~psr::kThumb;
    set_cpsr((cpsr() & ~mask) | (value & mask));
    return Outcome::Done;
}

// A flag-setting data-processing write to pc: the value goes to pc and SPSR to CPSR.
Arm7System::Outcome Arm7System::data_processing_to_pc(std::uint32_t at, std::uint32_t insn)
{
    const auto &r = engine_.regs();
    const bool carry = (cpsr() >> 29 & 1) != 0;
    const bool by_register = bit(insn, 25) == 0 && bit(insn, 4) != 0;
    // A register-specified shift reads pc one instruction further on.
    const std::uint32_t pc_read = at + (by_register ? 12 : 8);
    auto read = [&](unsigned n) { return n == 15 ? pc_read : r[n]; };
    std::uint32_t op2 = 0;
    if (bit(insn, 25) != 0) {
        op2 = std::rotr(insn & 0xFFU, static_cast<int>(2 * ((insn >> 8) & 0xF)));
    } else if (by_register) {
        // Only the bottom byte of the amount register counts: 0x104 shifts by 4.
        op2 = shift_by_register(read(insn & 0xF), (insn >> 5) & 3, r[(insn >> 8) & 0xF] & 0xFF);
    } else {
        op2 = shift_by_immediate(read(insn & 0xF), (insn >> 5) & 3, (insn >> 7) & 0x1F, carry);
    }
    const std::uint32_t rn = read((insn >> 16) & 0xF);
    const std::uint32_t c = carry ? 1 : 0;
    std::uint32_t result = 0;
    switch ((insn >> 21) & 0xF) {
    case 0x0: result = rn & op2; break;
    case 0x1: result = rn ^ op2; break;
    case 0x2: result = rn - op2; break;
    case 0x3: result = op2 - rn; break;
    case 0x4: result = rn + op2; break;
    case 0x5: result = rn + op2 + c; break;
    // Subtract with carry takes one more off when C is clear, as ARM's C means "no borrow".
    case 0x6: result = rn - op2 - (1 - c); break;
    case 0x7: result = op2 - rn - (1 - c); break;
    case 0xC: result = rn | op2; break;
    case 0xD: result = op2; break;
    case 0xE: result = rn & ~op2; break;
    case 0xF: result = ~op2; break;
    default: return Outcome::Undefined;  // compares do not write pc
    }
    // Comes last because it may change mode, and the operands had to be read from the exception
    // mode's registers. SUBS pc, lr, #4 with lr at 0x2004 returns to 0x2000 under the saved
    // status.
    return_from_exception(result);
    return Outcome::Done;
}

// LDM and STM in every addressing mode, with ^ (the user bank, or an exception return with pc)
// and with pc stored as the instruction's address + 12.
Arm7System::Outcome Arm7System::block_transfer(std::uint32_t at, std::uint32_t insn, DataPort &port)
{
    auto &r = engine_.regs();
    const unsigned rn = (insn >> 16) & 0xF;
    const std::uint32_t list = insn & 0xFFFF;
    const bool load = bit(insn, 20) != 0, writeback = bit(insn, 21) != 0, caret = bit(insn, 22) != 0;
    const bool up = bit(insn, 23) != 0, pre = bit(insn, 24) != 0;
    if (list == 0) {
        return Outcome::Undefined;
    }
    const auto count = static_cast<std::uint32_t>(std::popcount(list));
    const std::uint32_t base = r[rn];
    // The lowest address the transfer touches: the registers go in ascending order from there.
    const std::uint32_t lowest = up ? (pre ? base + 4 : base) : (pre ? base - 4 * count : base - 4 * count + 4);
    // Only the accesses are aligned; final_base is worked out from the base as it was, low bits
    // included.
    std::uint32_t address = lowest & ~3U;
    const std::uint32_t final_base = up ? base + 4 * count : base - 4 * count;
    // With pc in a load, ^ means an exception return instead, and the registers are then the
    // present mode's. User and system mode already have the user bank live.
    const bool user_bank = caret && !(load && (list & 0x8000) != 0) && has_spsr(mode());
    auto user_reg = [&](unsigned n) -> std::uint32_t & {
        // r8..r12 are in the user bank only while FIQ runs; in the other modes they are live in
        // the engine.
        if (!user_bank || n < 8 || n == 15 || (n < 13 && mode() != psr::kFiq)) {
            return r[n];
        }
        return *bank_slot(psr::kUsr, n);
    };
    // Loads are collected here first, so that a failure halfway through the list leaves the
    // registers untouched.
    std::array<std::uint32_t, 16> loaded{};
    const unsigned first = static_cast<unsigned>(std::countr_zero(list));
    for (unsigned n = 0; n < 16; ++n) {
        if ((list >> n & 1) == 0) {
            continue;
        }
        if (load) {
            if (!port.load(address, 4, loaded[n])) {
                return Outcome::GuestError;
            }
        } else {
            std::uint32_t value = n == 15 ? at + 12 : user_reg(n);
            // A base that is first in the list is stored with its old value, a later one with the
            // new: STMIA r1!, {r0, r1} from 0x1000 stores 0x1008 for r1.
            if (n == rn && writeback && n != first) {
                value = final_base;  // the base was written back after the first transfer
            }
            if (!port.store(address, value, 4)) {
                return Outcome::GuestError;
            }
        }
        address += 4;
    }
    // When the base is in the list of a load, the loaded value wins over the writeback.
    if (writeback && !(load && (list >> rn & 1) != 0)) {
        r[rn] = final_base;
    }
    if (!load) {
        r[15] = at + 4;
        return Outcome::Done;
    }
    // Filled in before any exception return, as r13 and r14 belong to the mode that runs the
    // instruction and not to the one returned to.
    for (unsigned n = 0; n < 15; ++n) {
        if ((list >> n & 1) != 0) {
            user_reg(n) = loaded[n];
        }
    }
    if ((list & 0x8000) == 0) {
        r[15] = at + 4;
    } else if (caret) {
        return_from_exception(loaded[15]);
    } else {
        r[15] = loaded[15] & (thumb() ? ~1U : ~3U);
    }
    return Outcome::Done;
}

// LDR, STR, LDRB, STRB: an unaligned word is the aligned one rotated (load) or goes to the aligned
// address (store); a stored pc is the instruction's address + 12.
Arm7System::Outcome Arm7System::single_transfer(std::uint32_t at, std::uint32_t insn, DataPort &port)
{
    auto &r = engine_.regs();
    const unsigned rn = (insn >> 16) & 0xF, rd = (insn >> 12) & 0xF;
    const bool load = bit(insn, 20) != 0, byte = bit(insn, 22) != 0;
    const bool up = bit(insn, 23) != 0, pre = bit(insn, 24) != 0;
    const bool writeback = !pre || bit(insn, 21) != 0;
    std::uint32_t offset = insn & 0xFFF;
    if (bit(insn, 25) != 0) {
        offset = shift_by_immediate(operand(at, insn & 0xF), (insn >> 5) & 3, (insn >> 7) & 0x1F,
                                    (cpsr() >> 29 & 1) != 0);
    }
    const std::uint32_t base = operand(at, rn);
    const std::uint32_t indexed = up ? base + offset : base - offset;
    const std::uint32_t address = pre ? indexed : base;
    if (load) {
        std::uint32_t value = 0;
        if (!port.load(byte ? address : address & ~3U, byte ? 1 : 4, value)) {
            return Outcome::GuestError;
        }
        if (!byte) {
            // The addressed byte ends up at the bottom: with 0x44332211 in memory, an address
            // ending in 1 gives 0x11443322.
            value = std::rotr(value, static_cast<int>(8 * (address & 3)));
        }
        if (writeback && rn != 15) {
            r[rn] = indexed;
        }
        r[15] = at + 4;
        // rd is written after the base and after pc, so a loaded value wins over the writeback
        // when rd is rn, and a load to pc is a jump.
        r[rd] = rd == 15 ? value & ~3U : value;
        return Outcome::Done;
    }
    // Read before the writeback, so storing the base register itself stores its old value.
    const std::uint32_t value = rd == 15 ? at + 12 : r[rd];
    if (!port.store(byte ? address : address & ~3U, byte ? value & 0xFF : value, byte ? 1 : 4)) {
        return Outcome::GuestError;
    }
    if (writeback && rn != 15) {
        r[rn] = indexed;
    }
    r[15] = at + 4;
    return Outcome::Done;
}

// LDRH, STRH, LDRSB, LDRSH. At an odd address STRH stores at the even address below, LDRH loads
// the halfword there rotated right by 8, LDRSH loads the byte at the address, sign-extended.
Arm7System::Outcome Arm7System::halfword_transfer(std::uint32_t at, std::uint32_t insn, DataPort &port)
{
    auto &r = engine_.regs();
    const unsigned rn = (insn >> 16) & 0xF, rd = (insn >> 12) & 0xF;
    const bool load = bit(insn, 20) != 0, up = bit(insn, 23) != 0, pre = bit(insn, 24) != 0;
    const bool writeback = !pre || bit(insn, 21) != 0;
    // The 8-bit immediate is split over bits 11..8 and 3..0: a 2 in the upper part and a 4 in the
    // lower make 0x24.
    const std::uint32_t offset = bit(insn, 22) != 0 ? ((insn >> 4) & 0xF0) | (insn & 0xF) : operand(at, insn & 0xF);
    const std::uint32_t base = operand(at, rn);
    const std::uint32_t indexed = up ? base + offset : base - offset;
    const std::uint32_t address = pre ? indexed : base;
    const unsigned kind = (insn >> 5) & 3;  // 1 halfword, 2 signed byte, 3 signed halfword
    if (!load) {
        const std::uint32_t value = rd == 15 ? at + 12 : r[rd];
        // The kind is tested first, so a store of another kind is refused without touching the
        // port.
        if (kind != 1 || !port.store(address & ~1U, value & 0xFFFF, 2)) {
            return kind != 1 ? Outcome::Undefined : Outcome::GuestError;
        }
        if (writeback && rn != 15) {
            r[rn] = indexed;
        }
        r[15] = at + 4;
        return Outcome::Done;
    }
    std::uint32_t value = 0;
    const bool odd = (address & 1) != 0;
    if (kind == 2 || (kind == 3 && odd)) {
        if (!port.load(address, 1, value)) {
            return Outcome::GuestError;
        }
        value = sign_extend(value, 8);
    } else {
        if (!port.load(address & ~1U, 2, value)) {
            return Outcome::GuestError;
        }
        value = kind == 3 ? sign_extend(value, 16) : odd ? std::rotr(value, 8) : value;
    }
    if (writeback && rn != 15) {
        r[rn] = indexed;
    }
    r[15] = at + 4;
    r[rd] = rd == 15 ? value & ~3U : value;
    return Outcome::Done;
}

// SWP reads as LDR (the aligned word, rotated) and writes as STR (at the aligned address).
Arm7System::Outcome Arm7System::swap(std::uint32_t at, std::uint32_t insn, DataPort &port)
{
    auto &r = engine_.regs();
    const std::uint32_t address = r[(insn >> 16) & 0xF];
    const bool byte = bit(insn, 22) != 0;
    std::uint32_t value = 0;
    const std::uint32_t stored = r[insn & 0xF];
    // The store is tried only if the load succeeded, and rd is written after both, so a failure of
    // either leaves rd alone. The value to store is read earlier because rd and rm may be the same
    // register.
    if (!port.load(byte ? address : address & ~3U, byte ? 1 : 4, value) ||
        !port.store(byte ? address : address & ~3U, byte ? stored & 0xFF : stored, byte ? 1 : 4)) {
        return Outcome::GuestError;
    }
    r[(insn >> 12) & 0xF] = byte ? value : std::rotr(value, static_cast<int>(8 * (address & 3)));
    r[15] = at + 4;
    return Outcome::Done;
}

// One Thumb transfer of `size` bytes at `address` into or from r[rd], with the ARM7TDMI's results
// for addresses that are not aligned, as the ARM instructions have them.
bool Arm7System::thumb_transfer(bool load, unsigned size, bool sign, std::uint32_t address, unsigned rd,
                                DataPort &port)
{
    auto &r = engine_.regs();
    std::uint32_t value = 0;
    if (!load) {
        const std::uint32_t mask = size == 4 ? ~3U : size == 2 ? ~1U : ~0U;
        // A word is passed whole, since a mask for 4 bytes would need a shift by 32, which C++
        // does not define.
        const std::uint32_t data = size == 4 ? r[rd] : r[rd] & ((1U << (8 * size)) - 1);
        return port.store(address & mask, data, size);
    }
    const bool odd = (address & 1) != 0;
    if (size == 1 || (size == 2 && sign && odd)) {
        if (!port.load(address, 1, value)) {
            return false;
        }
        value = sign ? sign_extend(value, 8) : value;
    } else if (size == 2) {
        if (!port.load(address & ~1U, 2, value)) {
            return false;
        }
        value = sign ? sign_extend(value, 16) : odd ? std::rotr(value, 8) : value;
    } else {
        if (!port.load(address & ~3U, 4, value)) {
            return false;
        }
        value = std::rotr(value, static_cast<int>(8 * (address & 3)));
    }
    // Reached only after a successful load. pc is left to execute_thumb, which moves it on when
    // this returns true.
    r[rd] = value;
    return true;
}

// Thumb loads and stores (the runner carries out device accesses, halfword loads at odd addresses
// and loads and stores it has not seen run yet): register and immediate offsets, sp-relative,
// STMIA/LDMIA, PUSH/POP; and a half of BL that is not one of a pair.
Arm7System::Outcome Arm7System::execute_thumb(std::uint32_t at, std::uint32_t half, DataPort &port)
{
    auto &r = engine_.regs();
    auto transfer = [&](bool load, unsigned size, bool sign, std::uint32_t address, unsigned rd) {
        return thumb_transfer(load, size, sign, address, rd, port);
    };
    if (thumb_bl_first(static_cast<std::uint16_t>(half))) {
        // The first half leaves the upper part of the target in r14 and the second adds the lower.
        // At 0x100, with 0x7FF in the low bits, r14 becomes 0x104 - 0x1000 = 0xFFFFF104; a second
        // half holding 0x7FE adds 0xFFC, and the jump goes to 0x100.
        r[14] = at + 4 + (sign_extend(half, 11) << 12);
        r[15] = at + 2;
        return Outcome::Done;
    }
    if (thumb_bl_second(static_cast<std::uint16_t>(half))) {
        // The target must be taken from r14 before r14 gets the return address, whose bit 0 is set
        // to mark Thumb state.
        const std::uint32_t target = r[14] + ((half & 0x7FF) << 1);
        r[14] = (at + 2) | 1;
        r[15] = target & ~1U;
        return Outcome::Done;
    }
    const unsigned rd = half & 7, rn = (half >> 3) & 7;
    bool ok = false;
    if ((half & 0xF000) == 0x5000) {
        static constexpr struct {
            unsigned size;
            bool load;
            bool sign;
        } kForms[8] = {{4, false, false}, {2, false, false}, {1, false, false}, {1, true, true},
                       {4, true, false},  {2, true, false},  {1, true, false},  {2, true, true}};
        // Bits 11..9 pick the row, so the order of the table is the encoding: 0 is STR, 3 LDRSB
        // and 7 LDRSH.
        const auto &f = kForms[(half >> 9) & 7];
        ok = transfer(f.load, f.size, f.sign, r[rn] + r[(half >> 6) & 7], rd);
    } else if ((half & 0xE000) == 0x6000) {
        const unsigned size = bit(half, 12) != 0 ? 1 : 4;
        // The 5-bit offset counts units of the transfer's size: 3 means 12 bytes for a word and 3
        // for a byte.
        ok = transfer(bit(half, 11) != 0, size, false, r[rn] + ((half >> 6) & 0x1F) * size, rd);
    } else if ((half & 0xF000) == 0x8000) {
        ok = transfer(bit(half, 11) != 0, 2, false, r[rn] + ((half >> 6) & 0x1F) * 2, rd);
    } else if ((half & 0xF000) == 0x9000) {
        ok = transfer(bit(half, 11) != 0, 4, false, r[13] + (half & 0xFF) * 4, (half >> 8) & 7);
    } else if ((half & 0xF000) == 0xC000 || (half & 0xF600) == 0xB400) {
        // LDMIA/STMIA rn! and PUSH/POP, as the ARM block transfers they stand for.
        const bool push_pop = (half & 0xF000) == 0xB000;
        const bool load = bit(half, 11) != 0;
        std::uint32_t list = half & 0xFF;
        if (push_pop && bit(half, 8) != 0) {
            // Bit 8 adds the one register outside r0..r7: pc for POP, lr for PUSH.
            list |= load ? 0x8000U : 0x4000U;
        }
        const unsigned base = push_pop ? 13 : (half >> 8) & 7;
        const std::uint32_t pu = push_pop && !load ? 0x01000000U : 0x00800000U;  // stmdb or ldmia
        // An unconditional ARM block transfer with writeback. PUSH {r0, lr} has the list 0x4001
        // and base 13, which makes 0xE92D4001, STMDB sp!, {r0, lr}.
        const std::uint32_t arm = 0xE8200000U | pu | (load ? 1U << 20 : 0) | (base << 16) | list;
        const Outcome out = block_transfer(at, arm, port);
        // block_transfer moves pc on by an ARM instruction's 4 bytes, so that is corrected to 2. A
        // pc loaded by POP stays, and after an error pc has not moved.
        if (out == Outcome::Done && (list & 0x8000) == 0) {
            r[15] = at + 2;
        }
        return out;
    } else {
        return Outcome::Undefined;
    }
    if (!ok) {
        return Outcome::GuestError;
    }
    r[15] = at + 2;
    return Outcome::Done;
}

}  // namespace kivo
