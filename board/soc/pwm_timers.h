#pragma once
// S3C44B0X PWM timer block: six 16-bit down-counters. MMIO 0x01D50000..0x01D5004F.
// Clock: MCLK through prescaler 0 (timers 0, 1), 1 (timers 2, 3) or 2 (timers 4, 5) of TCFG0,
// then the timer's divider of TCFG1 (1/2, 1/4, 1/8, 1/16, 1/32; selector 5 is the external TCLK
// input, which this board leaves unconnected, so such a timer does not count). Gated as a whole by
// the TIMER enable of CLKCON: a gated block neither counts nor answers.
// Interrupt sources: timer n requests source 13 - n (TIMER0 is 13 ... TIMER5 is 8).
//
// Each timer has a count buffer TCNTB, a compare buffer TCMPB (not timer 5) and the counter seen
// through the read-only TCNTO. A TCON write with a timer's manual-update bit set loads TCNTB (and
// TCMPB) into the counter; while the bit stays set the counter holds. With its start bit set the
// counter goes down by one per timer clock; the tick that brings it to 0 requests the interrupt.
// With auto-reload the next tick loads TCNTB again, so a period is TCNTB + 1 ticks; without it
// (one-shot) the counter stays at 0. The prescaler starts a fresh tick when a timer starts.
// Dead zone, output inverter, compare match and the TOUT pins are not modelled (the board uses no
// TOUT pin); TCON keeps those bits as written.

#include <array>
#include <cstdint>

#include "clock_power.h"
#include "device.h"
#include "interrupt_controller.h"
#include "scheduler.h"

namespace kivo {

class PwmTimers final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D50000;
    static constexpr std::uint32_t kSize = 0x50;
    static constexpr unsigned kTimers = 6;
    enum Offset : std::uint32_t {
        TCFG0 = 0x00, TCFG1 = 0x04, TCON = 0x08,
        TCNTB0 = 0x0C,  // timer n: TCNTB at 0x0C + 12n, TCMPB at 0x10 + 12n, TCNTO at 0x14 + 12n
        TCNTB5 = 0x48, TCNTO5 = 0x4C,
    };

    PwmTimers(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock, InterruptController &intc);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    void reset() override;

    static constexpr unsigned irq_source(unsigned timer) { return 13 - timer; }
    // The counter as TCNTO would read it now (for tests and front ends; no guest-error checks).
    std::uint16_t count(unsigned timer);
    // Duration of one tick of the timer's clock, 0 when it has none.
    Time tick_period(unsigned timer) const;

private:
    struct Timer {
        std::uint16_t buffer = 0;   // TCNTB
        std::uint16_t compare_buffer = 0;  // TCMPB
        std::uint16_t counter = 0;
        std::uint16_t compare = 0;
        // What the counter was doing since `synced_at`: counting with ticks of `period`.
        bool counting = false;
        Time period = 0;
        Time synced_at = 0;
        Time phase = 0;  // time already spent towards the next tick
        Scheduler::EventId event = Scheduler::kNoEvent;
    };
    // TCON bits of each timer; timer 5 has no inverter, so its auto-reload bit is the third.
    struct Control {
        unsigned shift;
        std::uint32_t start, manual_update, auto_reload;
    };
    static Control control(unsigned timer);
    bool started(unsigned timer) const { return (tcon_ & control(timer).start) != 0; }
    bool holding(unsigned timer) const { return (tcon_ & control(timer).manual_update) != 0; }
    bool auto_reload(unsigned timer) const { return (tcon_ & control(timer).auto_reload) != 0; }

    void sync(unsigned timer);
    void sync_all();
    // Recomputes whether and how fast the timer counts, and schedules its next zero.
    void reschedule(unsigned timer);
    void reschedule_all();
    void reach_zero(unsigned timer);
    void write_tcon(std::uint32_t value);
    void check_dividers(std::uint32_t offset, std::uint32_t tcfg1);

    Scheduler &scheduler_;
    ClockPower &clock_;
    InterruptController &intc_;
    std::uint32_t tcfg0_ = 0;
    std::uint32_t tcfg1_ = 0;
    std::uint32_t tcon_ = 0;
    std::array<Timer, kTimers> timers_{};
};

}  // namespace kivo
