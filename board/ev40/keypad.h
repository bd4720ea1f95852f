#pragma once
// The board's 4 x 4 keypad, read through the external bus in the bank of nGCS3 (PB8 in its chip-
// select function). MMIO 0x06000000..0x060000FF, byte reads only.
// Address lines A1..A4 drive rows 0..3: a row is driven while its line is low, and each of the
// low four data bits reads 0 while a key of its column is down in a driven row (bit 3 is the
// first column). With exactly one of A1..A4 low a read gives that row alone. The upper four data
// bits are not driven by the keypad and read 0.
// Key k sits in row k / 4 and column k % 4, so it reads as bit 3 - k % 4.
// The keypad's line goes to PG1 (EINT1): low while any key's contact is closed, high through the
// pull-up otherwise.
// Keys are pressed and released by the host. A contact may bounce: it then opens and closes
// `chatters` more times, `period` apart, before it settles.
// Between reads the traced row and column lines keep the last read's levels.
// Not modelled: the bus timing of nGCS3 (BANKCON3), two keys of one column shorting rows together.

#include <array>
#include <cstdint>
#include <vector>

#include "board/trace.h"
#include "board/soc/device.h"
#include "board/soc/io_ports.h"
#include "board/soc/scheduler.h"

namespace kivo {

// How a key's contact bounces before it settles.
struct KeyBounce {
    unsigned chatters = 0;
    Time period = 0;
};

class Keypad final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x06000000;
    static constexpr std::uint32_t kSize = 0x100;
    static constexpr unsigned kKeys = 16;
    static constexpr unsigned kLinePin = 1;  // PG1

    using Bounce = KeyBounce;

    Keypad(GuestErrors &errors, Scheduler &scheduler, IoPorts &ports);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    // The keys stay as the host holds them; a bounce in progress settles at once.
    void reset() override;
    // The keys held, the contacts, the bounces under way and the lines the last read drove.
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;

    void press(unsigned key, Bounce bounce = {});
    void release(unsigned key, Bounce bounce = {});
    void release_all();
    // What the host holds down (a bouncing contact may still be open).
    bool held(unsigned key) const { return key < kKeys && held_[key]; }
    // Whether the key's contact is closed now.
    bool closed(unsigned key) const { return key < kKeys && closed_[key]; }

    // The low four bits a read at `offset` returns.
    std::uint8_t columns(std::uint32_t offset) const;
    // The row lines A1..A4 and the column lines as the last read drove and found them.
    std::uint8_t last_rows() const { return last_rows_; }
    std::uint8_t last_columns() const { return last_columns_; }

    // Trace taps: the row lines A1..A4 and the column lines D3..D0 as the last read of the keypad
    // drove and found them (a row is driven low, a closed key pulls its column low).
    TraceProbe rows_tap, columns_tap;

private:
    void set_key(unsigned key, bool down, Bounce bounce);
    void set_contact(unsigned key, bool closed);
    void update_line();

    Scheduler &scheduler_;
    IoPorts &ports_;
    std::array<bool, kKeys> held_{};
    std::array<bool, kKeys> closed_{};
    // A bounce's flips: each event and the state it leaves the contact in.
    struct Flip {
        Scheduler::EventId id;
        bool closed;
    };
    std::array<std::vector<Flip>, kKeys> bounce_events_{};
    std::uint8_t last_rows_ = 0xF;
    std::uint8_t last_columns_ = 0xF;
};

}  // namespace kivo
