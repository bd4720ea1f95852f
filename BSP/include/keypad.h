#ifndef KEYPAD_H
#define KEYPAD_H

// The board's 4 x 4 keypad: scan codes, key state, debounced blocking reads and its interrupt.

#include "common_types.h"

#define KEYPAD_KEY0 0x0
#define KEYPAD_KEY1 0x1
#define KEYPAD_KEY2 0x2
#define KEYPAD_KEY3 0x3
#define KEYPAD_KEY4 0x4
#define KEYPAD_KEY5 0x5
#define KEYPAD_KEY6 0x6
#define KEYPAD_KEY7 0x7
#define KEYPAD_KEY8 0x8
#define KEYPAD_KEY9 0x9
#define KEYPAD_KEYA 0xA
#define KEYPAD_KEYB 0xB
#define KEYPAD_KEYC 0xC
#define KEYPAD_KEYD 0xD
#define KEYPAD_KEYE 0xE
#define KEYPAD_KEYF 0xF
#define KEYPAD_FAILURE 0xFF // no key down
#define KEYPAD_TIMEOUT 0xFE // no complete key stroke in time

#define KEY_DOWN 1
#define KEY_UP 0

// Longest time-out of keypad_timeout_getchar, ms; longer ones are cut to it.
#define KEYPAD_TIMEOUT_MAX_MS 6553U

void keypad_init(void);
void keypad_open(void (*isr)(void));
void keypad_close(void);
// The key down now, lowest scan code first, or KEYPAD_FAILURE; no debouncing.
uint8 keypad_scan(void);
uint8 keypad_status(uint8 scancode);
// Waits for a key stroke (press and release, debounced) and returns its scan code.
uint8 keypad_getchar(void);
// As keypad_getchar, and stores how long the key was held, in ms (at most 6553).
uint8 keypad_getchartime(uint16 *ms);
// As keypad_getchar, but gives up with KEYPAD_TIMEOUT after ms; 0 gives up at once.
uint8 keypad_timeout_getchar(uint16 ms);
void keypad_wait_keydown(uint8 scancode);
void keypad_wait_keyup(uint8 scancode);
void keypad_wait_any_keydown(void);
void keypad_wait_any_keyup(void);

#endif
