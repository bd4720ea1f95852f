#include "io_ports.h"

namespace kivo {

namespace {
constexpr unsigned kEint0Source = 25;  // EINT0..EINT3 are sources 25..22
constexpr unsigned kEint4567Source = 21;
}  // namespace

IoPorts::IoPorts(GuestErrors &errors, ClockPower &clock, InterruptController &intc)
    : Device("I/O ports", kBase, 0x58, errors), clock_(clock), intc_(intc)
{
    reset();
}

unsigned IoPorts::pins(Port port)
{
    static constexpr std::array<unsigned, kPorts> count{10, 11, 16, 8, 9, 9, 8};
    return count[port];
}

void IoPorts::reset()
{
    ports_ = {};
    ports_[A].con = 0x3FF;
    ports_[B].con = 0x7FF;
    ports_[C].con = 0x0FFFFFFF;
    spucr_ = 0x4;
    extint_ = 0;
    extintpnd_ = 0;
    update_levels();
    outputs_changed();
}

IoPorts::PinMode IoPorts::mode(Port port, unsigned pin) const
{
    const std::uint32_t con = ports_[port].con;
    switch (port) {
    case A:
    case B: return ((con >> pin) & 1U) != 0 ? PinMode::Function : PinMode::Output;
    case F:
        if (pin >= 5) {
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
        return ((ports_[port].dat >> pin) & 1U) != 0;
    }
    return external_[port][pin].value_or(true);
}

std::optional<bool> IoPorts::output(Port port, unsigned pin) const
{
    if (mode(port, pin) != PinMode::Output) {
        return std::nullopt;
    }
    return ((ports_[port].dat >> pin) & 1U) != 0;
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
        intc_.raise(kEint0Source - line);
    } else {
        extintpnd_ |= 1U << (line - 4);
    }
}

void IoPorts::edge(unsigned line, bool old_level, bool new_level)
{
    const unsigned m = eint_mode(line);
    const bool falling = old_level && !new_level;
    const bool rising = !old_level && new_level;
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
            intc_.set_level(kEint0Source - line, active);
        } else if (active) {
            extintpnd_ |= 1U << (line - 4);
        }
    }
    intc_.set_level(kEint4567Source, extintpnd_ != 0);
}

void IoPorts::outputs_changed()
{
    for (const auto &listener : listeners_) {
        listener();
    }
}

std::uint32_t IoPorts::read(std::uint32_t offset, unsigned size)
{
    if (offset > EXTINTPND) {
        return no_register_read(offset);
    }
    if (!word_access(offset, size)) {
        return 0;
    }
    if (!clock_.enabled(ClockPower::kGpio)) {
        guest_error(offset, "read while the GPIO clock is off");
        return 0;
    }
    switch (offset) {
    case PCONA: return ports_[A].con;
    case PDATA: return read_data(A);
    case PCONB: return ports_[B].con;
    case PDATB: return read_data(B);
    case PCONC: return ports_[C].con;
    case PDATC: return read_data(C);
    case PUPC: return ports_[C].pup;
    case PCOND: return ports_[D].con;
    case PDATD: return read_data(D);
    case PUPD: return ports_[D].pup;
    case PCONE: return ports_[E].con;
    case PDATE: return read_data(E);
    case PUPE: return ports_[E].pup;
    case PCONF: return ports_[F].con;
    case PDATF: return read_data(F);
    case PUPF: return ports_[F].pup;
    case PCONG: return ports_[G].con;
    case PDATG: return read_data(G);
    case PUPG: return ports_[G].pup;
    case SPUCR: return spucr_;
    case EXTINT: return extint_;
    case EXTINTPND: return extintpnd_;
    default: return no_register_read(offset);
    }
}

void IoPorts::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    if (offset > EXTINTPND) {
        no_register_write(offset);
        return;
    }
    if (!word_access(offset, size)) {
        return;
    }
    if (!clock_.enabled(ClockPower::kGpio)) {
        guest_error(offset, "write while the GPIO clock is off");
        return;
    }
    auto mask = [](Port p) { return (1U << pins(p)) - 1; };
    switch (offset) {
    case PCONA: ports_[A].con = value & 0x3FF; break;
    case PDATA: ports_[A].dat = value & mask(A); break;
    case PCONB: ports_[B].con = value & 0x7FF; break;
    case PDATB: ports_[B].dat = value & mask(B); break;
    case PCONC: ports_[C].con = value; break;
    case PDATC: ports_[C].dat = value & mask(C); break;
    case PUPC: ports_[C].pup = value & mask(C); break;
    case PCOND: ports_[D].con = value & 0xFFFF; break;
    case PDATD: ports_[D].dat = value & mask(D); break;
    case PUPD: ports_[D].pup = value & mask(D); break;
    case PCONE: ports_[E].con = value & 0x3FFFF; break;
    case PDATE: ports_[E].dat = value & mask(E); break;
    case PUPE: ports_[E].pup = value & mask(E); break;
    case PCONF: ports_[F].con = value & 0x3FFFFF; break;
    case PDATF: ports_[F].dat = value & mask(F); break;
    case PUPF: ports_[F].pup = value & mask(F); break;
    case PCONG: ports_[G].con = value & 0xFFFF; break;
    case PDATG: ports_[G].dat = value & mask(G); break;
    case PUPG: ports_[G].pup = value & mask(G); break;
    case SPUCR: spucr_ = value & 0x7; break;
    case EXTINT: extint_ = value & 0x77777777; break;
    case EXTINTPND: extintpnd_ &= ~(value & 0xF); break;
    default: no_register_write(offset); return;
    }
    update_levels();
    outputs_changed();
}

}  // namespace kivo
