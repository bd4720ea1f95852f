/*
 * Gates peripheral clocks by CLKCON bits without counting users: power_on also sets the clocks a
 * device depends on, and one power_off undoes any number of them.
 */
#include "power.h"

#include "s3c44b0x.h"

#define CLKCON_BDMA (1U << BDMA)
#define CLKCON_GPIO (1U << GPIO)
// Devices whose clock needs the BDMA clock
#define CLKCON_BDMA_USERS 0x7F68U

static bool is_device(uint8 device) { return device >= TIMER && device <= IIS; }

void power_on(uint8 device)
{
    if (!is_device(device)) {
        return;
    }
    uint32 bits = 1U << device;
    if (device == GPIO || device == RTC) {
        bits |= CLKCON_BDMA;
    } else if (device != ZDMA && device != BDMA) {
        bits |= CLKCON_BDMA | CLKCON_GPIO;
    }
    CLKCON |= bits;
}

void power_off(uint8 device)
{
    if (!is_device(device)) {
        return;
    }
    CLKCON &= ~(1U << device);
    // Tested after the device's own bit is cleared, so the last user takes the BDMA clock down
    // with it; a GPIO clock that power_on added stays on.
    if (device != ZDMA && device != BDMA && (CLKCON & CLKCON_BDMA_USERS) == 0) {
        CLKCON &= ~CLKCON_BDMA;
    }
}

uint8 power_status(uint8 device)
{
    // CLKCON has 32 bits; a larger number names none of them.
    if (device >= 32U) {
        return 0;
    }
    return (uint8)((CLKCON >> device) & 1U);
}
