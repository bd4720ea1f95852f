#ifndef TIMERS_H
#define TIMERS_H

// The PWM timers: timer 3 as a stopwatch and time-out in 100 us units and as a hardware-timed
// delay, software delays calibrated against it, and timer 0 as a periodic interrupt source.

#include "common_types.h"

// Modes of timer0_open_ms
#define TIMER_ONE_SHOT 0
#define TIMER_INTERVAL 1

// Stops and zeroes all six timers and calibrates the software delays.
void timers_init(void);

// Starts the stopwatch from 0.
void timer3_start(void);
// Stops the stopwatch: the 100 us units since timer3_start, at most 65535 (it never wraps).
uint16 timer3_stop(void);
// Starts a time-out of n x 100 us; a time-out of 0 has already expired.
void timer3_start_timeout(uint16 n);
// 1 once the time-out has expired, else 0.
uint16 timer3_timeout(void);
void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

// Busy-wait by counting, timed by the calibration of timers_init; usable in interrupt handlers.
void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

// Calls isr tps times a second (1 to 65535); a rate of 0 leaves timer 0 as it was.
void timer0_open_tick(void (*isr)(void), uint16 tps);
// Calls isr after ms milliseconds (1 to 6553), once or every ms by mode; any other ms or mode
// leaves timer 0 as it was.
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
void timer0_close(void);

#endif
