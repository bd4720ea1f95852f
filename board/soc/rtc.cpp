#include "rtc.h"

namespace kivo {

namespace {

constexpr std::uint32_t kRtcconEnable = 0x1;
constexpr std::uint32_t kRtcconTestModes = 0x6;
constexpr std::uint32_t kRtcconClockReset = 0x8;
constexpr std::uint32_t kTicntEnable = 0x80;
constexpr std::uint32_t kAlarmGlobal = 0x40;

// One step of a BCD digit pair: the low digit counts 0..9 and then carries into the high one.
constexpr std::uint8_t bcd_increment(std::uint8_t v)
{
    return (v & 0xF) >= 9 ? static_cast<std::uint8_t>((v & 0xF0) + 0x10) : static_cast<std::uint8_t>(v + 1);
}

constexpr unsigned bcd_value(std::uint8_t v) { return 10U * (v >> 4) + (v & 0xFU); }

// Counts a field from `first` to `last`; true when it wrapped and carries into the next field.
bool count(std::uint8_t &v, std::uint8_t first, std::uint8_t last)
{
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
    default: return 0x31;
    }
}

// Width of each register, by offset from the block's base.
std::uint32_t width(std::uint32_t offset)
{
    switch (offset) {
    case Rtc::RTCCON: return 0x0F;
    case Rtc::RTCALM: return 0x7F;
    case Rtc::RTCRST: return 0x0F;
    case Rtc::ALMSEC:
    case Rtc::ALMMIN:
    case Rtc::BCDSEC:
    case Rtc::BCDMIN: return 0x7F;
    case Rtc::ALMHOUR:
    case Rtc::ALMDAY:
    case Rtc::BCDHOUR:
    case Rtc::BCD_DAY_OF_MONTH: return 0x3F;
    case Rtc::BCD_WEEKDAY: return 0x07;
    case Rtc::ALMMON:
    case Rtc::BCDMON: return 0x1F;
    case Rtc::ALMYEAR:
    case Rtc::BCDYEAR:
    case Rtc::TICNT: return 0xFF;
    default: return 0;
    }
}

}  // namespace

Rtc::Rtc(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock, InterruptController &intc)
    : Device("RTC", kBase, kSize, errors), scheduler_(scheduler), clock_(clock), intc_(intc)
{
    reset();
}

void Rtc::reset()
{
    rtccon_ = ticnt_ = rtcalm_ = rtcrst_ = 0;
    alarm_ = Calendar{0, 0, 0, 0x01, 0, 0x01, 0};
    // The calendar is battery-backed and undefined at power-on; the board starts it here.
    cal_ = Calendar{0, 0, 0, 0x01, 0x1, 0x01, 0x00};
    calendar_reads_ = 0;
    start_dividers();
}

Rtc::Calendar Rtc::next(const Calendar &cal)
{
    Calendar c = cal;
    if (count(c.sec, 0x00, 0x59) && count(c.min, 0x00, 0x59) && count(c.hour, 0x00, 0x23)) {
        count(c.wday, 0x1, 0x7);
        if (count(c.mday, 0x01, last_day(c.mon, c.year)) && count(c.mon, 0x01, 0x12)) {
            count(c.year, 0x00, 0x99);
        }
    }
    c.sec &= 0x7F;
    c.min &= 0x7F;
    c.hour &= 0x3F;
    c.mday &= 0x3F;
    c.wday &= 0x07;
    c.mon &= 0x1F;
    return c;
}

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
    if ((rtccon_ & kRtcconClockReset) != 0) {
        return;
    }
    const Time now = scheduler_.now();
    next_second_ = origin_ + ((now - origin_) / kSecond + 1) * kSecond;
    second_event_ = scheduler_.at(next_second_, [this] { second(); });
}

void Rtc::second()
{
    second_event_ = Scheduler::kNoEvent;
    cal_ = next(cal_);
    check_alarm();
    schedule_second();
}

