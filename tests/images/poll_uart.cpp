// Benchmark image: sends text on the console for ever, so that the core spends its time polling
// the transmit FIFO's full flag.

#include "system.h"
#include "uart.h"

int main(void)
{
    sys_init();
    while (true) {
        uart0_puts("0123456789abcdefghijklmnopqrstuvwxyz\n");
    }
}
