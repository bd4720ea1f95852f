// Test image: the calibrated software delays, the timer-3 delays and a wait on the stopwatch's
// count on the real core. Each delay sits between two marker bytes on the console, so the host
// can time it; the stopwatch's own reading of the software delays follows.

#include "s3c44b0x.h"
#include "system.h"
#include "timers.h"
#include "uart.h"

static void timed(const char *before, const char *after, void (*delay)(uint16), uint16 n)
{
    uart0_puts(before);
    delay(n);
    uart0_puts(after);
}

static void report(const char *what, uint16 units)
{
    uart0_puts(what);
    uart0_putint(units);
    uart0_putchar('\n');
}

// A wait that ends on a count the timer reaches between two of its events (unlike the delays,
// which end when the count gets to 0): the stopwatch read until `units` of 100 us have gone.
static void stopwatch_wait(uint16 units)
{
    timer3_start();
    while ((uint16)(0xFFFFU - TCNTO3) < units) {
    }
    (void)timer3_stop();
}

int main(void)
{
    sys_init();
    timers_init();
    timed("\n<1", ">1", sw_delay_ms, 250U);
    timed("\n<2", ">2", sw_delay_s, 1U);
    timed("\n<3", ">3", timer3_delay_ms, 250U);
    timed("\n<4", ">4", timer3_delay_s, 1U);
    timed("\n<5", ">5", stopwatch_wait, 1234U);
    timed("\n<6", ">6", stopwatch_wait, 1235U);
    uart0_putchar('\n');
    timer3_start();
    sw_delay_ms(100U);
    report("sw_delay_ms(100): ", timer3_stop());
    timer3_start();
    sw_delay_s(1U);
    report("sw_delay_s(1): ", timer3_stop());
    while (true) {
    }
}
