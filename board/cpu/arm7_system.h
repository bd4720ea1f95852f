#pragma once
// The ARM7TDMI's system level, which the engine (a user-mode core) does not have: the seven
// processor modes, the banked registers (r8..r14 for FIQ, r13 and r14 for the other exception
// modes), the saved status registers, exception entry and return, and the instructions that need
// them, carried out here when the code view hands them over as traps:
//   - MSR and MRS at the system level (the control field, SPSR), with their field masks and the
//     user-mode rule (only the flags can be written there);
//   - exception returns: a flag-setting data-processing write to pc, LDM with ^ and pc;
//   - LDM and STM with ^ without pc, which transfer the user bank;
//   - STR pc and STM with pc, which store the instruction's address + 12;
//   - the transfers the runner carries out itself, in ARM and in Thumb state: halfword loads at
//     odd addresses (the chip's rotated and sign-extended results), device accesses the code
//     view hands over, and loads and stores not yet seen to go to memory or to a device;
//   - a Thumb BL half that is not one of a pair (the engine knows only the pair).

#include <array>
#include <cstdint>
#include <functional>

#include "board/cpu/arm_engine.h"
#include "board/soc/saved_state.h"

namespace kivo {

namespace psr {
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kThumb = 1U << 5;
constexpr std::uint32_t kFiqDisable = 1U << 6;
constexpr std::uint32_t kIrqDisable = 1U << 7;
constexpr std::uint32_t kUsr = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13, kAbt = 0x17, kUnd = 0x1B, kSys = 0x1F;
constexpr bool valid_mode(std::uint32_t mode)
{
    return mode == kUsr || mode == kFiq || mode == kIrq || mode == kSvc || mode == kAbt || mode == kUnd ||
           mode == kSys;
}
}  // namespace psr

// Data accesses the interpreted instructions make; false when the access is a guest error (the
// instruction then stops there, having changed no register).
class DataPort {
public:
    virtual ~DataPort() = default;
    virtual bool load(std::uint32_t address, unsigned size, std::uint32_t &value) = 0;
    virtual bool store(std::uint32_t address, std::uint32_t value, unsigned size) = 0;
};

class Arm7System {
public:
    explicit Arm7System(ArmEngine &engine) : engine_(engine) {}

    // Power-on: supervisor mode, IRQ and FIQ masked, ARM state, every bank cleared.
    void reset();
    // The core's registers for a snapshot: r0..r15 and CPSR as the engine holds them, every bank
    // and SPSR; and back, without a word to the mode listener.
    void save(StateWriter &w) const;
    void restore(StateReader &r);

    std::uint32_t cpsr() const { return engine_.cpsr(); }
    std::uint32_t mode() const { return cpsr() & psr::kModeMask; }
    bool thumb() const { return (cpsr() & psr::kThumb) != 0; }
    // Writes the whole CPSR, switching banks when the mode changes. An invalid mode is kept out.
    void set_cpsr(std::uint32_t value);
    // The SPSR of the present mode (0 in user and system mode, which have none).
    std::uint32_t spsr() const;
    void set_spsr(std::uint32_t value);

    // A register of a mode's bank as the debugger sees it: n is 8..14 (13 and 14 for the modes
    // other than FIQ; user and system share one bank).
    std::uint32_t banked(std::uint32_t mode, unsigned n) const;
    void set_banked(std::uint32_t mode, unsigned n, std::uint32_t value);
    std::uint32_t saved_status(std::uint32_t mode) const;

    // Exception entry as the chip makes it: SPSR of the new mode gets CPSR, lr the return address,
    // the core goes to `vector` in ARM state with IRQs masked (and FIQs for FIQ and reset).
    void enter(std::uint32_t mode, std::uint32_t vector, std::uint32_t return_address);

    // Heard of every change of mode (for the trace).
    void set_mode_listener(std::function<void(std::uint32_t)> listener) { mode_listener_ = std::move(listener); }

    enum class Outcome {
        Done,        // carried out; pc is at the next instruction (or where it went)
        Undefined,   // not an instruction this layer carries out
        GuestError,  // an access failed; the core stays at the instruction
    };
    // Carries out the instruction at `at` (ARM word or Thumb halfword, in the present state).
    Outcome execute(std::uint32_t at, std::uint32_t insn, DataPort &port);
    // The engine writes an ARM transfer's indexed address back to the base register before it
    // makes the access; when the runner takes the access over there, the base goes back to what
    // the instruction found.
    void undo_early_writeback(std::uint32_t at, std::uint32_t insn);

private:
    std::uint32_t *bank_slot(std::uint32_t mode, unsigned n);
    const std::uint32_t *bank_slot(std::uint32_t mode, unsigned n) const;
    std::uint32_t *spsr_slot(std::uint32_t mode);
    const std::uint32_t *spsr_slot(std::uint32_t mode) const;
    void switch_bank(std::uint32_t from, std::uint32_t to);

    Outcome execute_arm(std::uint32_t at, std::uint32_t insn, DataPort &port);
    Outcome execute_thumb(std::uint32_t at, std::uint32_t insn, DataPort &port);
    bool thumb_transfer(bool load, unsigned size, bool sign, std::uint32_t address, unsigned rd, DataPort &port);
    Outcome status(std::uint32_t at, std::uint32_t insn);
    Outcome data_processing_to_pc(std::uint32_t at, std::uint32_t insn);
    Outcome block_transfer(std::uint32_t at, std::uint32_t insn, DataPort &port);
    Outcome single_transfer(std::uint32_t at, std::uint32_t insn, DataPort &port);
    Outcome halfword_transfer(std::uint32_t at, std::uint32_t insn, DataPort &port);
    Outcome swap(std::uint32_t at, std::uint32_t insn, DataPort &port);
    std::uint32_t operand(std::uint32_t at, unsigned n) const;
    void return_from_exception(std::uint32_t to);

    ArmEngine &engine_;
    // r8..r14 of user/system mode, r8..r14 of FIQ mode, r13/r14 of IRQ, SVC, ABT, UND.
    std::array<std::uint32_t, 7> usr_{}, fiq_{};
    std::array<std::uint32_t, 2> irq_{}, svc_{}, abt_{}, und_{};
    std::uint32_t spsr_fiq_ = 0, spsr_irq_ = 0, spsr_svc_ = 0, spsr_abt_ = 0, spsr_und_ = 0;
    std::function<void(std::uint32_t)> mode_listener_;
};

}  // namespace kivo
