#ifndef WHEELEMULATOR_H
#define WHEELEMULATOR_H

// Stand-in for a wheel sensor: timer 4 ticks once per emulated wheel revolution; the left push
// button lowers and the right one raises the speed index (0..99), repeating while held. Timer 5
// times the debounce and the hold delay. Everything runs from interrupt handlers.

#include "common_types.h"
#include "s3c44b0x.h"

// Interrupt source of the wheel ticks.
#define BIT_WHEELEMULATOR BIT_TIMER4

#define WHEEL_SPEED_INDEXES 100

// Timer-4 count (64 us units) of one tick period for speed index i: 7.2 s / i, rounded; index 1
// is cut to 16 bits and index 0 stands for a wheel at rest (timer 4 stopped, no ticks).
constexpr uint16 wheel_period_count(uint32 i)
{
    return i == 0U ? 0U : i == 1U ? 0xFFFFU : (uint16)((112500U * 2U / i + 1U) / 2U);
}

// The speed index, 0..99, changed only by the emulator's handlers. Under its C name for the
// simulator, which shows it and steps the buttons to a given index.
extern "C" volatile uint8 ci;

// Installs isr for timer 4 (it must acknowledge BIT_TIMER4), starts the ticks at the given speed
// index and arms the push buttons.
void startWheelEmulator(void (*isr)(void), uint8 initialSpeedIndex);
// TRUE while the speed index is 0 and no wheel tick comes.
inline boolean wheelEmulatorStopped(void) { return ci == 0U ? TRUE : FALSE; }

#endif