void Rtc::check_alarm()
{
    const std::uint32_t fields = rtcalm_ & 0x3F;
    if ((rtcalm_ & kAlarmGlobal) == 0 || fields == 0) {
        return;
    }
    const std::uint8_t now[] = {cal_.sec, cal_.min, cal_.hour, cal_.mday, cal_.mon, cal_.year};
    const std::uint8_t at[] = {alarm_.sec, alarm_.min, alarm_.hour, alarm_.mday, alarm_.mon, alarm_.year};
    for (unsigned i = 0; i < 6; ++i) {
        if (((fields >> i) & 1U) != 0 && now[i] != at[i]) {
            return;
        }
    }
    intc_.raise(kAlarmSource);
}

// The tick timer counts edges of the 128 Hz clock from the TICNT write on.
void Rtc::schedule_tick()
{
    scheduler_.cancel(tick_event_);
    tick_event_ = Scheduler::kNoEvent;
    if ((ticnt_ & kTicntEnable) == 0 || (rtccon_ & kRtcconClockReset) != 0) {
        return;
    }
    const Time now = scheduler_.now();
    const std::uint64_t edges = (ticnt_ & 0x7F) + 1;
    const std::uint64_t next_edge = (now - origin_) / kTickClock + 1;
    tick_event_ = scheduler_.at(origin_ + (next_edge + edges - 1) * kTickClock, [this] { tick(); });
}

void Rtc::tick()
{
    const std::uint64_t edges = (ticnt_ & 0x7F) + 1;
    intc_.raise(kTickSource);
    tick_event_ = scheduler_.after(edges * kTickClock, [this] { tick(); });
}

std::uint8_t *Rtc::field(std::uint32_t offset)
{
    switch (offset) {
    case ALMSEC: return &alarm_.sec;
    case ALMMIN: return &alarm_.min;
    case ALMHOUR: return &alarm_.hour;
    case ALMDAY: return &alarm_.mday;
    case ALMMON: return &alarm_.mon;
    case ALMYEAR: return &alarm_.year;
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

// A register answers a word access or a byte access at its own address.
bool Rtc::access_ok(std::uint32_t offset, unsigned size, const char *what)
{
    if (width(offset & ~3U) == 0) {
        guest_error(offset, std::string(what) + " where the RTC has no register");
        return false;
    }
    if ((offset & 3U) != 0 || (size != 1 && size != 4)) {
        guest_error(offset, std::to_string(size) + "-byte " + what + " of an RTC register at offset " +
                                std::to_string(offset) + ": it takes words or bytes at its address");
        return false;
    }
    if (!clock_.enabled(ClockPower::kRtc)) {
        guest_error(offset, std::string(what) + " while the RTC clock is off");
        return false;
    }
    if (calendar_register(offset) && (rtccon_ & kRtcconEnable) == 0) {
        guest_error(offset, std::string(what) + " of a calendar register while RTCCON bit 0 is clear");
        return false;
    }
    return true;
}

std::uint32_t Rtc::read(std::uint32_t offset, unsigned size)
{
    if (!access_ok(offset, size, "read")) {
        return 0;
    }
    if (calendar_register(offset)) {
        ++calendar_reads_;
    }
    switch (offset) {
    case RTCCON: return rtccon_;
    case RTCALM: return rtcalm_;
    case RTCRST: return rtcrst_;
    case TICNT: return ticnt_;
    default: return *field(offset);
    }
}

void Rtc::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    if (!access_ok(offset, size, "write")) {
        return;
    }
    value &= width(offset);
    switch (offset) {
    case RTCCON: {
        if ((value & kRtcconTestModes) != 0) {
            guest_error(offset, "RTCCON selects a test mode of the RTC, which the board does not model");
        }
        const bool was_reset = (rtccon_ & kRtcconClockReset) != 0;
        rtccon_ = value;
        if (was_reset != ((value & kRtcconClockReset) != 0)) {
            start_dividers();
        }
        break;
    }
    case RTCALM: rtcalm_ = value; break;
    case RTCRST: rtcrst_ = value; break;
    case TICNT:
        ticnt_ = value;
        schedule_tick();
        break;
    default: *field(offset) = static_cast<std::uint8_t>(value); break;
    }
}

}  // namespace kivo
