/*
 * Follows the port's output changes and turns two pins into lit flags, trace taps, a capped
 * history and a listener call, in that order, so a listener already sees the new state.
 */
#include "board/ev40/leds.h"

namespace kivo {

Leds::Leds(IoPorts &ports, Scheduler &scheduler) : ports_(ports), scheduler_(scheduler)
{
    ports_.add_output_listener([this] { sample(); });
    sample();
}

void Leds::save(StateWriter &w) const
{
    w.flag(left_);
    w.flag(right_);
}

void Leds::restore(StateReader &r)
{
    left_ = r.flag();
    right_ = r.flag();
}

void Leds::sample()
{
    auto lit = [this](unsigned pin) {
        const auto out = ports_.output(IoPorts::B, pin);
        return out.has_value() && !*out;
    };
    const bool left = lit(9);
    const bool right = lit(10);
    // A callback that leaves both LEDs as they were adds no history entry and calls no listener.
    if (left == left_ && right == right_) {
        return;
    }
    left_ = left;
    right_ = right;
    left_tap.set(left ? 1 : 0);
    right_tap.set(right ? 1 : 0);
    if (history_.size() < kKept) {
        history_.push_back({scheduler_.now(), left, right});
    }
    if (listener_) {
        listener_();
    }
}

}  // namespace kivo
