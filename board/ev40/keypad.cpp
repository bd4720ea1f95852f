/*
 * Keeps two states for each key, what the host holds and whether the contact is closed, and
 * answers byte reads from the contacts. A press or release sets the held state at once and
 * schedules the contact's bounce as events. Each of these ends in set_contact(), which also brings
 * the interrupt line up to date. Reads go through columns(), which combines the rows the address
 * drives, and leave the levels they found for the trace.
 */
#include "board/ev40/keypad.h"

#include <algorithm>

namespace kivo {

namespace {
constexpr std::uint32_t kRowLines = 0x1E;  // A1..A4
constexpr unsigned kPbChipSelect = 8;      // PB8 is nGCS3 in its function
}  // namespace

Keypad::Keypad(GuestErrors &errors, Scheduler &scheduler, IoPorts &ports)
    : Device("keypad", kBase, kSize, errors), scheduler_(scheduler), ports_(ports)
{
    reset();
}

void Keypad::reset()
{
    for (unsigned key = 0; key < kKeys; ++key) {
        for (const Flip &flip : bounce_events_[key]) {
            scheduler_.cancel(flip.id);
        }
        bounce_events_[key].clear();
        // With the flips cancelled nothing would bring the contact to its final state later, so it
        // takes it here.
        closed_[key] = held_[key];
    }
    last_rows_ = last_columns_ = 0xF;
    update_line();
}

void Keypad::save(StateWriter &w) const
{
    Device::save(w);
    for (unsigned key = 0; key < kKeys; ++key) {
        w.flag(held_[key]);
        w.flag(closed_[key]);
        // The flips still to come (the list keeps those made until the next press or release).
        const auto to_come = std::count_if(bounce_events_[key].begin(), bounce_events_[key].end(),
                                           [&](const Flip &f) { return scheduler_.is_pending(f.id); });
        // The count uses the same test as the loop below, because restore() reads exactly that
        // many flips.
        w.u32(static_cast<std::uint32_t>(to_come));
        for (const Flip &flip : bounce_events_[key]) {
            if (scheduler_.is_pending(flip.id)) {
                scheduler_.save_event(w, flip.id);
                w.flag(flip.closed);
            }
        }
    }
    w.u8(last_rows_);
    w.u8(last_columns_);
}

void Keypad::restore(StateReader &r)
{
    // A key's bounce flips its contact twice a chatter; no bounce lasts thousands.
    constexpr std::size_t kMostFlips = 1 << 16;
    Device::restore(r);
    for (unsigned key = 0; key < kKeys; ++key) {
        held_[key] = r.flag();
        closed_[key] = r.flag();
        bounce_events_[key].clear();
        for (std::size_t n = r.count(kMostFlips); n > 0; --n) {
            const std::optional<Scheduler::Saved> event = scheduler_.read_event(r);
            const bool closed = r.flag();
            if (!event) {
                r.fail("a bounce's flip without its time");
            }
            // A callback cannot be saved, so it is built anew from the key and the state the flip
            // leaves. The new event's id goes in the list, where the next press or release finds
            // it to cancel.
            bounce_events_[key].push_back(
                {scheduler_.restore_event(*event, [this, key, closed] { set_contact(key, closed); }), closed});
        }
    }
    last_rows_ = r.u8();
    last_columns_ = r.u8();
}

// Driven rows are combined, so offset 0 shows a closed key of any row. At offset 0x1C only row 0
// is driven; with key 1 closed, column 1 clears bit 2 and the result is 0xB.
std::uint8_t Keypad::columns(std::uint32_t offset) const
{
    std::uint8_t cols = 0xF;
    for (unsigned row = 0; row < 4; ++row) {
        if ((offset & kRowLines & (2U << row)) != 0) {
            continue;  // this row's address line is high: not driven
        }
        for (unsigned col = 0; col < 4; ++col) {
            if (closed_[4 * row + col]) {
                cols &= static_cast<std::uint8_t>(~(1U << (3 - col)));
            }
        }
    }
    return cols;
}

std::uint32_t Keypad::read(std::uint32_t offset, unsigned size)
{
    if (size != 1) {
        guest_error(offset, std::to_string(size) + "-byte read of the keypad, which answers byte reads only");
        return 0;
    }
    // Like a read of the wrong size, this returns before the last levels are changed.
    if (ports_.mode(IoPorts::B, kPbChipSelect) != IoPorts::PinMode::Function) {
        guest_error(offset, "keypad read while PB8 is not the chip select nGCS3");
        return 0;
    }
    const std::uint8_t cols = columns(offset);
    // Shifted down so that bit 0 is row 0: offset 0x1C gives 0xE, with row 0 low.
    last_rows_ = static_cast<std::uint8_t>((offset & kRowLines) >> 1);
    last_columns_ = cols;
    if (rows_tap) {
        rows_tap.set(last_rows_);
        columns_tap.set(cols);
    }
    return cols;
}

void Keypad::write(std::uint32_t offset, std::uint32_t /*value*/, unsigned /*size*/)
{
    guest_error(offset, "write to the keypad, which can only be read");
}

void Keypad::press(unsigned key, Bounce bounce) { set_key(key, true, bounce); }
void Keypad::release(unsigned key, Bounce bounce) { set_key(key, false, bounce); }

void Keypad::release_all()
{
    for (unsigned key = 0; key < kKeys; ++key) {
        set_key(key, false, {});
    }
}

// The contact takes the new state now, then flips 2 * chatters times and rests in it.
void Keypad::set_key(unsigned key, bool down, Bounce bounce)
{
    if (key >= kKeys) {
        return;
    }
    // Flips left from an earlier bounce would otherwise set the contact to a state the new press
    // or release has replaced.
    for (const Flip &flip : bounce_events_[key]) {
        scheduler_.cancel(flip.id);
    }
    bounce_events_[key].clear();
    held_[key] = down;
    set_contact(key, down);
    for (unsigned flip = 1; flip <= 2 * bounce.chatters; ++flip) {
        // Odd flips leave the new state and even ones return to it, so the even total ends in it.
        // A press with 2 chatters closes at once, opens at 1 period, closes at 2, opens at 3 and
        // rests closed from 4.
        const bool state = (flip % 2 == 0) == down;
        bounce_events_[key].push_back(
            {scheduler_.after(flip * bounce.period, [this, key, state] { set_contact(key, state); }), state});
    }
}

void Keypad::set_contact(unsigned key, bool closed)
{
    closed_[key] = closed;
    update_line();
}

void Keypad::update_line()
{
    bool any = false;
    for (const bool c : closed_) {
        any = any || c;
    }
    // Keys share the one line, so it is let go only when no contact is closed; an empty value
    // stops driving it and leaves the level to the pull-up.
    ports_.drive(IoPorts::G, kLinePin, any ? std::optional<bool>(false) : std::nullopt);
}

}  // namespace kivo
