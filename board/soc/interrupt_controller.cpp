/*
 * Gathers the requests of the devices and decides whether the IRQ and FIQ lines to the core are
 * up. raise and set_level mark a source in pending_, and requests filters it by mask and mode.
 * Acknowledging puts one source in service, which holds that line down until the firmware writes
 * the matching ISPC register. levels_ remembers which sources still hold their request, so that
 * clearing cannot lose it.
 */
#include "board/soc/interrupt_controller.h"

#include <bit>

namespace kivo {

namespace {

using IC = InterruptController;
// The live entries mirror pending_, ispr_ and fispr_, which change without a register write, so
// their values are not kept in the table's storage.
constexpr Register kRegisters[] = {
    {"INTCON", IC::INTCON, 0x7, 0x7},
    {"INTPND", IC::INTPND, 0, 0, Access::ReadOnly, kWord, true},
    {"INTMOD", IC::INTMOD, 0, IC::kSourceMask},
    {"INTMSK", IC::INTMSK, 0x07FFFFFF, IC::kSourceMask | IC::kGlobalMask},
    {"I_PSLV", IC::I_PSLV, 0, 0xFFFFFFFF},
    {"I_PMST", IC::I_PMST, 0x1F, 0x1FFF},
    {"I_CSLV", IC::I_CSLV, 0x1B1B1B1B, 0, Access::ReadOnly},
    {"I_CMST", IC::I_CMST, 0x1B, 0, Access::ReadOnly},
    {"I_ISPR", IC::I_ISPR, 0, 0, Access::ReadOnly, kWord, true},
    {"I_ISPC", IC::I_ISPC, 0, 0xFFFFFFFF, Access::WriteOnly},
    {"F_ISPR", IC::F_ISPR, 0, 0, Access::ReadOnly, kWord, true},
    {"F_ISPC", IC::F_ISPC, 0, 0xFFFFFFFF, Access::WriteOnly},
};

}  // namespace

InterruptController::InterruptController(GuestErrors &errors)
    : Device("interrupt controller", kBase, 0x40, errors, kRegisters)
{
    InterruptController::reset();
}

void InterruptController::reset()
{
    reset_registers();
    pending_ = 0;
    levels_ = 0;
    ispr_ = 0;
    fispr_ = 0;
    if (taps.on) {
        report_trace();
    }
}

void InterruptController::save(StateWriter &w) const
{
    Device::save(w);
    for (const std::uint32_t bits : {pending_, levels_, ispr_, fispr_}) {
        w.u32(bits);
    }
}

void InterruptController::restore(StateReader &r)
{
    Device::restore(r);
    for (std::uint32_t *bits : {&pending_, &levels_, &ispr_, &fispr_}) {
        *bits = r.u32();
        // Such a bit would stand for a source that no device can be wired to, so each word is
        // checked as it is read.
        if ((*bits & ~kSourceMask) != 0) {
            r.fail("interrupt requests from sources the controller does not have");
        }
    }
}

void InterruptController::report_trace()
{
    const std::uint32_t flipped = pending_ ^ taps.reported;
    // Visits only the sources that changed since the last report, lowest first: flipped bits 101
    // update sources 0 and 2, as bits & (bits - 1) drops the lowest set bit.
    for (std::uint32_t bits = flipped; bits != 0; bits &= bits - 1) {
        const auto source = static_cast<unsigned>(std::countr_zero(bits));
        taps.sources[source].set((pending_ >> source) & 1U);
    }
    taps.reported = pending_;
    taps.irq.set(irq_line() ? 1 : 0);
    taps.fiq.set(fiq_line() ? 1 : 0);
}

std::uint32_t InterruptController::requests(bool fiq) const
{
    const std::uint32_t mask = reg(INTMSK);
    if ((mask & kGlobalMask) != 0) {
        return 0;
    }
    const std::uint32_t mode = reg(INTMOD);
    // A 1 in INTMOD sends the source to FIQ and a 0 to IRQ, so a source never counts for both. The
    // global mask above silences the two together.
    const std::uint32_t route = fiq ? mode : ~mode;
    return pending_ & ~mask & route & kSourceMask;
}

bool InterruptController::irq_line() const
{
    // A source in service keeps the line down whatever else is pending, so IRQs do not nest until
    // ispr_ is cleared.
    return (reg(INTCON) & kIrqDisable) == 0 && ispr_ == 0 && requests(false) != 0;
}

bool InterruptController::fiq_line() const
{
    return (reg(INTCON) & kFiqDisable) == 0 && fispr_ == 0 && requests(true) != 0;
}

int InterruptController::acknowledge_irq()
{
    const std::uint32_t req = requests(false);
    if (req == 0 || ispr_ != 0) {
        return -1;
    }
    // The highest-numbered request wins: for 0110 there are 29 leading zeros, giving source 2. The
    // request stays pending; only a write to I_ISPC clears it.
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
    // Leaves levels_ alone, so a pulse is gone once cleared. `source` must be below 32 for the
    // shift to be defined.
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
        // Letting go of the level does not withdraw the request, which stays pending until the
        // firmware clears it.
        levels_ &= ~bit;
    }
    changed();
}

// With pending 11, level 10 and both bits cleared, 10 remains.
void InterruptController::clear_pending(std::uint32_t bits)
{
    bits &= kSourceMask;
    // A request still held by its source is pending again at once.
    pending_ = (pending_ & ~bits) | (levels_ & bits);
}

std::uint32_t InterruptController::read_live(std::uint32_t offset)
{
    switch (offset) {
    case INTPND: return pending_;
    case I_ISPR: return ispr_;
    default: return fispr_;
    }
}

void InterruptController::written(std::uint32_t offset, std::uint32_t /*previous*/)
{
    const std::uint32_t mode = reg(INTMOD);
    if (offset == I_ISPC) {
        const std::uint32_t bits = reg(I_ISPC);
        // Each ISPC register clears pending bits only for sources routed to its own line by the
        // present INTMOD, while the service bit below goes whatever the mode. Every bit of the
        // register is writable, so `bits` is exactly what was just written.
        clear_pending(bits & ~mode);
        ispr_ &= ~bits;
    } else if (offset == F_ISPC) {
        const std::uint32_t bits = reg(F_ISPC);
        clear_pending(bits & mode);
        fispr_ &= ~bits;
    }
    // Runs for the other registers too, since a write to INTCON, INTMOD or INTMSK can move a line
    // without touching any request.
    changed();
}

}  // namespace kivo
