#ifndef LEDS_H
#define LEDS_H

// The two LEDs on PB9 and PB10, lit while their pin is low. Operations take a mask of LEDs.

#include "common_types.h"

#define LEFT_LED 1U
#define RIGHT_LED 2U

void leds_init(void);
void led_on(uint8 led);
void led_off(uint8 led);
void led_toggle(uint8 led);
// 1 if the named LED is on; for both LEDs at once, bit 0 left and bit 1 right.
uint8 led_status(uint8 led);

#endif
