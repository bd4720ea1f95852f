#include "interrupt_controller.h"

#include <bit>

namespace kivo {

InterruptController::InterruptController(GuestErrors &errors)
    : Device("interrupt controller", kBase, 0x40, errors)
{
    reset();
}

void InterruptController::reset()
{
    intcon_ = 0x7;
    pending_ = 0;
    levels_ = 0;
    mode_ = 0;
    mask_ = 0x07FFFFFF;
    pslv_ = 0;
    pmst_ = 0x1F;
    ispr_ = 0;
    fispr_ = 0;
}

std::uint32_t InterruptController::requests(bool fiq) const
{
    if ((mask_ & kGlobalMask) != 0) {
        return 0;
    }
    const std::uint32_t route = fiq ? mode_ : ~mode_;
    return pending_ & ~mask_ & route & kSourceMask;
}

bool InterruptController::irq_line() const
{
    return (intcon_ & kIrqDisable) == 0 && ispr_ == 0 && requests(false) != 0;
}

bool InterruptController::fiq_line() const
{
    return (intcon_ & kFiqDisable) == 0 && fispr_ == 0 && requests(true) != 0;
}

int InterruptController::acknowledge_irq()
{
    const std::uint32_t req = requests(false);
    if (req == 0 || ispr_ != 0) {
        return -1;
    }
    const int source = 31 - std::countl_zero(req);
    ispr_ = 1U << source;
    changed();
    return source;
}

int InterruptController::acknowledge_fiq()
{
    const std::uint32_t req = requests(true);
    if (req == 0 || fispr_ != 0) {
        return -1;
    }
    const int source = 31 - std::countl_zero(req);
    fispr_ = 1U << source;
    changed();
    return source;
}

void InterruptController::raise(unsigned source)
{
    pending_ |= 1U << source;
    changed();
}

void InterruptController::set_level(unsigned source, bool asserted)
{
    const std::uint32_t bit = 1U << source;
    if (asserted) {
        levels_ |= bit;
        pending_ |= bit;
    } else {
        levels_ &= ~bit;
    }
    changed();
}

void InterruptController::clear_pending(std::uint32_t bits)
{
    bits &= kSourceMask;
    // A request still held by its source is pending again at once.
    pending_ = (pending_ & ~bits) | (levels_ & bits);
}

std::uint32_t InterruptController::read(std::uint32_t offset, unsigned size)
{
    if (!word_access(offset, size)) {
        return 0;
    }
    switch (offset) {
    case INTCON: return intcon_;
    case INTPND: return pending_;
    case INTMOD: return mode_;
    case INTMSK: return mask_;
    case I_PSLV: return pslv_;
    case I_PMST: return pmst_;
    case I_CSLV: return 0x1B1B1B1B;
    case I_CMST: return 0x1B;
    case I_ISPR: return ispr_;
    case F_ISPR: return fispr_;
    case I_ISPC:
    case F_ISPC:
        guest_error(offset, "read of a write-only register");
        return 0;
    default: return no_register_read(offset);
    }
}

void InterruptController::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    if (!word_access(offset, size)) {
        return;
    }
    switch (offset) {
    case INTCON: intcon_ = value & 0x7; break;
    case INTMOD: mode_ = value & kSourceMask; break;
    case INTMSK: mask_ = value & (kSourceMask | kGlobalMask); break;
    case I_PSLV: pslv_ = value; break;
    case I_PMST: pmst_ = value & 0x1FFF; break;
    case I_ISPC:
        clear_pending(value & ~mode_);
        ispr_ &= ~value;
        break;
    case F_ISPC:
        clear_pending(value & mode_);
        fispr_ &= ~value;
        break;
    case INTPND:
    case I_CSLV:
    case I_CMST:
    case I_ISPR:
    case F_ISPR:
        guest_error(offset, "write to a read-only register");
        return;
    default: no_register_write(offset); return;
    }
    changed();
}

}  // namespace kivo
