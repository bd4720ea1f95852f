/*
 * Derives mclk_hz_ from CLKSLOW and PLLCON and keeps it in step with them. Reset and register
 * writes go through update, which calls the listeners after the new value is stored, so they can
 * read it; restore recomputes the value without calling them.
 */
#include "board/soc/clock_power.h"

namespace kivo {

namespace {

constexpr Register kRegisters[] = {
    {"PLLCON", ClockPower::PLLCON, 0x38080, 0xFF3F3},
    {"CLKCON", ClockPower::CLKCON, 0x7FF8, 0x7FFF},
    {"CLKSLOW", ClockPower::CLKSLOW, 0x9, 0x3F},
    {"LOCKTIME", ClockPower::LOCKTIME, 0xFFF, 0xFFF},
};

constexpr const char *kGateNames[] = {"STOP", "SL_IDLE", "IDLE", "timer", "ZDMA", "SIO", "LCD", "BDMA",
                                      "UART0", "UART1", "GPIO", "RTC", "ADC", "IIC", "IIS"};

}  // namespace

ClockPower::ClockPower(GuestErrors &errors) : Device("clock and power", kBase, 0x10, errors, kRegisters)
{
    ClockPower::reset();
}

ClockGate ClockPower::gate(Gate gate) const
{
    return {reg_address(CLKCON), 1U << gate, kGateNames[gate]};
}

void ClockPower::reset()
{
    reset_registers();
    update();
}

void ClockPower::written(std::uint32_t offset, std::uint32_t /*previous*/)
{
    // LOCKTIME has no part in the frequency. A CLKCON write has none either, but still reaches the
    // listeners.
    if (offset != LOCKTIME) {
        update();
    }
    halted_tap.set(core_idle() ? 1 : 0);
}

void ClockPower::restore(StateReader &r)
{
    Device::restore(r);
    mclk_hz_ = mclk_from_registers();
}

void ClockPower::update()
{
    mclk_hz_ = mclk_from_registers();
    for (const auto &listener : listeners_) {
        listener();
    }
}

std::uint32_t ClockPower::mclk_from_registers() const
{
    const std::uint32_t clkslow = reg(CLKSLOW);
    const std::uint32_t pllcon = reg(PLLCON);
    const std::uint32_t slow_val = clkslow & 0xF;
    std::uint32_t hz;
    if ((clkslow & kClkslowSlowBit) != 0) {
        hz = slow_val == 0 ? kCrystalHz : kCrystalHz / (2 * slow_val);
    } else {
        // Fpllo = (MDIV + 8) * Fin / ((PDIV + 2) * 2^SDIV)
        const std::uint64_t mdiv = (pllcon >> 12) & 0xFF;
        const std::uint64_t pdiv = (pllcon >> 4) & 0x3F;
        const std::uint64_t sdiv = pllcon & 0x3;
        // The 64-bit operands keep the product from overflowing before the division. The reset
        // value 0x38080 gives mdiv 56, pdiv 8 and sdiv 0, so 64 / 10, or 6.4 times the crystal.
        hz = static_cast<std::uint32_t>((mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv));
    }
    return hz;
}

void ClockPower::wake()
{
    // Clears the idle bit alone, so the other bits of CLKCON keep their settings.
    set_reg(CLKCON, reg(CLKCON) & ~(1U << kIdle));
    halted_tap.set(0);
}

}  // namespace kivo
