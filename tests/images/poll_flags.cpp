// Benchmark image: the shape of the application's main loop with nothing to do, testing six event
// flags in turn for ever.

#include "system.h"

volatile boolean flags[6];

int main(void)
{
    sys_init();
    unsigned handled = 0;
    while (true) {
        for (unsigned i = 0; i < 6; i++) {
            if (flags[i]) {
                flags[i] = FALSE;
                handled++;
            }
        }
        if (handled == 0xFFFFFFFFU) {
            break;
        }
    }
    return 0;
}
