#ifndef POWER_H
#define POWER_H

// Clock gating of the on-chip peripherals. A device's number is its enable bit in CLKCON.

#include "common_types.h"

#define IIS 14
#define IIC 13
#define ADC 12
#define RTC 11
#define GPIO 10
#define UART1 9
#define UART0 8
#define BDMA 7
#define LCD 6
#define SIO 5
#define ZDMA 4
#define TIMER 3

// Turns the device's clock on with the clocks it depends on.
void power_on(uint8 device);
// Turns the device's clock off, and the BDMA clock once no device that needs it is on.
void power_off(uint8 device);
// 1 when the device's bit in CLKCON is set.
uint8 power_status(uint8 device);

#endif
