#include "board/ev40/keypad.h"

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
        for (const Scheduler::EventId id : bounce_events_[key]) {
            scheduler_.cancel(id);
        }
        bounce_events_[key].clear();
        closed_[key] = held_[key];
    }
    update_line();
}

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
    if (ports_.mode(IoPorts::B, kPbChipSelect) != IoPorts::PinMode::Function) {
        guest_error(offset, "keypad read while PB8 is not the chip select nGCS3");
        return 0;
    }
    const std::uint8_t cols = columns(offset);
    if (rows_tap) {
        rows_tap.set((offset & kRowLines) >> 1);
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
    for (const Scheduler::EventId id : bounce_events_[key]) {
        scheduler_.cancel(id);
    }
    bounce_events_[key].clear();
    held_[key] = down;
    set_contact(key, down);
    for (unsigned flip = 1; flip <= 2 * bounce.chatters; ++flip) {
        const bool state = (flip % 2 == 0) == down;
        bounce_events_[key].push_back(
            scheduler_.after(flip * bounce.period, [this, key, state] { set_contact(key, state); }));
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
    ports_.drive(IoPorts::G, kLinePin, any ? std::optional<bool>(false) : std::nullopt);
}

}  // namespace kivo
