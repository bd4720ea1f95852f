#pragma once
// S3C44B0X clock generator and power management. MMIO 0x01D80000..0x01D8000F, words only.
// Input: the 8 MHz crystal. Output: MCLK, the clock of the core and of every peripheral
// (PLL output, or the slow clock when CLKSLOW selects it), and one enable per peripheral
// in CLKCON bits 3..14. A peripheral whose enable is 0 neither counts nor answers.
// Setting IDLE (CLKCON bit 2) stops the core until an interrupt request; the chip then
// clears the bit.
// Not modelled: the PLL lock time after a PLLCON write (LOCKTIME is kept as written), STOP and
// SL_IDLE (kept as written; the core does not stop for them).

#include <cstdint>
#include <functional>
#include <vector>

#include "board/trace.h"
#include "board/soc/device.h"

namespace kivo {

class ClockPower final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D80000;
    static constexpr std::uint32_t kCrystalHz = 8000000;
    enum Offset : std::uint32_t { PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xC };
    // CLKCON enable bits, by the device number the power-gating code uses.
    enum Gate : unsigned {
        kStop = 0, kSlIdle = 1, kIdle = 2, kTimer = 3, kZdma = 4, kSio = 5, kLcd = 6, kBdma = 7,
        kUart0 = 8, kUart1 = 9, kGpio = 10, kRtc = 11, kAdc = 12, kIic = 13, kIis = 14,
    };
    static constexpr std::uint32_t kClkslowSlowBit = 1U << 4;

    explicit ClockPower(GuestErrors &errors);

    bool stable_read(std::uint32_t) const override { return true; }
    void reset() override;
    // The registers give MCLK again; nobody is told, since the devices come back as they were.
    void restore(StateReader &r) override;

    std::uint32_t mclk_hz() const { return mclk_hz_; }
    bool enabled(Gate gate) const { return ((reg(CLKCON) >> gate) & 1U) != 0; }
    // The enable of a peripheral, for the device to check on each register access.
    ClockGate gate(Gate gate) const;
    bool core_idle() const { return enabled(kIdle); }
    // An interrupt request ends idle mode.
    void wake();

    // Called after MCLK or an enable changed.
    void add_listener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

    // Trace tap: the core halted in idle mode.
    TraceProbe halted_tap;

private:
    void written(std::uint32_t offset, std::uint32_t previous) override;
    void update();
    std::uint32_t mclk_from_registers() const;

    std::uint32_t mclk_hz_ = 0;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace kivo
