// Test image: prints a line, starts the watchdog with its reset enabled and never feeds it. The
// watchdog counts MCLK / 256 / 128 (512 us a count at 64 MHz), so 195 counts
// run out about 100 ms after the start, and every 100 ms after each reset.

#include "system.h"
#include "s3c44b0x.h"
#include "uart.h"

int main(void)
{
    sys_init();
    uart0_puts("watchdog armed\n");
    WTDAT = 195U;
    WTCNT = 195U;
    WTCON = (255U << 8) | (3U << 3) | (1U << 5) | 1U; // prescaler 255, 1/128, enabled, reset on
    while (true) {
    }
}
