/*
 * Turns the watchdog's registers into a reload value and step period for a DownCounter, which
 * calls expire when it runs out. configure derives both again after a reset, a register write or a
 * clock change, while the live count stays in the counter and is read back through read_live.
 */
#include "board/soc/watchdog.h"

namespace kivo {

namespace {

constexpr Register kRegisters[] = {
    {"WTCON", Watchdog::WTCON, 0x8021, 0xFF3D},
    {"WTDAT", Watchdog::WTDAT, 0x8000, 0xFFFF},
    {"WTCNT", Watchdog::WTCNT, 0x8000, 0xFFFF, Access::ReadWrite, kWord, true},
};

}  // namespace

Watchdog::Watchdog(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock)
    : Device("watchdog", kBase, 0xC, errors, kRegisters), clock_(clock), counter_(scheduler, [this] { expire(); })
{
    clock_.add_listener([this] { configure(); });
    Watchdog::reset();
}

void Watchdog::reset()
{
    // The registers come first, since the counter is loaded from WTCNT and configured from the
    // others. The reset handler is kept.
    reset_registers();
    reset_requested_ = false;
    counter_.reset();
    counter_.set_at_zero(DownCounter::AtZero::ReloadAtOnce);
    counter_.load(reg(WTCNT));
    configure();
}

void Watchdog::save(StateWriter &w) const
{
    Device::save(w);
    counter_.save(w);
    w.flag(reset_requested_);
}

void Watchdog::restore(StateReader &r)
{
    Device::restore(r);
    counter_.restore(r);
    reset_requested_ = r.flag();
}

// The reset value 0x8021 has prescaler 128 and select 0, giving 129 * 16 = 2064 MCLK cycles a
// step.
std::uint32_t Watchdog::divider() const
{
    const std::uint32_t wtcon = reg(WTCON);
    const std::uint32_t prescaler = (wtcon >> kWtconPrescalerShift) & 0xFF;
    const std::uint32_t select = (wtcon >> kWtconClockSelectShift) & 0x3;
    return (prescaler + 1) * (16U << select);
}

void Watchdog::configure()
{
    counter_.set_reload(reg(WTDAT));
    // A period of 0 stops the counter.
    counter_.set_period(running() ? cycles_to_time(divider(), clock_.mclk_hz()) : 0);
}

void Watchdog::expire()
{
    const std::uint32_t wtcon = reg(WTCON);
    if ((wtcon & kWtconIrq) != 0) {
        irq_.raise();
    }
    if ((wtcon & kWtconReset) != 0) {
        // Set before the handler runs, because a handler that resets this device clears it again.
        reset_requested_ = true;
        if (on_reset_) {
            on_reset_();
        } else {
            guest_error(WTCNT, "the watchdog expired and requested a reset of the chip, which nothing acts on");
            // Stopping here keeps the error from being reported again at every expiry.
            counter_.set_period(0);
        }
    }
}

std::uint32_t Watchdog::read_live(std::uint32_t /*offset*/)
{
    return counter_.count();
}

std::optional<Time> Watchdog::steady_until(std::uint32_t offset)
{
    if (offset != WTCNT) {
        return std::nullopt;
    }
    return counter_.next_step();
}

void Watchdog::written(std::uint32_t offset, std::uint32_t /*previous*/)
{
    // Only a write to WTCNT changes the count; a new WTDAT waits for the next reload.
    if (offset == WTCNT) {
        counter_.load(reg(WTCNT));
    }
    configure();
}

}  // namespace kivo
