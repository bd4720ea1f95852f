#pragma once
// How the core takes the next interrupt, for both ways the firmware runs: the ARM image in the
// CPU runner and the host build on the host board. Between two instructions the core looks at the
// controller's FIQ and IRQ lines; a request wakes a core in idle mode whatever CPSR says, and is
// taken when its bit (F or I) is clear, FIQ first. Taking it moves the request into service at the
// controller.

#include <cstdint>
#include <optional>

#include "board/board.h"

namespace kivo {

struct InterruptEntry {
    bool fiq;
    int source;            // the IRQ source (-1 for FIQ)
    std::uint32_t vector;  // where the core goes: 0x1C, 0x18, or 0x20 + 4n when vectored
    unsigned slot;         // the slot of the boot program's table the vector dispatches through
};

inline std::optional<InterruptEntry> take_interrupt(Board &board, std::uint32_t cpsr)
{
    constexpr std::uint32_t kFiqDisable = 1U << 6, kIrqDisable = 1U << 7;
    InterruptController &intc = board.intc;
    const bool fiq = intc.fiq_line();
    const bool irq = intc.irq_line();
    if (fiq || irq) {
        board.clock.wake();
    }
    if (fiq && (cpsr & kFiqDisable) == 0 && intc.acknowledge_fiq() >= 0) {
        return InterruptEntry{true, -1, 0x1C, 7};
    }
    if (irq && (cpsr & kIrqDisable) == 0) {
        const int source = intc.acknowledge_irq();
        if (source >= 0) {
            if (intc.vectored()) {
                const auto n = static_cast<unsigned>(source);
                return InterruptEntry{false, source, 0x20 + 4 * n, 8 + n};
            }
            return InterruptEntry{false, source, 0x18, 6};
        }
    }
    return std::nullopt;
}

}  // namespace kivo
