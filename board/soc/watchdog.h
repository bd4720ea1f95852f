#pragma once
// S3C44B0X watchdog timer. MMIO 0x01D30000..0x01D3000B. Clock: MCLK / (prescaler + 1) / (16, 32,
// 64 or 128). Counts WTCNT down while enabled; at 0 it reloads from WTDAT, raises the WDT
// interrupt if enabled and, if its reset output is enabled, resets the chip. After power-on it runs
// with reset enabled, so firmware that does not stop it in time is reset (about 8.5 s at 8 MHz).

#include <cstdint>
#include <functional>

#include "clock_power.h"
#include "device.h"
#include "interrupt_controller.h"
#include "scheduler.h"

namespace kivo {

class Watchdog final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D30000;
    enum Offset : std::uint32_t { WTCON = 0x0, WTDAT = 0x4, WTCNT = 0x8 };
    static constexpr unsigned kIrqSource = 15;

    Watchdog(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock, InterruptController &intc);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    void reset() override;

    // Called when the watchdog resets the chip.
    void set_reset_handler(std::function<void()> handler) { on_reset_ = std::move(handler); }

private:
    bool running() const { return (wtcon_ & 0x20) != 0; }
    std::uint32_t divider() const;
    void sync();
    void reschedule();
    void expire();

    Scheduler &scheduler_;
    ClockPower &clock_;
    InterruptController &intc_;
    std::uint32_t wtcon_ = 0;
    std::uint32_t wtdat_ = 0;
    std::uint32_t wtcnt_ = 0;
    Time synced_at_ = 0;
    Time remainder_ = 0;  // time already spent towards the next count
    Scheduler::EventId event_ = Scheduler::kNoEvent;
    std::function<void()> on_reset_;
};

}  // namespace kivo
