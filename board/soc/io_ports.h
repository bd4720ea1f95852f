#pragma once
// S3C44B0X I/O ports A to G, data-bus pull-ups and external interrupts. MMIO 0x01D20000..0x01D20057.
// Pins: port A 10, B 11, C 16, D 8, E 9, F 9, G 8. A pin set as output drives its data latch; any
// other pin reads the level outside (what the board drives, else 1 through the pull-up or the
// board's resistors). PG0..PG7 in their external-interrupt function are EINT0..EINT7, triggered as
// EXTINT says (low or high level, falling, rising or both edges): EINT0..3 each have an interrupt
// output, EINT4..7 set their EXTINTPND bit (cleared by writing 1), and the shared output EINT4567
// is held while any EXTINTPND bit is set. Gated by the GPIO enable of CLKCON. Words only.
// Not modelled: the pull-up registers and SPUCR only keep what is written (every undriven pin
// reads 1), the digital filter of the external interrupts, the pins' other functions (each device
// that uses a pin checks its mode).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "board/soc/clock_power.h"
#include "board/soc/device.h"

namespace kivo {

class IoPorts final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D20000;
    enum Offset : std::uint32_t {
        PCONA = 0x00, PDATA = 0x04, PCONB = 0x08, PDATB = 0x0C,
        PCONC = 0x10, PDATC = 0x14, PUPC = 0x18,
        PCOND = 0x1C, PDATD = 0x20, PUPD = 0x24,
        PCONE = 0x28, PDATE = 0x2C, PUPE = 0x30,
        PCONF = 0x34, PDATF = 0x38, PUPF = 0x3C,
        PCONG = 0x40, PDATG = 0x44, PUPG = 0x48,
        SPUCR = 0x4C, EXTINT = 0x50, EXTINTPND = 0x54,
    };
    enum Port : unsigned { A, B, C, D, E, F, G, kPorts };
    enum class PinMode { Input, Output, Function };

    // Interrupt outputs: EINT0..EINT3, then the shared EINT4567.
    enum Irq : unsigned { kEint0Irq, kEint1Irq, kEint2Irq, kEint3Irq, kEint4567Irq, kIrqs };

    IoPorts(GuestErrors &errors, ClockPower &clock);

    bool stable_read(std::uint32_t) const override { return true; }
    void reset() override;
    // The registers and what the board drives onto each pin.
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;

    IrqLine &irq(Irq output) { return irqs_[output]; }

    // What the board drives onto a pin from outside; nullopt leaves it to the pull-up.
    void drive(Port port, unsigned pin, std::optional<bool> level);
    PinMode mode(Port port, unsigned pin) const;
    // The level on a pin as the chip sees it.
    bool level(Port port, unsigned pin) const;
    // The level a pin drives as an output, or nullopt when it is not an output.
    std::optional<bool> output(Port port, unsigned pin) const;

    // Called after any write that may change what the pins drive.
    void add_output_listener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

private:
    static unsigned pins(Port port);
    std::uint32_t con(Port port) const;
    std::uint32_t dat(Port port) const;
    std::uint32_t read_live(std::uint32_t offset) override;
    void written(std::uint32_t offset, std::uint32_t previous) override;
    std::uint32_t read_data(Port port) const;
    unsigned eint_mode(unsigned line) const { return (reg(EXTINT) >> (4 * line)) & 0x7; }
    bool eint_enabled(unsigned line) const { return ((con(G) >> (2 * line)) & 3U) == 3U; }
    void edge(unsigned line, bool old_level, bool new_level);
    void update_levels();
    void request(unsigned line);
    void outputs_changed();

    std::array<IrqLine, kIrqs> irqs_{};
    std::array<std::array<std::optional<bool>, 16>, kPorts> external_{};
    std::vector<std::function<void()>> listeners_;
};

}  // namespace kivo
