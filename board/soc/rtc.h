#pragma once
// S3C44B0X real-time clock. MMIO 0x01D70040..0x01D7008F; every register is a byte register on the
// 32-bit bus, taken as a word or as a byte at its own address. Clock: its own 32.768 kHz crystal,
// divided to 1 Hz for the calendar and to 128 Hz for the tick timer; both keep running whatever
// CLKCON says. The RTC enable of CLKCON gates only the register interface (MCLK into the block).
// Interrupt outputs: TICK from the tick timer, RTC from the alarm.
//
// Calendar: BCD seconds, minutes, hours (0-23), day of the month, day of the week (1-7, wraps
// after 7; the chip only counts it), month and two-digit year. The day of the month carries after
// the month's last day: 28 or 29 in February (29 when the two-digit year is a multiple of 4, so
// 00 is a leap year), 30 in April, June, September and November, 31 otherwise. A field holding a
// value at or beyond its last one (something the firmware wrote) wraps at the next count. All
// fields change at once on the second's edge, so firmware that reads them one after another can
// see the larger fields from before a carry and the smaller ones from after it: a reading whose
// seconds are 0 may be torn and must be read again.
// RTCCON bit 0 opens the calendar registers: with it clear they neither read nor write (a guest
// error). Bit 3 holds the 1 Hz and 128 Hz dividers in reset while set; the count starts a full
// second after it is cleared. Bits 1 and 2 select test modes, which are not modelled (reported as
// unimplemented).
// TICNT: bit 7 enables the tick, bits 6..0 hold n; the tick timer, loaded with n when TICNT is
// written, requests the interrupt every n + 1 edges of the 128 Hz clock.
// Alarm: with RTCALM bit 6 and at least one field enable set, the alarm requests its interrupt at
// the second when every enabled field equals its alarm register. RTCRST is kept as written; its
// round-boundary reset is not modelled.

#include <array>
#include <cstdint>

#include "board/soc/clock_power.h"
#include "board/soc/device.h"
#include "board/soc/scheduler.h"

namespace kivo {

class Rtc final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D70040;
    static constexpr std::uint32_t kSize = 0x50;
    enum Irq : unsigned { kTickIrq, kAlarmIrq, kIrqs };
    static constexpr Time kTickClock = kSecond / 128;
    // Offsets from kBase. The board header calls 0x3C BCDDAY and 0x40 BCDDATE.
    enum Offset : std::uint32_t {
        RTCCON = 0x00,
        RTCALM = 0x10, ALMSEC = 0x14, ALMMIN = 0x18, ALMHOUR = 0x1C, ALMDAY = 0x20, ALMMON = 0x24,
        ALMYEAR = 0x28, RTCRST = 0x2C,
        BCDSEC = 0x30, BCDMIN = 0x34, BCDHOUR = 0x38, BCD_DAY_OF_MONTH = 0x3C, BCD_WEEKDAY = 0x40,
        BCDMON = 0x44, BCDYEAR = 0x48, TICNT = 0x4C,
    };

    // The calendar as the BCD registers hold it.
    struct Calendar {
        std::uint8_t sec, min, hour, mday, wday, mon, year;
        bool operator==(const Calendar &) const = default;
    };

    // RTCCON
    static constexpr std::uint32_t kRtcconEnable = 1U << 0;
    static constexpr std::uint32_t kRtcconTestModes = 0x6;
    static constexpr std::uint32_t kRtcconClockReset = 1U << 3;
    // TICNT
    static constexpr std::uint32_t kTicntEnable = 1U << 7;
    static constexpr std::uint32_t kTicntCount = 0x7F;
    // RTCALM: bits 0..5 enable the second, minute, hour, day, month and year match.
    static constexpr std::uint32_t kRtcalmFields = 0x3F;
    static constexpr std::uint32_t kRtcalmGlobal = 1U << 6;

    Rtc(GuestErrors &errors, Scheduler &scheduler, ClockPower &clock);

    void reset() override;
    // The calendar, the dividers' phase and the next second's and tick's events.
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;

    IrqLine &irq(Irq output) { return irqs_[output]; }
    const Calendar &calendar() const { return cal_; }
    // Time of the next edge of the 1 Hz clock, when the calendar counts.
    Time next_second() const { return next_second_; }
    // How many reads of the calendar registers the firmware has made.
    std::uint64_t calendar_reads() const { return calendar_reads_; }

    // One count of the calendar, carries included; exposed so that tests can check it against a
    // reference on its own.
    static Calendar next(const Calendar &cal);

private:
    static bool calendar_register(std::uint32_t offset) { return offset >= BCDSEC && offset <= BCDYEAR; }
    std::uint32_t read_live(std::uint32_t offset) override;
    std::uint32_t peek_live(std::uint32_t offset) override { return *field(offset); }
    void written(std::uint32_t offset, std::uint32_t previous) override;
    const char *refused(std::uint32_t offset) const override;
    std::uint8_t *field(std::uint32_t offset);
    void start_dividers();
    void schedule_second();
    void second();
    void schedule_tick();
    void tick();
    void check_alarm();

    Scheduler &scheduler_;
    std::array<IrqLine, kIrqs> irqs_{};
    Calendar cal_{};
    Time origin_ = 0;  // an edge of both dividers
    Time next_second_ = 0;
    Scheduler::EventId second_event_ = Scheduler::kNoEvent;
    Scheduler::EventId tick_event_ = Scheduler::kNoEvent;
    std::uint64_t calendar_reads_ = 0;
};

}  // namespace kivo
