// Test image: a stretch of code and of data that the tests fill with the instructions under test.
// main only waits; a test then points the core at probe_code with the registers it wants.

#include "system.h"

// 128 words of code, each a branch to itself until a test writes an instruction there.
__asm__(".text\n"
        ".global probe_code\n"
        ".balign 4\n"
        "probe_code:\n"
        ".rept 128\n"
        "b .\n"
        ".endr\n");

extern "C" const uint32 probe_code[];

// Words the instructions under test load and store.
volatile uint32 probe_data[128] = {0x11223344U, 0x55667788U, 0x99AABBCCU, 0xDDEEFF00U};

int main(void)
{
    probe_data[126] = (uint32)(uintptr_t)probe_code;  // keeps the probe code in the image
    while (true) {
        probe_data[127] = probe_data[127];
    }
}
