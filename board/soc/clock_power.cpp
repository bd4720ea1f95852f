#include "clock_power.h"

namespace kivo {

ClockPower::ClockPower(GuestErrors &errors) : Device("clock and power", kBase, 0x10, errors)
{
    reset();
}

void ClockPower::reset()
{
    pllcon_ = 0x38080;
    clkcon_ = 0x7FF8;
    clkslow_ = 0x9;
    locktime_ = 0xFFF;
    update();
}

void ClockPower::update()
{
    const std::uint32_t slow_val = clkslow_ & 0xF;
    const bool slow = (clkslow_ & 0x10) != 0;
    std::uint32_t hz;
    if (slow) {
        hz = slow_val == 0 ? kCrystalHz : kCrystalHz / (2 * slow_val);
    } else {
        // Fpllo = (MDIV + 8) * Fin / ((PDIV + 2) * 2^SDIV)
        const std::uint64_t mdiv = (pllcon_ >> 12) & 0xFF;
        const std::uint64_t pdiv = (pllcon_ >> 4) & 0x3F;
        const std::uint64_t sdiv = pllcon_ & 0x3;
        hz = static_cast<std::uint32_t>((mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv));
    }
    mclk_hz_ = hz;
    for (const auto &listener : listeners_) {
        listener();
    }
}

void ClockPower::wake()
{
    clkcon_ &= ~(1U << kIdle);
}

std::uint32_t ClockPower::read(std::uint32_t offset, unsigned size)
{
    if (!word_access(offset, size)) {
        return 0;
    }
    switch (offset) {
    case PLLCON: return pllcon_;
    case CLKCON: return clkcon_;
    case CLKSLOW: return clkslow_;
    case LOCKTIME: return locktime_;
    default: return no_register_read(offset);
    }
}

void ClockPower::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    if (!word_access(offset, size)) {
        return;
    }
    switch (offset) {
    case PLLCON: pllcon_ = value & 0xFF3F3; break;
    case CLKCON: clkcon_ = value & 0x7FFF; break;
    case CLKSLOW: clkslow_ = value & 0x3F; break;
    case LOCKTIME: locktime_ = value & 0xFFF; return;
    default: no_register_write(offset); return;
    }
    update();
}

}  // namespace kivo
