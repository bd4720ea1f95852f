#include "watchdog.h"

namespace kivo {

Watchdog::Watchdog(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock, InterruptController &intc)
    : Device("watchdog", kBase, 0xC, errors), scheduler_(scheduler), clock_(clock), intc_(intc)
{
    clock_.add_listener([this] {
        sync();
        reschedule();
    });
    reset();
}

void Watchdog::reset()
{
    scheduler_.cancel(event_);
    event_ = Scheduler::kNoEvent;
    wtcon_ = 0x8021;
    wtdat_ = 0x8000;
    wtcnt_ = 0x8000;
    synced_at_ = scheduler_.now();
    remainder_ = 0;
    reschedule();
}

std::uint32_t Watchdog::divider() const
{
    const std::uint32_t prescaler = (wtcon_ >> 8) & 0xFF;
    const std::uint32_t select = (wtcon_ >> 3) & 0x3;
    return (prescaler + 1) * (16U << select);
}

// Brings WTCNT up to the present.
void Watchdog::sync()
{
    const Time now = scheduler_.now();
    if (running()) {
        const Time period = cycles_to_time(divider(), clock_.mclk_hz());
        const Time elapsed = now - synced_at_ + remainder_;
        const std::uint64_t counts = elapsed / period;
        remainder_ = elapsed % period;
        wtcnt_ = counts >= wtcnt_ ? 0 : wtcnt_ - static_cast<std::uint32_t>(counts);
    }
    synced_at_ = now;
}

void Watchdog::reschedule()
{
    scheduler_.cancel(event_);
    event_ = Scheduler::kNoEvent;
    if (!running()) {
        return;
    }
    const Time period = cycles_to_time(divider(), clock_.mclk_hz());
    const std::uint64_t counts = wtcnt_ == 0 ? 1 : wtcnt_;
    event_ = scheduler_.after(counts * period - remainder_, [this] { expire(); });
}

void Watchdog::expire()
{
    event_ = Scheduler::kNoEvent;
    synced_at_ = scheduler_.now();
    remainder_ = 0;
    wtcnt_ = wtdat_;
    if ((wtcon_ & 0x4) != 0) {
        intc_.raise(kIrqSource);
    }
    if ((wtcon_ & 0x1) != 0) {
        guest_error(WTCNT, "the watchdog expired and reset the chip");
        if (on_reset_) {
            on_reset_();
        }
        return;
    }
    reschedule();
}

std::uint32_t Watchdog::read(std::uint32_t offset, unsigned size)
{
    if (!word_access(offset, size)) {
        return 0;
    }
    switch (offset) {
    case WTCON: return wtcon_;
    case WTDAT: return wtdat_;
    case WTCNT: sync(); return wtcnt_;
    default: return no_register_read(offset);
    }
}

void Watchdog::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    if (!word_access(offset, size)) {
        return;
    }
    sync();
    switch (offset) {
    case WTCON: wtcon_ = value & 0xFF3D; break;
    case WTDAT: wtdat_ = value & 0xFFFF; break;
    case WTCNT: wtcnt_ = value & 0xFFFF; remainder_ = 0; break;
    default: no_register_write(offset); return;
    }
    reschedule();
}

}  // namespace kivo
