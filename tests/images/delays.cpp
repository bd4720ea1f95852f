// Test image: the calibrated software delays and the timer-3 delays on the real core. Each delay
// sits between two marker bytes on the console, so the host can time it; the stopwatch's own
// reading of the software delays follows.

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

int main(void)
{
    sys_init();
    timers_init();
    timed("\n<1", ">1", sw_delay_ms, 250U);
    timed("\n<2", ">2", sw_delay_s, 1U);
    timed("\n<3", ">3", timer3_delay_ms, 250U);
    timed("\n<4", ">4", timer3_delay_s, 1U);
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
