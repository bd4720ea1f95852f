// Test image with a fault planted in it, for the README's walk-through of debugging backwards:
// a wheel pulse handler keeps the last eight pulses' numbers in a ring, but its index wraps one
// too late, so every ninth pulse writes one element past the ring, into the distance that follows
// it. The main loop sees the distance go back and says so.

#include "s3c44b0x.h"
#include "system.h"
#include "timers.h"
#include "uart.h"

extern "C" {
struct ride_t {
    uint16 pulses[8];    // the numbers of the last eight pulses
    uint32 distance_cm;  // the distance ridden: a wheel turn a pulse
};
volatile ride_t ride;
volatile uint32 pulse_count = 0;
}

static const uint32 WHEEL_CM = 210U;
static uint32 slot = 0;

static void ISR_HANDLER wheel_pulse(void)
{
    pulse_count = pulse_count + 1U;
    ride.distance_cm = ride.distance_cm + WHEEL_CM;
    ride.pulses[slot] = (uint16)pulse_count;
    slot = slot + 1U;
    if (slot > 8U) { // the fault: 8 is already past the ring
        slot = 0U;
    }
    I_ISPC = BIT_TIMER0;
}

// Where the main loop notices: a distance never goes back.
static void __attribute__((noinline)) distance_went_back(uint32 before, uint32 now)
{
    uart0_puts("distance went back from ");
    uart0_putint((int32)before);
    uart0_puts(" to ");
    uart0_putint((int32)now);
    uart0_puts(" cm\n");
}

int main(void)
{
    sys_init();
    timers_init();
    uart0_puts("riding\n");
    timer0_open_tick(wheel_pulse, 5U);
    uint32 seen = 0;
    uint32 last = 0;
    while (true) {
        const uint32 pulses = pulse_count;
        if (pulses == seen) {
            continue;
        }
        seen = pulses;
        const uint32 now = ride.distance_cm;
        if (now < last) {
            distance_went_back(last, now);
        } else {
            uart0_puts("distance ");
            uart0_putint((int32)now);
            uart0_puts(" cm\n");
        }
        last = now;
    }
}
