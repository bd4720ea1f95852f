#include "board/ev40/push_buttons.h"

#include <optional>
#include <random>

namespace kivo {

PushButtons::PushButtons(IoPorts &ports, Scheduler &scheduler) : ports_(ports), scheduler_(scheduler) { reset(); }

void PushButtons::reset()
{
    for (unsigned b = 0; b < kButtons; ++b) {
        const auto button = static_cast<Button>(b);
        cancel_bounce(button);
        set_contact(button, held_[b]);
    }
}

void PushButtons::press(Button button, Bounce bounce) { set_button(button, true, bounce); }
void PushButtons::release(Button button, Bounce bounce) { set_button(button, false, bounce); }

void PushButtons::hold(Button button, Time duration, Bounce bounce)
{
    if (button >= kButtons) {
        return;
    }
    set_button(button, true, bounce);
    events_[button].push_back(scheduler_.after(duration, [this, button, bounce] { set_button(button, false, bounce); }));
}

void PushButtons::cancel_bounce(Button button)
{
    for (const Scheduler::EventId id : events_[button]) {
        scheduler_.cancel(id);
    }
    events_[button].clear();
}

// The contact takes the new state at once, flips at random intervals while the bounce lasts and
// rests in the new state when it ends. minstd_rand is the same generator in every library, so each gives the
// same intervals for a seed.
void PushButtons::set_button(Button button, bool down, Bounce bounce)
{
    if (button >= kButtons) {
        return;
    }
    cancel_bounce(button);
    held_[button] = down;
    set_contact(button, down);
    if (bounce.duration == 0) {
        return;
    }
    std::minstd_rand random(bounce.seed == 0 ? 1 : bounce.seed);
    const Time spread = kLongestChatter - kShortestChatter + 1;
    bool state = down;
    for (Time t = kShortestChatter + random() % spread; t < bounce.duration; t += kShortestChatter + random() % spread) {
        state = !state;
        events_[button].push_back(scheduler_.after(t, [this, button, state] { set_contact(button, state); }));
    }
    events_[button].push_back(scheduler_.after(bounce.duration, [this, button, down] { set_contact(button, down); }));
}

void PushButtons::set_contact(Button button, bool closed)
{
    closed_[button] = closed;
    taps[button].set(closed ? 1 : 0);
    ports_.drive(IoPorts::G, kPins[button], closed ? std::optional<bool>(false) : std::nullopt);
}

}  // namespace kivo
