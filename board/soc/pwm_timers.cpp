#include "pwm_timers.h"

namespace kivo {

namespace {
constexpr std::uint32_t kTconMask = 0x07FFFF1F;    // bits 5..7 and 27..31 do not exist
constexpr std::uint32_t kTcfg1Mask = 0x0FFFFFFF;   // six dividers and the DMA selector
constexpr std::uint32_t kTimerRegsStride = 12;
constexpr unsigned kDividerExternal = 5;           // TCLK input, not connected on this board
constexpr unsigned kDividerLast = 5;
}  // namespace

PwmTimers::PwmTimers(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock, InterruptController &intc)
    : Device("PWM timers", kBase, kSize, errors), scheduler_(scheduler), clock_(clock), intc_(intc)
{
    clock_.add_listener([this] {
        sync_all();
        reschedule_all();
    });
    reset();
}

PwmTimers::Control PwmTimers::control(unsigned timer)
{
    // Timer 0 at bits 0..3 (4 is its dead zone), timer n > 0 at 4 + 4n, timer 5 has three bits.
    const unsigned shift = timer == 0 ? 0 : 4 + 4 * timer;
    if (timer == 5) {
        return {shift, 1U << shift, 2U << shift, 4U << shift};
    }
    return {shift, 1U << shift, 2U << shift, 8U << shift};
}

void PwmTimers::reset()
{
    for (Timer &t : timers_) {
        scheduler_.cancel(t.event);
        t = Timer{};
        t.synced_at = scheduler_.now();
    }
    tcfg0_ = tcfg1_ = tcon_ = 0;
    reschedule_all();
}

Time PwmTimers::tick_period(unsigned timer) const
{
    const std::uint32_t prescaler = (tcfg0_ >> (8 * (timer / 2))) & 0xFF;
    const std::uint32_t select = (tcfg1_ >> (4 * timer)) & 0xF;
    if (select >= kDividerExternal) {
        return 0;
    }
    const std::uint64_t divisor = static_cast<std::uint64_t>(prescaler + 1) << (select + 1);
    return cycles_to_time(divisor, clock_.mclk_hz());
}

// Brings the counter up to the present with the clock it had since the last sync.
void PwmTimers::sync(unsigned timer)
{
    Timer &t = timers_[timer];
    const Time now = scheduler_.now();
    if (t.counting) {
        const Time elapsed = now - t.synced_at + t.phase;
        std::uint64_t ticks = elapsed / t.period;
        t.phase = elapsed % t.period;
        if (ticks <= t.counter) {
            t.counter = static_cast<std::uint16_t>(t.counter - ticks);
        } else {
            ticks -= t.counter;  // ticks after the counter got to 0
            t.counter = 0;
            if (auto_reload(timer)) {
                // Each reload starts a run of buffer + 1 ticks: buffer, buffer - 1, ..., 0.
                const std::uint64_t run = static_cast<std::uint64_t>(t.buffer) + 1;
                t.counter = static_cast<std::uint16_t>(t.buffer - (ticks - 1) % run);
                t.compare = t.compare_buffer;
            }
        }
    }
    t.synced_at = now;
}

void PwmTimers::sync_all()
{
    for (unsigned n = 0; n < kTimers; ++n) {
        sync(n);
    }
}

void PwmTimers::reschedule(unsigned timer)
{
    Timer &t = timers_[timer];
    scheduler_.cancel(t.event);
    t.event = Scheduler::kNoEvent;
    const Time period = tick_period(timer);
    const bool counting = clock_.enabled(ClockPower::kTimer) && started(timer) && !holding(timer) && period != 0;
    if ((counting && !t.counting) || period != t.period) {
        t.phase = 0;  // the prescaler begins a fresh tick
    }
    t.counting = counting;
    t.period = period;
    if (!counting) {
        return;
    }
    std::uint64_t ticks = t.counter;
    if (ticks == 0) {
        if (!auto_reload(timer)) {
            return;  // a one-shot timer rests at 0
        }
        ticks = static_cast<std::uint64_t>(t.buffer) + 1;
    }
    t.event = scheduler_.after(ticks * period - t.phase, [this, timer] { reach_zero(timer); });
}

void PwmTimers::reschedule_all()
{
    for (unsigned n = 0; n < kTimers; ++n) {
        reschedule(n);
    }
}

void PwmTimers::reach_zero(unsigned timer)
{
    timers_[timer].event = Scheduler::kNoEvent;
    sync(timer);
    // The DMA selector of TCFG1 turns one timer's interrupt into a DMA request (not modelled).
    const std::uint32_t dma = (tcfg1_ >> 24) & 0xF;
    if (dma != timer + 1) {
        intc_.raise(irq_source(timer));
    }
    reschedule(timer);
}

std::uint16_t PwmTimers::count(unsigned timer)
{
    sync(timer);
    return timers_[timer].counter;
}

void PwmTimers::write_tcon(std::uint32_t value)
{
    tcon_ = value & kTconMask;
    for (unsigned n = 0; n < kTimers; ++n) {
        if (holding(n)) {
            Timer &t = timers_[n];
            t.counter = t.buffer;
            t.compare = t.compare_buffer;
            t.phase = 0;
        }
    }
}

void PwmTimers::check_dividers(std::uint32_t offset, std::uint32_t tcfg1)
{
    for (unsigned n = 0; n < kTimers; ++n) {
        if (((tcfg1 >> (4 * n)) & 0xF) > kDividerLast) {
            guest_error(offset, "TCFG1 selects a reserved divider for timer " + std::to_string(n));
        }
    }
}

std::uint32_t PwmTimers::read(std::uint32_t offset, unsigned size)
{
    if (offset >= kSize) {
        return no_register_read(offset);
    }
    if (!word_access(offset, size)) {
        return 0;
    }
    if (!clock_.enabled(ClockPower::kTimer)) {
        guest_error(offset, "read while the timer clock is off");
        return 0;
    }
    switch (offset) {
    case TCFG0: return tcfg0_;
    case TCFG1: return tcfg1_;
    case TCON: return tcon_;
    case TCNTB5: return timers_[5].buffer;
    case TCNTO5: return count(5);
    default: break;
    }
    const unsigned timer = (offset - TCNTB0) / kTimerRegsStride;
    switch ((offset - TCNTB0) % kTimerRegsStride) {
    case 0: return timers_[timer].buffer;
    case 4: return timers_[timer].compare_buffer;
    default: return count(timer);
    }
}

void PwmTimers::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    if (offset >= kSize) {
        no_register_write(offset);
        return;
    }
    if (!word_access(offset, size)) {
        return;
    }
    if (!clock_.enabled(ClockPower::kTimer)) {
        guest_error(offset, "write while the timer clock is off");
        return;
    }
    const bool observation =
        offset == TCNTO5 || (offset >= TCNTB0 && offset < TCNTB5 && (offset - TCNTB0) % kTimerRegsStride == 8);
    if (observation) {
        guest_error(offset, "write to the read-only count observation register");
        return;
    }
    sync_all();
    switch (offset) {
    case TCFG0: tcfg0_ = value; break;
    case TCFG1:
        check_dividers(offset, value);
        tcfg1_ = value & kTcfg1Mask;
        break;
    case TCON: write_tcon(value); break;
    case TCNTB5: timers_[5].buffer = static_cast<std::uint16_t>(value); break;
    default: {
        Timer &t = timers_[(offset - TCNTB0) / kTimerRegsStride];
        if ((offset - TCNTB0) % kTimerRegsStride == 0) {
            t.buffer = static_cast<std::uint16_t>(value);
        } else {
            t.compare_buffer = static_cast<std::uint16_t>(value);
        }
        break;
    }
    }
    reschedule_all();
}

}  // namespace kivo
