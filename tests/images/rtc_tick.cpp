// Test image: the one-second RTC tick; each tick is counted by its handler and reported by the
// main loop with the time it reads from the calendar.

#include "rtc.h"
#include "s3c44b0x.h"
#include "system.h"
#include "uart.h"

extern "C" {
volatile uint32 tick_count = 0;
}

static void ISR_HANDLER tick_handler(void)
{
    tick_count = tick_count + 1U;
    I_ISPC = BIT_TICK;
}

int main(void)
{
    sys_init();
    rtc_init();
    uart0_puts("rtc ready\n");
    rtc_open(tick_handler, 127U);
    uint32 reported = 0;
    while (true) {
        const uint32 now = tick_count;
        if (now != reported) {
            reported = now;
            rtc_time_t t;
            rtc_gettime(&t);
            uart0_puts("tick ");
            uart0_putint((int32)now);
            uart0_puts(" at ");
            uart0_putint(t.hour);
            uart0_putchar(':');
            uart0_putint(t.min);
            uart0_putchar(':');
            uart0_putint(t.sec);
            uart0_putchar('\n');
        }
    }
}
