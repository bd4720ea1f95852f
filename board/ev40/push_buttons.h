#pragma once
// The board's two push buttons: left on PG6 (EINT6), right on PG7 (EINT7). A released button
// leaves its pin undriven, so the pull-up reads 1; a pressed button shorts the pin to ground and
// it reads 0. Edges reach EINT6/EINT7 (and EXTINTPND) through the I/O ports as EXTINT selects.
//
// Buttons are pressed and released by the host. A contact may bounce: for `duration` after the
// press or release it opens and closes at intervals of 50 to 400 us drawn from `seed`, then
// settles in the new state. The same seed gives the same edges.

#include <array>
#include <cstdint>
#include <vector>

#include "board/trace.h"
#include "board/soc/io_ports.h"
#include "board/soc/saved_state.h"
#include "board/soc/scheduler.h"

namespace kivo {

// How a button's contact bounces before it settles.
struct ButtonBounce {
    Time duration = 0;       // 0: one clean edge
    std::uint32_t seed = 1;  // chooses the intervals
};

class PushButtons {
public:
    enum Button : unsigned { Left, Right, kButtons };
    static constexpr std::array<unsigned, kButtons> kPins{6, 7};  // PG6, PG7
    static constexpr Time kShortestChatter = 50 * kMicrosecond;
    static constexpr Time kLongestChatter = 400 * kMicrosecond;

    using Bounce = ButtonBounce;

    PushButtons(IoPorts &ports, Scheduler &scheduler);

    // The buttons stay as the host holds them; a bounce in progress settles at once.
    void reset();
    // What the host holds, the contacts, and the bounces and held releases under way.
    void save(StateWriter &w) const;
    void restore(StateReader &r);

    void press(Button button, Bounce bounce = {});
    void release(Button button, Bounce bounce = {});
    // Pressed now, released `duration` later (each with the same bounce).
    void hold(Button button, Time duration, Bounce bounce = {});

    // What the host holds down (a bouncing contact may still be open).
    bool held(Button button) const { return button < kButtons && held_[button]; }
    // Whether the contact is closed now, pulling the pin low.
    bool closed(Button button) const { return button < kButtons && closed_[button]; }

    // Trace taps: each button's contact, 1 while closed.
    std::array<TraceProbe, kButtons> taps;

private:
    void set_button(Button button, bool down, Bounce bounce);
    void set_contact(Button button, bool closed);
    void cancel_bounce(Button button);

    IoPorts &ports_;
    Scheduler &scheduler_;
    std::array<bool, kButtons> held_{};
    std::array<bool, kButtons> closed_{};
    // A button's events: a flip of its contact during a bounce, or the release that ends a hold.
    struct Pending {
        Scheduler::EventId id;
        bool release;      // hold's end: the button is released with `bounce`
        bool closed;       // a flip: the state it leaves the contact in
        Bounce bounce;
    };
    std::array<std::vector<Pending>, kButtons> events_{};
};

}  // namespace kivo
