// Test image: prints a line, then at once writes where the chip has no register. The line is
// still in UART0's transmit FIFO when the fault stops the run.

#include "system.h"
#include "uart.h"

int main(void)
{
    sys_init();
    uart0_puts("last words\n");
    MMIO32(0x01D00030) = 1U; // one word past UART0's registers
    while (true) {
    }
}
