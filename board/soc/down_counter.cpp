/*
 * Keeps a timer's count as a value that was right at synced_at_, plus the time already spent
 * towards the next step, and brings it forward on demand. Every change follows the same order:
 * sync settles the past under the old settings, the field changes, and reschedule moves the single
 * event to the new moment of reaching 0. That event runs reach_zero, which calls on_zero_ and
 * plans the next one.
 */
#include "board/soc/down_counter.h"

namespace kivo {

DownCounter::DownCounter(Scheduler &scheduler, std::function<void()> on_zero)
    : scheduler_(scheduler), on_zero_(std::move(on_zero)), synced_at_(scheduler.now())
{
}

void DownCounter::reset()
{
    scheduler_.cancel(event_);
    event_ = Scheduler::kNoEvent;
    count_ = reload_ = 0;
    at_zero_ = AtZero::Stop;
    period_ = 0;
    phase_ = 0;
    synced_at_ = scheduler_.now();
}

// Takes `ticks` steps from the present count.
void DownCounter::advance(std::uint64_t ticks)
{
    switch (at_zero_) {
    case AtZero::Stop: count_ = ticks >= count_ ? 0 : static_cast<std::uint32_t>(count_ - ticks); break;
    case AtZero::ReloadNextTick:
        if (ticks <= count_) {
            count_ = static_cast<std::uint32_t>(count_ - ticks);
        } else {
            // Each reload starts a run of reload + 1 ticks: reload, reload - 1, ..., 0.
            const std::uint64_t after_zero = ticks - count_;
            const std::uint64_t run = static_cast<std::uint64_t>(reload_) + 1;
            count_ = static_cast<std::uint32_t>(reload_ - (after_zero - 1) % run);
        }
        break;
    case AtZero::ReloadAtOnce: {
        // From 0 the very next tick reloads, so the first reload is one tick away. With count 2,
        // reload 3 and 3 ticks the counter goes 1, 3, 2, and 3 - (1 % 3) gives 2. A reload of 0
        // has its own branch because it cannot be a divisor.
        const std::uint64_t first = count_ == 0 ? 1 : count_;
        if (ticks < first) {
            count_ = static_cast<std::uint32_t>(count_ - ticks);
        } else if (reload_ == 0) {
            count_ = 0;
        } else {
            count_ = static_cast<std::uint32_t>(reload_ - (ticks - first) % reload_);
        }
        break;
    }
    }
}

void DownCounter::sync()
{
    const Time now = scheduler_.now();
    if (period_ != 0) {
        // With a period of 10, a phase of 4 and 27 passed, 31 makes 3 steps and leaves a phase of
        // 1, so no time is lost however often this runs.
        const Time elapsed = now - synced_at_ + phase_;
        phase_ = elapsed % period_;
        advance(elapsed / period_);
    }
    // Moves on even while stopped, or the stopped time would count as steps once a period is set.
    synced_at_ = now;
}

std::uint32_t DownCounter::count()
{
    sync();
    return count_;
}

Time DownCounter::next_step()
{
    sync();
    if (period_ == 0 || (count_ == 0 && at_zero_ == AtZero::Stop)) {
        return kNever;
    }
    return synced_at_ + (period_ - phase_);
}

// Expects a synced counter, since the delay is worked out from the present count and phase: count
// 3, period 10 and phase 4 give 26.
void DownCounter::reschedule()
{
    scheduler_.cancel(event_);
    event_ = Scheduler::kNoEvent;
    if (period_ == 0) {
        return;
    }
    std::uint64_t ticks = count_;
    if (ticks == 0) {
        switch (at_zero_) {
        case AtZero::Stop: return;
        // One tick to load the reload value, then `reload_` ticks down to 0.
        case AtZero::ReloadNextTick: ticks = static_cast<std::uint64_t>(reload_) + 1; break;
        case AtZero::ReloadAtOnce: ticks = 1; break;
        }
    }
    event_ = scheduler_.after(ticks * period_ - phase_, [this] { reach_zero(); });
}

void DownCounter::reach_zero()
{
    // The event has fired, so its id is dropped before on_zero_, which may itself change the
    // counter and reschedule. Syncing first lets the callback see the count at 0 or reloaded. The
    // last call plans from whatever state the callback left.
    event_ = Scheduler::kNoEvent;
    sync();
    on_zero_();
    reschedule();
}

void DownCounter::set_period(Time period)
{
    sync();
    // Setting the same period again keeps the phase, so it does not delay the next step.
    if (period != period_) {
        phase_ = 0;
    }
    period_ = period;
    reschedule();
}

void DownCounter::load(std::uint32_t count)
{
    sync();
    count_ = count;
    phase_ = 0;
    reschedule();
}

void DownCounter::set_reload(std::uint32_t reload)
{
    sync();
    reload_ = reload;
    // The present count is untouched, but a counter at 0 under ReloadNextTick has its next zero at
    // a distance that depends on the reload value.
    reschedule();
}

void DownCounter::set_at_zero(AtZero policy)
{
    sync();
    at_zero_ = policy;
    reschedule();
}

void DownCounter::save(StateWriter &w) const
{
    w.u32(count_);
    w.u32(reload_);
    w.u8(static_cast<std::uint8_t>(at_zero_));
    w.u64(period_);
    w.u64(synced_at_);
    w.u64(phase_);
    scheduler_.save_event(w, event_);
}

void DownCounter::restore(StateReader &r)
{
    count_ = r.u32();
    reload_ = r.u32();
    const std::uint8_t policy = r.u8();
    if (policy > static_cast<std::uint8_t>(AtZero::ReloadAtOnce)) {
        r.fail("a counter's policy at 0 of " + std::to_string(policy));
    }
    at_zero_ = static_cast<AtZero>(policy);
    period_ = r.u64();
    synced_at_ = r.u64();
    phase_ = r.u64();
    // sync and next_step rely on both rules: elapsed time is not negative, and the phase is less
    // than a period.
    if (synced_at_ > scheduler_.now() || (period_ != 0 && phase_ >= period_)) {
        r.fail("a counter's phase beyond its period or ahead of the clock");
    }
    event_ = scheduler_.restore_event(r, [this] { reach_zero(); });
}

}  // namespace kivo
