/*
 * Turns the host's presses and releases into contact changes, at once or as a train of scheduled
 * flips. Each change goes through set_contact, which keeps the contact flag, the trace tap and the
 * pin in step. A button's event list holds the ids of what it has scheduled, so that a new press,
 * a release or a reset can cancel what is left of an older bounce or hold.
 */
#include "board/ev40/push_buttons.h"

#include <algorithm>
#include <optional>
#include <random>

namespace kivo {

PushButtons::PushButtons(IoPorts &ports, Scheduler &scheduler) : ports_(ports), scheduler_(scheduler) { reset(); }

void PushButtons::reset()
{
    for (unsigned b = 0; b < kButtons; ++b) {
        const auto button = static_cast<Button>(b);
        // This comes first, or a flip still scheduled would move the contact after it has settled.
        // It also drops the release that would end a hold, so such a button stays down until the
        // host releases it.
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
    // set_button empties the event list, so the release is added after that call; the other way
    // round it would be cancelled at once. If the hold is shorter than the bounce, the release
    // cancels the flips still to come.
    events_[button].push_back(
        {scheduler_.after(duration, [this, button, bounce] { set_button(button, false, bounce); }), true, false, bounce});
}

void PushButtons::cancel_bounce(Button button)
{
    for (const Pending &event : events_[button]) {
        scheduler_.cancel(event.id);
    }
    events_[button].clear();
}

void PushButtons::save(StateWriter &w) const
{
    for (unsigned b = 0; b < kButtons; ++b) {
        w.flag(held_[b]);
        w.flag(closed_[b]);
        // The events still to come (the list keeps those made until the next press or release).
        const auto to_come = std::count_if(events_[b].begin(), events_[b].end(),
                                           [&](const Pending &e) { return scheduler_.is_pending(e.id); });
        // The count must match the events written below, as restore reads exactly that many; both
        // use is_pending to leave out events that have fired.
        w.u32(static_cast<std::uint32_t>(to_come));
        for (const Pending &event : events_[b]) {
            if (!scheduler_.is_pending(event.id)) {
                continue;
            }
            scheduler_.save_event(w, event.id);
            w.flag(event.release);
            w.flag(event.closed);
            w.u64(event.bounce.duration);
            w.u32(event.bounce.seed);
        }
    }
}

void PushButtons::restore(StateReader &r)
{
    // A bounce flips the contact every 50 us at the most: a second's bounce is 20000 flips.
    constexpr std::size_t kMostEvents = 1 << 20;
    for (unsigned b = 0; b < kButtons; ++b) {
        const auto button = static_cast<Button>(b);
        held_[b] = r.flag();
        closed_[b] = r.flag();
        events_[b].clear();
        for (std::size_t n = r.count(kMostEvents); n > 0; --n) {
            const std::optional<Scheduler::Saved> saved = scheduler_.read_event(r);
            // Braced initialisers are evaluated left to right, so the two flags are read in the
            // order save wrote them.
            Pending event{Scheduler::kNoEvent, r.flag(), r.flag(), {}};
            event.bounce.duration = r.u64();
            event.bounce.seed = r.u32();
            if (!saved) {
                r.fail("a button's event without its time");
            }
            const Bounce bounce = event.bounce;
            const bool closed = event.closed;
            event.id = event.release
                           ? scheduler_.restore_event(*saved, [this, button, bounce] { set_button(button, false, bounce); })
                           : scheduler_.restore_event(*saved, [this, button, closed] { set_contact(button, closed); });
            events_[b].push_back(event);
        }
    }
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
    // The + 1 in spread makes the longest gap possible. With a bounce of 1000 us and gaps of 300,
    // 400 and 350 us, a press opens at 300 and closes at 700; 1050 is past the end and stops the
    // loop.
    for (Time t = kShortestChatter + random() % spread; t < bounce.duration; t += kShortestChatter + random() % spread) {
        state = !state;
        events_[button].push_back(
            {scheduler_.after(t, [this, button, state] { set_contact(button, state); }), false, state, {}});
    }
    // The number of flips may be odd, so a last event puts the contact in the requested state.
    events_[button].push_back(
        {scheduler_.after(bounce.duration, [this, button, down] { set_contact(button, down); }), false, down, {}});
}

void PushButtons::set_contact(Button button, bool closed)
{
    closed_[button] = closed;
    taps[button].set(closed ? 1 : 0);
    ports_.drive(IoPorts::G, kPins[button], closed ? std::optional<bool>(false) : std::nullopt);
}

}  // namespace kivo
