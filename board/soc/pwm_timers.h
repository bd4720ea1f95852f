#pragma once
// S3C44B0X PWM timer block: six 16-bit down-counters. MMIO 0x01D50000..0x01D5004F, words only.
// Clock: MCLK through prescaler 0 (timers 0, 1), 1 (timers 2, 3) or 2 (timers 4, 5) of TCFG0,
// then the timer's divider of TCFG1 (1/2, 1/4, 1/8, 1/16, 1/32; selector 5 is the external TCLK
// input, which this board leaves unconnected, so such a timer does not count). Gated as a whole by
// the TIMER enable of CLKCON: a gated block neither counts nor answers.
// Interrupt outputs: one per timer (the board wires timer n to source TIMERn).
//
// Each timer has a count buffer TCNTB, a compare buffer TCMPB (not timer 5) and the counter seen
// through the read-only TCNTO. A TCON write with a timer's manual-update bit set loads TCNTB into
// the counter; while the bit stays set the counter holds. With its start bit set the counter goes
// down by one per timer clock; the tick that brings it to 0 requests the interrupt. With
// auto-reload the next tick loads TCNTB again, so a period is TCNTB + 1 ticks; without it
// (one-shot) the counter stays at 0. The prescaler starts a fresh tick when a timer starts.
// Not modelled: dead zone, output inverter and compare match (TCON and TCMPB keep what is
// written); a trace shows each timer's output as a pulse at the reload. The DMA request that TCFG1's DMA selector makes
// of a timer's interrupt is reported as unimplemented; that timer requests no interrupt.

#include <array>
#include <cstdint>

#include "board/soc/clock_power.h"
#include "board/trace.h"
#include "board/soc/device.h"
#include "board/soc/down_counter.h"
#include "board/soc/scheduler.h"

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
    static constexpr std::uint32_t kTcfg1DmaShift = 24;  // 0: none, n + 1: timer n

    PwmTimers(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock);

    void reset() override;
    // The registers, each counter mid-count, and the output pulses under way.
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;

    IrqLine &irq(unsigned timer) { return irqs_[timer]; }
    // The counter as TCNTO would read it now (for tests and front ends; no guest-error checks).
    std::uint16_t count(unsigned timer) { return static_cast<std::uint16_t>(counters_[timer].count()); }
    // A count register keeps its value until the timer's next step.
    std::optional<Time> steady_until(std::uint32_t offset) override;
    // Duration of one tick of the timer's clock, 0 when it has none.
    Time tick_period(unsigned timer) const;

    // Trace taps: each timer's output as the block drives it, a pulse of one tick from the tick
    // that brings the counter to 0 to the reload (timer 4's is the wheel emulator's turn).
    std::array<TraceProbe, kTimers> tout_taps;
    // Traces the output pulses under way (for taps attached in the middle of one, after a restore).
    void trace_pulses_in_flight();

private:
    // TCON bits of each timer; timer 5 has no inverter, so its auto-reload bit is the third.
    struct Control {
        std::uint32_t start, manual_update, auto_reload;
    };
    static Control control(unsigned timer);
    static std::uint32_t tcntb(unsigned timer) { return timer == 5 ? TCNTB5 : TCNTB0 + 12 * timer; }
    bool started(unsigned timer) const { return (reg(TCON) & control(timer).start) != 0; }
    bool holding(unsigned timer) const { return (reg(TCON) & control(timer).manual_update) != 0; }
    bool auto_reload(unsigned timer) const { return (reg(TCON) & control(timer).auto_reload) != 0; }

    std::uint32_t read_live(std::uint32_t offset) override;
    void written(std::uint32_t offset, std::uint32_t previous) override;
    // Sets how the timer counts from the registers and the clock.
    void configure(unsigned timer);
    void configure_all();
    void reach_zero(unsigned timer);
    DownCounter make_counter(unsigned timer);

    Scheduler &scheduler_;
    ClockPower &clock_;
    std::array<IrqLine, kTimers> irqs_{};
    std::array<DownCounter, kTimers> counters_;
    std::array<Time, kTimers> pulse_ends_{};  // when each output pulse ends
};

}  // namespace kivo
