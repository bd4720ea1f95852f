#include "rtc.h"

#include "platform.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// Calendar after rtc_init, in BCD
#define INITYEAR 0x13U
#define INITMON 0x01U
#define INITDAY 0x01U  // day of the month
#define INITDATE 0x03U // day of the week
#define INITHOUR 0x00U
#define INITMIN 0x00U
#define INITSEC 0x00U


// Two decimal digits into BCD. Values of 100 and above give more than 8 bits, written as they are.
static uint32 bin2bcd(uint8 v)
{
    return ((uint32)(v / 10U) << 4) + (uint32)(v % 10U);
}

static uint8 bcd2bin(uint32 r)
{
    return (uint8)(10U * (uint8)(r >> 4) + (r & 0x0FU));
}

void rtc_init(void)
{
    power_on(RTC);
    TICNT = 0x0U;
    RTCALM = 0x0U;
    RTCRST = 0x0U;
    RTCCON = RTCCON_ACCESS;
    BCDYEAR = INITYEAR;
    BCDMON = INITMON;
    BCDDAY = INITDAY;
    BCDDATE = INITDATE;
    BCDHOUR = INITHOUR;
    BCDMIN = INITMIN;
    BCDSEC = INITSEC;
    ALMYEAR = 0x0U;
    ALMMON = 0x0U;
    ALMDAY = 0x0U;
    ALMHOUR = 0x0U;
    ALMMIN = 0x0U;
    ALMSEC = 0x0U;
    RTCCON &= ~RTCCON_ACCESS;
}

// Largest unit first and seconds last; the clock keeps counting meanwhile.
void rtc_puttime(rtc_time_t *rtc_time)
{
    RTCCON |= RTCCON_ACCESS;
    BCDYEAR = bin2bcd(rtc_time->year);
    BCDMON = bin2bcd(rtc_time->mon);
    BCDDAY = bin2bcd(rtc_time->mday);
    BCDDATE = bin2bcd(rtc_time->wday);
    BCDHOUR = bin2bcd(rtc_time->hour);
    BCDMIN = bin2bcd(rtc_time->min);
    BCDSEC = bin2bcd(rtc_time->sec);
    RTCCON &= ~RTCCON_ACCESS;
}

static void read_calendar(rtc_time_t *rtc_time)
{
    rtc_time->year = bcd2bin(BCDYEAR);
    rtc_time->mon = bcd2bin(BCDMON);
    rtc_time->mday = bcd2bin(BCDDAY);
    rtc_time->wday = bcd2bin(BCDDATE);
    rtc_time->hour = bcd2bin(BCDHOUR);
    rtc_time->min = bcd2bin(BCDMIN);
    rtc_time->sec = bcd2bin(BCDSEC);
}

// The fields change together on each second, but they are read one by one: when the seconds read
// 0, a carry may have come between reading the larger fields and the seconds, so read them all
// again; the second reading is well clear of the next carry.
void rtc_gettime(rtc_time_t *rtc_time)
{
    RTCCON |= RTCCON_ACCESS;
    read_calendar(rtc_time);
    if (rtc_time->sec == 0U) {
        read_calendar(rtc_time);
    }
    RTCCON &= ~RTCCON_ACCESS;
}

void rtc_open(void (*isr)(void), uint8 tick_count)
{
    pISR_TICK = (uintptr_t)isr;
    I_ISPC = BIT_TICK;
    INTMSK &= ~(BIT_GLOBAL | BIT_TICK);
    TICNT = tick_count | TICNT_ENABLE;
}

void rtc_close(void)
{
    TICNT = 0x0U;
    INTMSK |= BIT_TICK;
    pISR_TICK = (uintptr_t)isr_TICK_dummy;
}
