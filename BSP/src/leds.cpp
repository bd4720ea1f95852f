#include "leds.h"

#include "power.h"
#include "s3c44b0x.h"

#define LED_PIN_SHIFT 9U // mask bit k drives PB(9 + k)
#define LED_PINS 0x600U

// What the driver last set: bit 0 left, bit 1 right.
static uint8 state = 0;

void leds_init(void)
{
    power_on(GPIO);
    PCONB &= ~LED_PINS; // PB9 and PB10 outputs
    led_off(RIGHT_LED);
    led_off(LEFT_LED);
}

void led_on(uint8 led)
{
    state |= led;
    PDATB &= ~((uint32)led << LED_PIN_SHIFT);
}

void led_off(uint8 led)
{
    state &= (uint8)~led;
    PDATB |= (uint32)led << LED_PIN_SHIFT;
}

void led_toggle(uint8 led)
{
    state ^= led;
    PDATB ^= (uint32)led << LED_PIN_SHIFT;
}

uint8 led_status(uint8 led)
{
    uint8 on = state & led;
    return led == RIGHT_LED ? (uint8)(on >> 1) : on;
}
