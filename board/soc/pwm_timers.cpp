/*
 * Register writes and clock changes both end in configure_all(), which turns TCON, TCFG0, TCFG1
 * and the count buffers into a reload value, an action at zero and a tick period for each
 * DownCounter. From there the counters run on the scheduler by themselves and call back into
 * reach_zero(), which raises the interrupt and traces the output pulse. Reads of a count go
 * straight to its counter, so no stored register has to follow the count. pulse_ends_ remembers
 * when each pulse is over, for snapshots and for taps attached late.
 */
#include "board/soc/pwm_timers.h"

namespace kivo {

namespace {

using P = PwmTimers;
// The trailing true marks the count registers, whose value comes from read_live() and not from
// storage.
constexpr Register kRegisters[] = {
    {"TCFG0", P::TCFG0, 0, 0xFFFFFFFF},
    {"TCFG1", P::TCFG1, 0, 0x0FFFFFFF},  // six dividers and the DMA selector
    {"TCON", P::TCON, 0, 0x07FFFF1F},    // bits 5..7 and 27..31 do not exist
    {"TCNTB0", 0x0C, 0, 0xFFFF}, {"TCMPB0", 0x10, 0, 0xFFFF}, {"TCNTO0", 0x14, 0, 0, Access::ReadOnly, kWord, true},
    {"TCNTB1", 0x18, 0, 0xFFFF}, {"TCMPB1", 0x1C, 0, 0xFFFF}, {"TCNTO1", 0x20, 0, 0, Access::ReadOnly, kWord, true},
    {"TCNTB2", 0x24, 0, 0xFFFF}, {"TCMPB2", 0x28, 0, 0xFFFF}, {"TCNTO2", 0x2C, 0, 0, Access::ReadOnly, kWord, true},
    {"TCNTB3", 0x30, 0, 0xFFFF}, {"TCMPB3", 0x34, 0, 0xFFFF}, {"TCNTO3", 0x38, 0, 0, Access::ReadOnly, kWord, true},
    {"TCNTB4", 0x3C, 0, 0xFFFF}, {"TCMPB4", 0x40, 0, 0xFFFF}, {"TCNTO4", 0x44, 0, 0, Access::ReadOnly, kWord, true},
    {"TCNTB5", P::TCNTB5, 0, 0xFFFF}, {"TCNTO5", P::TCNTO5, 0, 0, Access::ReadOnly, kWord, true},
};

constexpr unsigned kDividerExternal = 5;  // TCLK input, not connected on this board
constexpr unsigned kDividerLast = 5;

}  // namespace

// The callback keeps this, so the block must stay at one address for as long as its counters can
// fire. It also reads scheduler_, which is declared before counters_ and so is set by the time the
// constructor calls this.
DownCounter PwmTimers::make_counter(unsigned timer)
{
    return DownCounter(scheduler_, [this, timer] { reach_zero(timer); });
}

PwmTimers::PwmTimers(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock)
    : Device("PWM timers", kBase, kSize, errors, kRegisters, clock.gate(ClockPower::kTimer)),
      scheduler_(scheduler), clock_(clock),
      counters_{make_counter(0), make_counter(1), make_counter(2), make_counter(3), make_counter(4), make_counter(5)}
{
    clock_.add_listener([this] { configure_all(); });
    PwmTimers::reset();
}

PwmTimers::Control PwmTimers::control(unsigned timer)
{
    // Timer 0 at bits 0..3 (4 is its dead zone), timer n > 0 at 4 + 4n, timer 5 has three bits.
    const unsigned shift = timer == 0 ? 0 : 4 + 4 * timer;
    // Timer 5 sits at bits 24..26, so its auto-reload is 4 << 24, where the other timers skip a
    // bit and use 8.
    if (timer == 5) {
        return {1U << shift, 2U << shift, 4U << shift};
    }
    return {1U << shift, 2U << shift, 8U << shift};
}

void PwmTimers::reset()
{
    reset_registers();
    for (DownCounter &c : counters_) {
        c.reset();
    }
    pulse_ends_.fill(0);
    for (const TraceProbe &tap : tout_taps) {
        if (tap) {
            // reach_zero() traces the falling edge ahead of time, so that future edge has to go
            // before the output is put at 0.
            tap.trace->forget_future(tap.signal);
            tap.set(0);
        }
    }
}

Time PwmTimers::tick_period(unsigned timer) const
{
    // Two neighbouring timers share a prescaler byte: timers 2 and 3 both give timer / 2 = 1 and
    // read bits 8..15.
    const std::uint32_t prescaler = (reg(TCFG0) >> (8 * (timer / 2))) & 0xFF;
    const std::uint32_t select = (reg(TCFG1) >> (4 * timer)) & 0xF;
    // This takes in the reserved selectors above 5 as well, so a timer with one of them has no
    // clock either.
    if (select >= kDividerExternal) {
        return 0;
    }
    // Both fields are stored one below their meaning: prescaler 99 with selector 1 gives 100 << 2,
    // one tick per 400 MCLK cycles.
    const std::uint64_t divisor = static_cast<std::uint64_t>(prescaler + 1) << (select + 1);
    return cycles_to_time(divisor, clock_.mclk_hz());
}

void PwmTimers::configure(unsigned timer)
{
    DownCounter &c = counters_[timer];
    c.set_reload(reg(tcntb(timer)));
    c.set_at_zero(auto_reload(timer) ? DownCounter::AtZero::ReloadNextTick : DownCounter::AtZero::Stop);
    // Three conditions must hold together: the block is clocked, the start bit is set and manual
    // update is clear. Otherwise the period is 0, which is how a counter is told to stand still.
    const bool counting = clock_.enabled(ClockPower::kTimer) && started(timer) && !holding(timer);
    c.set_period(counting ? tick_period(timer) : 0);
}

void PwmTimers::configure_all()
{
    for (unsigned n = 0; n < kTimers; ++n) {
        configure(n);
    }
}

void PwmTimers::reach_zero(unsigned timer)
{
    // The DMA selector of TCFG1 turns one timer's interrupt into a DMA request.
    const std::uint32_t dma = (reg(TCFG1) >> kTcfg1DmaShift) & 0xF;
    // The selector holds timer + 1, so 0 matches no timer and all of them interrupt.
    if (dma != timer + 1) {
        irqs_[timer].raise();
    }
    // The pulse lasts one tick at the clock in force now. Its end is kept even without a tap, so
    // that trace_pulses_in_flight() can draw it later.
    pulse_ends_[timer] = scheduler_.now() + tick_period(timer);
    if (tout_taps[timer]) {
        tout_taps[timer].set(1);
        tout_taps[timer].set_at(pulse_ends_[timer], 0);
    }
}

void PwmTimers::trace_pulses_in_flight()
{
    for (unsigned n = 0; n < kTimers; ++n) {
        // A pulse that ends exactly now is already over and is not drawn.
        if (tout_taps[n] && pulse_ends_[n] > scheduler_.now()) {
            tout_taps[n].set(1);
            tout_taps[n].set_at(pulse_ends_[n], 0);
        }
    }
}

void PwmTimers::save(StateWriter &w) const
{
    Device::save(w);
    for (unsigned n = 0; n < kTimers; ++n) {
        counters_[n].save(w);
        w.u64(pulse_ends_[n]);
    }
}

// The reading order must mirror save(): the registers, then counter and pulse end for each timer
// in turn. The taps are left alone here.
void PwmTimers::restore(StateReader &r)
{
    Device::restore(r);
    for (unsigned n = 0; n < kTimers; ++n) {
        counters_[n].restore(r);
        pulse_ends_[n] = r.u64();
    }
}

std::uint32_t PwmTimers::read_live(std::uint32_t offset)
{
    // The division drops the offset within a timer's group of three: TCNTO1 at 0x20 gives 20 / 12
    // = 1.
    return count(offset == TCNTO5 ? 5 : (offset - TCNTB0) / 12);
}

std::optional<Time> PwmTimers::steady_until(std::uint32_t offset)
{
    // A count register lies 8 bytes into its group, except TCNTO5, where 64 % 12 is 4. The lower
    // bound matters because the subtraction is unsigned: TCFG1 would wrap round to a remainder of
    // 8 and pass for a count.
    if (offset != TCNTO5 && (offset < TCNTB0 || (offset - TCNTB0) % 12 != 8)) {
        return std::nullopt;
    }
    return counters_[offset == TCNTO5 ? 5 : (offset - TCNTB0) / 12].next_step();
}

void PwmTimers::written(std::uint32_t offset, std::uint32_t /*previous*/)
{
    if (offset == TCFG1) {
        const std::uint32_t tcfg1 = reg(TCFG1);
        for (unsigned n = 0; n < kTimers; ++n) {
            if (((tcfg1 >> (4 * n)) & 0xF) > kDividerLast) {
                guest_error(offset, "TCFG1 selects a reserved divider for timer " + std::to_string(n));
            }
        }
        if ((tcfg1 >> kTcfg1DmaShift) != 0) {
            unimplemented(offset, "TCFG1 turns a timer's interrupt into a DMA request");
        }
    }
    if (offset == TCON) {
        for (unsigned n = 0; n < kTimers; ++n) {
            // Only a TCON write loads the counter; a TCNTB write during the hold changes just the
            // reload value. Each further TCON write with the bit still set loads again.
            if (holding(n)) {
                counters_[n].load(reg(tcntb(n)));
            }
        }
    }
    configure_all();
}

}  // namespace kivo
