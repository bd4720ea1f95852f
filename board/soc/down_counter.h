#pragma once
// A down-counter clocked from a divided clock, for the chip's timers: it counts one step per
// `period` of virtual time, and what it does at 0 is its reload policy. Its value is worked out
// from the time that has passed when it is read, and one scheduler event is kept for the next
// time it gets to 0, so a counter costs nothing while nobody looks at it.
//
// The prescaler starts a fresh tick whenever the counter starts, its period changes or it is
// loaded: the first step after that is a full period away.

#include <cstdint>
#include <functional>

#include "board/soc/scheduler.h"

namespace kivo {

class DownCounter {
public:
    enum class AtZero {
        Stop,            // the counter rests at 0 (a one-shot timer)
        ReloadNextTick,  // 0 lasts one tick, then the reload value: a period is reload + 1 ticks
        ReloadAtOnce,    // the tick that would bring it to 0 loads the reload value instead
    };

    // `on_zero` runs at the moment the counter gets to 0 (ReloadAtOnce: is reloaded).
    DownCounter(Scheduler &scheduler, std::function<void()> on_zero);
    ~DownCounter() { scheduler_.cancel(event_); }
    DownCounter(const DownCounter &) = delete;
    DownCounter &operator=(const DownCounter &) = delete;

    // The counter as it is now.
    std::uint32_t count();
    // When the count next changes by itself (kNever: stopped, or resting at 0).
    Time next_step();
    // Time of one step; 0 stops the counter where it is.
    void set_period(Time period);
    Time period() const { return period_; }
    // Loads the counter (a manual update, a write of the count register).
    void load(std::uint32_t count);
    void set_reload(std::uint32_t reload);
    void set_at_zero(AtZero policy);
    // Back to a stopped counter at 0, without an event (the scheduler may have been cleared).
    void reset();

    // Its state as it stands, the phase towards the next step and its event included, and back
    // into a counter of a restored scheduler (Scheduler::restore): the steps and the events at 0
    // come at the picosecond they would have come.
    void save(StateWriter &w) const;
    void restore(StateReader &r);

private:
    void sync();
    void advance(std::uint64_t ticks);
    void reschedule();
    void reach_zero();

    Scheduler &scheduler_;
    std::function<void()> on_zero_;
    std::uint32_t count_ = 0;
    std::uint32_t reload_ = 0;
    AtZero at_zero_ = AtZero::Stop;
    Time period_ = 0;
    Time synced_at_ = 0;
    Time phase_ = 0;  // time already spent towards the next step
    Scheduler::EventId event_ = Scheduler::kNoEvent;
};

}  // namespace kivo
