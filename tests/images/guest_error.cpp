// Test image: starts the board, then writes where the chip has no register.

#include "system.h"

int main(void)
{
    sys_init();
    MMIO32(0x01D00030) = 1U; // one word past UART0's registers
    while (true) {
    }
}
