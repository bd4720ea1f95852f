// Test image: asks the RTC for one of its test modes, which the board does not model, then runs
// an instruction the ARM7TDMI does not define, and prints a line after it.

#include "system.h"
#include "s3c44b0x.h"
#include "uart.h"

int main(void)
{
    sys_init();
    RTCCON = 0x2U; // a test mode of the RTC
    RTCCON = 0x0U;
    uart0_puts("before\n");
    __asm__ volatile(".word 0xE7F000F0"); // in the architecture's undefined space
    uart0_puts("after\n");
    while (true) {
    }
}
