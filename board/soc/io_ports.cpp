#include "board/soc/io_ports.h"

namespace kivo {

namespace {

using IO = IoPorts;
constexpr Register kRegisters[] = {
    {"PCONA", IO::PCONA, 0x3FF, 0x3FF},
    {"PDATA", IO::PDATA, 0, 0x3FF, Access::ReadWrite, kWord, true},
    {"PCONB", IO::PCONB, 0x7FF, 0x7FF},
    {"PDATB", IO::PDATB, 0, 0x7FF, Access::ReadWrite, kWord, true},
    {"PCONC", IO::PCONC, 0x0FFFFFFF, 0xFFFFFFFF},
    {"PDATC", IO::PDATC, 0, 0xFFFF, Access::ReadWrite, kWord, true},
    {"PUPC", IO::PUPC, 0, 0xFFFF},
    {"PCOND", IO::PCOND, 0, 0xFFFF},
    {"PDATD", IO::PDATD, 0, 0xFF, Access::ReadWrite, kWord, true},
    {"PUPD", IO::PUPD, 0, 0xFF},
    {"PCONE", IO::PCONE, 0, 0x3FFFF},
    {"PDATE", IO::PDATE, 0, 0x1FF, Access::ReadWrite, kWord, true},
    {"PUPE", IO::PUPE, 0, 0x1FF},
    {"PCONF", IO::PCONF, 0, 0x3FFFFF},
    {"PDATF", IO::PDATF, 0, 0x1FF, Access::ReadWrite, kWord, true},
    {"PUPF", IO::PUPF, 0, 0x1FF},
    {"PCONG", IO::PCONG, 0, 0xFFFF},
    {"PDATG", IO::PDATG, 0, 0xFF, Access::ReadWrite, kWord, true},
    {"PUPG", IO::PUPG, 0, 0xFF},
    {"SPUCR", IO::SPUCR, 0x4, 0x7},
    {"EXTINT", IO::EXTINT, 0, 0x77777777},
    {"EXTINTPND", IO::EXTINTPND, 0, 0xF, Access::WriteOneToClear},
};

// This table and kDat are indexed by Port, so their order must stay that of the enum, A to G.
constexpr std::uint32_t kCon[] = {IO::PCONA, IO::PCONB, IO::PCONC, IO::PCOND, IO::PCONE, IO::PCONF, IO::PCONG};
constexpr std::uint32_t kDat[] = {IO::PDATA, IO::PDATB, IO::PDATC, IO::PDATD, IO::PDATE, IO::PDATF, IO::PDATG};

}  // namespace

IoPorts::IoPorts(GuestErrors &errors, ClockPower &clock)
    : Device("I/O ports", kBase, 0x58, errors, kRegisters, clock.gate(ClockPower::kGpio))
{
    IoPorts::reset();
}

std::uint32_t IoPorts::con(Port port) const { return reg(kCon[port]); }
std::uint32_t IoPorts::dat(Port port) const { return reg(kDat[port]); }

unsigned IoPorts::pins(Port port)
{
    static constexpr std::array<unsigned, kPorts> count{10, 11, 16, 8, 9, 9, 8};
    return count[port];
}

// external_ keeps its levels, so what the board drives onto the pins outlasts a reset. The lines
// are recomputed after the registers and follow their reset values.
void IoPorts::reset()
{
    reset_registers();
    update_levels();
    outputs_changed();
}

void IoPorts::save(StateWriter &w) const
{
    Device::save(w);
    for (const auto &port : external_) {
        for (const std::optional<bool> &level : port) {
            // 0 is undriven, 1 low, 2 high; restore reads the same codes in the same port and pin
            // order.
            w.u8(!level ? 0 : *level ? 2 : 1);
        }
    }
}

void IoPorts::restore(StateReader &r)
{
    Device::restore(r);
    for (auto &port : external_) {
        for (std::optional<bool> &level : port) {
            const std::uint8_t v = r.u8();
            if (v > 2) {
                r.fail("a pin driven to " + std::to_string(v));
            }
            level = v == 0 ? std::nullopt : std::optional<bool>(v == 2);
        }
    }
}

IoPorts::PinMode IoPorts::mode(Port port, unsigned pin) const
{
    const std::uint32_t con = this->con(port);
    switch (port) {
    case A:
    case B: return ((con >> pin) & 1U) != 0 ? PinMode::Function : PinMode::Output;
    case F:
        if (pin >= 5) {
            // Pins 5 to 8 have three bits each from bit 10 up, above the two-bit fields of pins 0
            // to 4: pin 6 is at bits 13 to 15.
            const std::uint32_t f = (con >> (10 + 3 * (pin - 5))) & 7U;
            return f == 0 ? PinMode::Input : f == 1 ? PinMode::Output : PinMode::Function;
        }
        [[fallthrough]];
    default: {
        const std::uint32_t f = (con >> (2 * pin)) & 3U;
        return f == 0 ? PinMode::Input : f == 1 ? PinMode::Output : PinMode::Function;
    }
    }
}

bool IoPorts::level(Port port, unsigned pin) const
{
    if (mode(port, pin) == PinMode::Output) {
        return ((dat(port) >> pin) & 1U) != 0;
    }
    return external_[port][pin].value_or(true);
}

std::optional<bool> IoPorts::output(Port port, unsigned pin) const
{
    if (mode(port, pin) != PinMode::Output) {
        return std::nullopt;
    }
    return ((dat(port) >> pin) & 1U) != 0;
}

std::uint32_t IoPorts::read_data(Port port) const
{
    std::uint32_t value = 0;
    for (unsigned pin = 0; pin < pins(port); ++pin) {
        value |= static_cast<std::uint32_t>(level(port, pin)) << pin;
    }
    return value;
}

void IoPorts::drive(Port port, unsigned pin, std::optional<bool> new_level)
{
    // Comparing levels rather than driven values makes releasing a low pin a rising edge, as an
    // undriven pin reads 1.
    const bool before = level(port, pin);
    external_[port][pin] = new_level;
    const bool after = level(port, pin);
    if (port == G && before != after && eint_enabled(pin)) {
        edge(pin, before, after);
    }
    update_levels();
}

void IoPorts::request(unsigned line)
{
    if (line < 4) {
        irqs_[line].raise();
    } else {
        set_reg(EXTINTPND, reg(EXTINTPND) | 1U << (line - 4));
    }
}

void IoPorts::edge(unsigned line, bool old_level, bool new_level)
{
    const unsigned m = eint_mode(line);
    const bool falling = old_level && !new_level;
    const bool rising = !old_level && new_level;
    // Modes 0 and 1 are level modes and give no edge here; update_levels handles them.
    if ((m == 2 || m == 3) ? falling : (m == 4 || m == 5) ? rising : (m >= 6) ? (falling || rising) : false) {
        request(line);
    }
}

// Level-triggered lines request for as long as their level holds; the shared line of EINT4..7 is
// requested while any of its pending bits is set.
void IoPorts::update_levels()
{
    for (unsigned line = 0; line < 8; ++line) {
        const unsigned m = eint_mode(line);
        const bool active = eint_enabled(line) && m <= 1 && level(G, line) == (m == 1);
        if (line < 4) {
            irqs_[line].set_level(active);
        } else if (active) {
            set_reg(EXTINTPND, reg(EXTINTPND) | 1U << (line - 4));
        }
    }
    irqs_[kEint4567Irq].set_level(reg(EXTINTPND) != 0);
}

void IoPorts::outputs_changed()
{
    for (const auto &listener : listeners_) {
        listener();
    }
}

std::uint32_t IoPorts::read_live(std::uint32_t offset)
{
    for (unsigned p = 0; p < kPorts; ++p) {
        if (kDat[p] == offset) {
            return read_data(static_cast<Port>(p));
        }
    }
    return 0;
}

void IoPorts::written(std::uint32_t /*offset*/, std::uint32_t /*previous*/)
{
    // Runs for a write to any register, so clearing EXTINTPND also drops the shared line. Edges
    // are looked for in drive alone; a write that changes a pin's mode makes none.
    update_levels();
    outputs_changed();
}

}  // namespace kivo
