// Test image: reads decimal numbers from the console, one a line, and prints each back.

#include "system.h"
#include "uart.h"

int main(void)
{
    sys_init();
    uart0_puts("ready\n");
    while (true) {
        uart0_putint(uart0_getint());
        uart0_putchar('\n');
    }
}
