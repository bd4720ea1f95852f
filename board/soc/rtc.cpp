/*
 * The clock runs on two scheduler events, one for the next second and one for the next tick, both
 * placed on a grid that starts at origin_. second() advances the calendar, checks the alarm
 * against the new time and schedules its successor, while tick() raises its interrupt and re-arms
 * itself. Register writes step in through written(): RTCCON can restart the grid, TICNT re-arms
 * the tick, and a calendar write goes into cal_, from which calendar reads are served.
 */
#include "board/soc/rtc.h"

namespace kivo {

namespace {

// One step of a BCD digit pair: the low digit counts 0..9 and then carries into the high one.
constexpr std::uint8_t bcd_increment(std::uint8_t v)
{
    // 0x19 becomes 0x20. A low digit of A..F, which is not BCD, carries as well.
    return (v & 0xF) >= 9 ? static_cast<std::uint8_t>((v & 0xF0) + 0x10) : static_cast<std::uint8_t>(v + 1);
}

// 0x24 gives 24, so the leap year test works on a plain number.
constexpr unsigned bcd_value(std::uint8_t v) { return 10U * (v >> 4) + (v & 0xFU); }

// Counts a field from `first` to `last`; true when it wrapped and carries into the next field.
bool count(std::uint8_t &v, std::uint8_t first, std::uint8_t last)
{
    // BCD bytes sort like the numbers they stand for, so the raw comparison is enough, and it also
    // catches values past the end, such as 0x7A seconds.
    if (v >= last) {
        v = first;
        return true;
    }
    v = bcd_increment(v);
    return false;
}

// Last day of the month in BCD, for the BCD month and two-digit year.
std::uint8_t last_day(std::uint8_t mon, std::uint8_t year)
{
    switch (mon) {
    case 0x02: return bcd_value(year) % 4 == 0 ? 0x29 : 0x28;
    case 0x04:
    case 0x06:
    case 0x09:
    case 0x11: return 0x30;
    // Months that are not valid BCD months, such as 0x00 or 0x13, also get 31 days.
    default: return 0x31;
    }
}

// Every register is a byte on the bus: a word access or a byte access at its address.
constexpr Register kRegisters[] = {
    {"RTCCON", Rtc::RTCCON, 0, 0x0F, Access::ReadWrite, kByte | kWord},
    {"RTCALM", Rtc::RTCALM, 0, 0x7F, Access::ReadWrite, kByte | kWord},
    {"ALMSEC", Rtc::ALMSEC, 0, 0x7F, Access::ReadWrite, kByte | kWord},
    {"ALMMIN", Rtc::ALMMIN, 0, 0x7F, Access::ReadWrite, kByte | kWord},
    {"ALMHOUR", Rtc::ALMHOUR, 0, 0x3F, Access::ReadWrite, kByte | kWord},
    {"ALMDAY", Rtc::ALMDAY, 0x01, 0x3F, Access::ReadWrite, kByte | kWord},
    {"ALMMON", Rtc::ALMMON, 0x01, 0x1F, Access::ReadWrite, kByte | kWord},
    {"ALMYEAR", Rtc::ALMYEAR, 0, 0xFF, Access::ReadWrite, kByte | kWord},
    {"RTCRST", Rtc::RTCRST, 0, 0x0F, Access::ReadWrite, kByte | kWord},
    {"BCDSEC", Rtc::BCDSEC, 0, 0x7F, Access::ReadWrite, kByte | kWord, true},
    {"BCDMIN", Rtc::BCDMIN, 0, 0x7F, Access::ReadWrite, kByte | kWord, true},
    {"BCDHOUR", Rtc::BCDHOUR, 0, 0x3F, Access::ReadWrite, kByte | kWord, true},
    {"BCDDAY", Rtc::BCD_DAY_OF_MONTH, 0, 0x3F, Access::ReadWrite, kByte | kWord, true},
    {"BCDDATE", Rtc::BCD_WEEKDAY, 0, 0x07, Access::ReadWrite, kByte | kWord, true},
    {"BCDMON", Rtc::BCDMON, 0, 0x1F, Access::ReadWrite, kByte | kWord, true},
    {"BCDYEAR", Rtc::BCDYEAR, 0, 0xFF, Access::ReadWrite, kByte | kWord, true},
    {"TICNT", Rtc::TICNT, 0, 0xFF, Access::ReadWrite, kByte | kWord},
};

}  // namespace

// The clock is used for the register gate alone and no listener is added, since the dividers do
// not depend on it.
Rtc::Rtc(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock)
    : Device("RTC", kBase, kSize, errors, kRegisters, clock.gate(ClockPower::kRtc)), scheduler_(scheduler)
{
    check_refusals();
    Rtc::reset();
}

void Rtc::reset()
{
    // The registers go first because start_dividers() reads RTCCON and TICNT to decide which
    // events to schedule.
    reset_registers();
    // The calendar is battery-backed and undefined at power-on; the board starts it here.
    cal_ = Calendar{0, 0, 0, 0x01, 0x1, 0x01, 0x00};
    calendar_reads_ = 0;
    start_dividers();
}

void Rtc::save(StateWriter &w) const
{
    Device::save(w);
    for (const std::uint8_t f : {cal_.sec, cal_.min, cal_.hour, cal_.mday, cal_.wday, cal_.mon, cal_.year}) {
        w.u8(f);
    }
    w.u64(origin_);
    w.u64(next_second_);
    scheduler_.save_event(w, second_event_);
    scheduler_.save_event(w, tick_event_);
    w.u64(calendar_reads_);
}

// Fields come back in the order save() wrote them. A callback cannot be stored as bytes, so each
// event gets its function again here.
void Rtc::restore(StateReader &r)
{
    Device::restore(r);
    for (std::uint8_t *f : {&cal_.sec, &cal_.min, &cal_.hour, &cal_.mday, &cal_.wday, &cal_.mon, &cal_.year}) {
        *f = r.u8();
    }
    origin_ = r.u64();
    next_second_ = r.u64();
    second_event_ = scheduler_.restore_event(r, [this] { second(); });
    tick_event_ = scheduler_.restore_event(r, [this] { tick(); });
    calendar_reads_ = r.u64();
}

Rtc::Calendar Rtc::next(const Calendar &cal)
{
    Calendar c = cal;
    // Each && passes the carry on: a field counts only when the one before it wrapped. From
    // 23:59:59 all three wrap and the day moves on.
    if (count(c.sec, 0x00, 0x59) && count(c.min, 0x00, 0x59) && count(c.hour, 0x00, 0x23)) {
        // The weekday steps at midnight outside the month chain, so its own wrap carries nowhere.
        count(c.wday, 0x1, 0x7);
        // last_day() sees the month and year from before the carry: 0x28 in month 0x02 of year
        // 0x23 wraps to day 0x01 of month 0x03.
        if (count(c.mday, 0x01, last_day(c.mon, c.year)) && count(c.mon, 0x01, 0x12)) {
            count(c.year, 0x00, 0x99);
        }
    }
    // The masks match the widths in kRegisters; the year fills its byte and needs none.
    c.sec &= 0x7F;
    c.min &= 0x7F;
    c.hour &= 0x3F;
    c.mday &= 0x3F;
    c.wday &= 0x07;
    c.mon &= 0x1F;
    return c;
}

// Both clocks take their phase from origin_, so they are rescheduled together whenever it moves.
void Rtc::start_dividers()
{
    origin_ = scheduler_.now();
    schedule_second();
    schedule_tick();
}

void Rtc::schedule_second()
{
    scheduler_.cancel(second_event_);
    second_event_ = Scheduler::kNoEvent;
    // While the dividers are held no second is pending, and next_second_ keeps its last value.
    if ((reg(RTCCON) & kRtcconClockReset) != 0) {
        return;
    }
    const Time now = scheduler_.now();
    // The next edge strictly after now: 3.5 seconds past the origin gives (3 + 1) seconds. Called
    // on an edge, it gives the following one, so the seconds never drift from the origin.
    next_second_ = origin_ + ((now - origin_) / kSecond + 1) * kSecond;
    second_event_ = scheduler_.at(next_second_, [this] { second(); });
}

void Rtc::second()
{
    // This event has just fired, so its id is dropped before schedule_second() would cancel it.
    second_event_ = Scheduler::kNoEvent;
    cal_ = next(cal_);
    check_alarm();
    schedule_second();
}

// Called from second() alone, so an alarm set to the current time does not fire at once. It fires
// at each second that matches: with just the minute enabled, 60 times in that minute.
void Rtc::check_alarm()
{
    const std::uint32_t rtcalm = reg(RTCALM);
    const std::uint32_t fields = rtcalm & kRtcalmFields;
    if ((rtcalm & kRtcalmGlobal) == 0 || fields == 0) {
        return;
    }
    // Both arrays follow the order of RTCALM bits 0..5, so index i serves as the bit number too.
    // The weekday takes no part.
    const std::uint8_t now[] = {cal_.sec, cal_.min, cal_.hour, cal_.mday, cal_.mon, cal_.year};
    constexpr std::uint32_t at[] = {ALMSEC, ALMMIN, ALMHOUR, ALMDAY, ALMMON, ALMYEAR};
    for (unsigned i = 0; i < 6; ++i) {
        if (((fields >> i) & 1U) != 0 && now[i] != reg(at[i])) {
            return;
        }
    }
    irqs_[kAlarmIrq].raise();
}

// The tick timer counts edges of the 128 Hz clock from the TICNT write on.
void Rtc::schedule_tick()
{
    scheduler_.cancel(tick_event_);
    tick_event_ = Scheduler::kNoEvent;
    if ((reg(TICNT) & kTicntEnable) == 0 || (reg(RTCCON) & kRtcconClockReset) != 0) {
        return;
    }
    const Time now = scheduler_.now();
    const std::uint64_t edges = (reg(TICNT) & kTicntCount) + 1;
    const std::uint64_t next_edge = (now - origin_) / kTickClock + 1;
    // The write falls between two edges, so the first wait is usually short of a full period. With
    // n = 3, written 2.5 clocks after the origin, next_edge is 3 and the tick comes at edge 6,
    // after 3.5 clocks.
    tick_event_ = scheduler_.at(origin_ + (next_edge + edges - 1) * kTickClock, [this] { tick(); });
}

void Rtc::tick()
{
    const std::uint64_t edges = (reg(TICNT) & kTicntCount) + 1;
    irqs_[kTickIrq].raise();
    // This runs on an edge, so whole clocks from now stay on the grid of origin_.
    tick_event_ = scheduler_.after(edges * kTickClock, [this] { tick(); });
}

// Null for anything but a calendar register. read_live() and peek_live() use the result unchecked,
// so the live registers in the table and the cases here must stay the same set.
std::uint8_t *Rtc::field(std::uint32_t offset)
{
    switch (offset) {
    case BCDSEC: return &cal_.sec;
    case BCDMIN: return &cal_.min;
    case BCDHOUR: return &cal_.hour;
    case BCD_DAY_OF_MONTH: return &cal_.mday;
    case BCD_WEEKDAY: return &cal_.wday;
    case BCDMON: return &cal_.mon;
    case BCDYEAR: return &cal_.year;
    default: return nullptr;
    }
}

const char *Rtc::refused(std::uint32_t offset) const
{
    // A null result lets the access through; a text is the reason for refusing it.
    return calendar_register(offset) && (reg(RTCCON) & kRtcconEnable) == 0 ? "RTCCON bit 0 is clear" : nullptr;
}

std::uint32_t Rtc::read_live(std::uint32_t offset)
{
    // Counted here and not in peek_live(), so peeks leave the number alone.
    ++calendar_reads_;
    return *field(offset);
}

void Rtc::written(std::uint32_t offset, std::uint32_t previous)
{
    const std::uint32_t value = reg(offset);
    switch (offset) {
    case RTCCON:
        if ((value & kRtcconTestModes) != 0) {
            unimplemented(offset, "RTCCON selects a test mode of the RTC");
        }
        // Only a change of bit 3 restarts the dividers. Setting it cancels both events, clearing
        // it starts the grid at this moment, and other RTCCON writes leave the phase undisturbed.
        if (((previous ^ value) & kRtcconClockReset) != 0) {
            start_dividers();
        }
        break;
    case TICNT: schedule_tick(); break;
    default:
        // Setting the calendar does not touch the dividers, so the next second still comes at its
        // old edge.
        if (calendar_register(offset)) {
            *field(offset) = static_cast<std::uint8_t>(value);
        }
        break;
    }
}

}  // namespace kivo
