#include "keypad.h"

#include "platform.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

#define KEYPAD_ROWS 4U
#define KEYPAD_COLUMNS 0x0FU // low four data bits, one per column, 0 while its key is down
#define KEYPAD_LINE 0x2U     // PG1: low while any key is down

#define PCONB_NGCS3 0x100U    // PB8 as chip select of the keypad's bank
#define PCONG_EINT1 0xCU      // PG1 as EINT1
#define PUPG_PG1 0x2U         // 1 would switch the pull-up off
#define EXTINT_EINT1 0xF0U
#define EXTINT_EINT1_FALLING 0x20U

// A row is read with its address line (A1..A4) low and the other three high; the status reads
// set the address bits above A4 too, which the keypad ignores.
static constexpr uint32 scan_offset(unsigned row) { return 0x1EU & ~(2U << row); }
static constexpr uint32 status_offset(unsigned row) { return 0xFFU & ~(2U << row); }
static_assert(scan_offset(0) == 0x1C && scan_offset(1) == 0x1A && scan_offset(2) == 0x16 && scan_offset(3) == 0x0E,
              "scan offsets");
static_assert(status_offset(0) == 0xFD && status_offset(1) == 0xFB && status_offset(2) == 0xF7 &&
                  status_offset(3) == 0xEF,
              "status offsets");

void keypad_init(void)
{
    power_on(GPIO);
    PCONB |= PCONB_NGCS3;
    PCONG |= PCONG_EINT1;
    PUPG &= ~PUPG_PG1;
    EXTINT = (EXTINT & ~EXTINT_EINT1) | EXTINT_EINT1_FALLING;
    timers_init();
}

void keypad_open(void (*isr)(void))
{
    pISR_KEYPAD = (uintptr_t)isr;
    I_ISPC = BIT_KEYPAD;
    INTMSK &= ~(BIT_GLOBAL | BIT_KEYPAD);
}

void keypad_close(void)
{
    INTMSK |= BIT_KEYPAD;
    pISR_KEYPAD = (uintptr_t)isr_KEYPAD_dummy;
}

// Key 4 x row + c is the column read as bit 3 - c.
uint8 keypad_scan(void)
{
    for (unsigned row = 0; row < KEYPAD_ROWS; row++) {
        const uint8 cols = (uint8)(KEYPAD_ADDR[scan_offset(row)] & KEYPAD_COLUMNS);
        if (cols != KEYPAD_COLUMNS) {
            for (unsigned c = 0; c < 4U; c++) {
                if ((cols & (0x8U >> c)) == 0U) {
                    return (uint8)(4U * row + c);
                }
            }
        }
    }
    return KEYPAD_FAILURE;
}

uint8 keypad_status(uint8 scancode)
{
    if (scancode > KEYPAD_KEYF) {
        return KEY_UP;
    }
    const uint8 cols = KEYPAD_ADDR[status_offset(scancode / 4U)];
    return (cols & (0x8U >> (scancode % 4U))) == 0U ? KEY_DOWN : KEY_UP;
}

static bool line_down(void)
{
    return (PDATG & KEYPAD_LINE) == 0U;
}

static void wait_press(void)
{
    while (!line_down()) {
    }
}

static void wait_release(void)
{
    while (line_down()) {
    }
}

static void debounce_down(void)
{
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
}

static void debounce_up(void)
{
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
}

// Whatever is down once the press has settled; KEYPAD_FAILURE if it was let go by then.
uint8 keypad_getchar(void)
{
    wait_press();
    debounce_down();
    const uint8 code = keypad_scan();
    wait_release();
    debounce_up();
    return code;
}

// The time runs from the press to the release as they were seen, the debounce included.
uint8 keypad_getchartime(uint16 *ms)
{
    wait_press();
    timer3_start();
    debounce_down();
    const uint8 code = keypad_scan();
    wait_release();
    *ms = (uint16)(timer3_stop() / 10U);
    debounce_up();
    return code;
}

// The time-out covers the whole stroke, debouncing included; an expiry seen with the press or
// release still counts as a time-out.
uint8 keypad_timeout_getchar(uint16 ms)
{
    if (ms == 0U) {
        return KEYPAD_TIMEOUT;
    }
    if (ms > KEYPAD_TIMEOUT_MAX_MS) {
        ms = KEYPAD_TIMEOUT_MAX_MS;
    }
    timer3_start_timeout((uint16)(ms * 10U));
    while (!line_down() && timer3_timeout() == 0U) {
    }
    if (timer3_timeout() != 0U) {
        return KEYPAD_TIMEOUT;
    }
    debounce_down();
    const uint8 code = keypad_scan();
    while (line_down() && timer3_timeout() == 0U) {
    }
    if (timer3_timeout() != 0U) {
        return KEYPAD_TIMEOUT;
    }
    debounce_up();
    return code;
}

void keypad_wait_keydown(uint8 scancode)
{
    while (true) {
        wait_press();
        debounce_down();
        if (keypad_scan() == scancode) {
            return;
        }
        wait_release();
        debounce_up();
    }
}

void keypad_wait_keyup(uint8 scancode)
{
    uint8 code;
    do {
        code = keypad_getchar();
    } while (code != scancode);
}

void keypad_wait_any_keydown(void)
{
    wait_press();
    debounce_down();
}

void keypad_wait_any_keyup(void)
{
    wait_press();
    debounce_down();
    wait_release();
    debounce_up();
}
