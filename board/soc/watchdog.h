#pragma once
// S3C44B0X watchdog timer. MMIO 0x01D30000..0x01D3000B, words only. Clock: MCLK / (prescaler + 1)
// / (16, 32, 64 or 128), not gated by CLKCON. Interrupt output: WDT.
// Counts WTCNT down while enabled; the count that would bring it to 0 reloads it from WTDAT,
// requests the interrupt if enabled and, if its reset output is enabled, requests a reset of the
// chip. After power-on it runs with reset enabled, so firmware that does not stop it in time is
// reset (about 8.5 s at 8 MHz).
// The reset request goes to the reset handler (the board's system reset). With no handler set,
// nothing can reset the chip: the request is reported as a guest error and the counter stops
// until the next write or clock change.
// Not modelled: nothing of the chip beyond the above.

#include <cstdint>
#include <functional>

#include "board/soc/clock_power.h"
#include "board/soc/device.h"
#include "board/soc/down_counter.h"
#include "board/soc/scheduler.h"

namespace kivo {

class Watchdog final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D30000;
    enum Offset : std::uint32_t { WTCON = 0x0, WTDAT = 0x4, WTCNT = 0x8 };
    // WTCON
    static constexpr std::uint32_t kWtconReset = 1U << 0;
    static constexpr std::uint32_t kWtconIrq = 1U << 2;
    static constexpr unsigned kWtconClockSelectShift = 3;  // 2 bits: 1/16, 1/32, 1/64, 1/128
    static constexpr std::uint32_t kWtconEnable = 1U << 5;
    static constexpr unsigned kWtconPrescalerShift = 8;  // 8 bits

    Watchdog(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock);

    void reset() override;
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;

    IrqLine &irq() { return irq_; }
    // Called when the watchdog requests a reset of the chip.
    void set_reset_handler(std::function<void()> handler) { on_reset_ = std::move(handler); }
    // Whether the watchdog has requested a reset since its own last reset.
    bool reset_requested() const { return reset_requested_; }

private:
    bool running() const { return (reg(WTCON) & kWtconEnable) != 0; }
    std::uint32_t divider() const;
    std::uint32_t read_live(std::uint32_t offset) override;
    // WTCNT keeps its value until the watchdog's next step.
    std::optional<Time> steady_until(std::uint32_t offset) override;
    void written(std::uint32_t offset, std::uint32_t previous) override;
    void configure();
    void expire();

    ClockPower &clock_;
    IrqLine irq_;
    DownCounter counter_;
    std::function<void()> on_reset_;
    bool reset_requested_ = false;
};

}  // namespace kivo
