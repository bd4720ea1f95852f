// Test image: starts the board, says so, and puts the core into idle mode for good, so that the
// virtual board has nothing to run and its speed is only what the pacing allows.

#include "s3c44b0x.h"
#include "system.h"
#include "uart.h"

#define CLKCON_IDLE (1U << 2)

int main(void)
{
    sys_init();
    uart0_puts("idle\n");
    while (true) {
        CLKCON |= CLKCON_IDLE;
    }
}
