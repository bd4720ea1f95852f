#ifndef RTC_H
#define RTC_H

// The real-time clock: the calendar in plain binary fields and the periodic tick interrupt.

#include "common_types.h"

#define RTC_OK 0x0
#define RTC_FAILURE 0x1

typedef struct {
    uint8 sec;  // 0..59
    uint8 min;  // 0..59
    uint8 hour; // 0..23
    uint8 mday; // 1..31
    uint8 wday; // 1..7, 1 = Sunday
    uint8 mon;  // 1..12
    uint8 year; // 0..99
} rtc_time_t;

// Clocks the RTC, stops tick and alarm, and sets the calendar to 00:00:00 on 1/1/13, weekday 3.
void rtc_init(void);
void rtc_puttime(rtc_time_t *rtc_time);
// Reads the calendar; a reading that may have been torn by a carry is taken again.
void rtc_gettime(rtc_time_t *rtc_time);
// Calls isr every (tick_count + 1) / 128 s; bit 7 of tick_count is ignored.
void rtc_open(void (*isr)(void), uint8 tick_count);
void rtc_close(void);

#endif
