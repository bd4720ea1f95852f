// Test image for the front ends: echoes each UART0 line, reports every key and push button it sees
// on UART0 and on the LCD, shows the last key on the LEDs and the segment latch, and keeps a speed
// index that the right button raises and the left one lowers, as the wheel emulator does. The line
// "swi" takes a software interrupt nobody claimed, which ends in the fatal error routine.

#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"
#include "wheelEmulator.h" // its speed index ci, which this image keeps itself


#define RX_READY 0x1U
#define BUTTON_LEFT (1U << 6)
#define BUTTON_RIGHT (1U << 7)

static void show(const char *what, int32 value)
{
    uart0_puts(what);
    uart0_putint(value);
    uart0_putchar('\n');
    lcd_clear();
    lcd_puts_x2(8, 8, BLACK, (char *)what);
    lcd_putint_x2(8, 48, BLACK, value);
}

int main(void)
{
    sys_init();
    lcd_init();
    leds_init();
    keypad_init();
    lcd_clear();
    lcd_on();
    ci = 5;
    show("ready ", ci);
    uint8 last_key = KEYPAD_FAILURE;
    uint32 last_buttons = BUTTON_LEFT | BUTTON_RIGHT;
    while (true) {
        if ((UTRSTAT0 & RX_READY) != 0) {
            char line[UART0_LINE_MAX + 1];
            uart0_gets(line);
            uart0_puts("line ");
            uart0_puts(line);
            uart0_putchar('\n');
            if (line[0] == 's' && line[1] == 'w' && line[2] == 'i' && line[3] == '\0') {
                asm volatile("swi 0");
            }
        }
        const uint8 key = keypad_scan();
        if (key != last_key) {
            if (key != KEYPAD_FAILURE) {
                show("key down ", key);
                SEGS = key;
                led_toggle(LEFT_LED);
            } else {
                show("key up ", last_key);
            }
            last_key = key;
        }
        const uint32 buttons = PDATG & (BUTTON_LEFT | BUTTON_RIGHT);
        if (buttons != last_buttons) {
            if ((buttons & BUTTON_RIGHT) == 0 && (last_buttons & BUTTON_RIGHT) != 0 && ci < 20) {
                ci = (uint8)(ci + 1);
            }
            if ((buttons & BUTTON_LEFT) == 0 && (last_buttons & BUTTON_LEFT) != 0 && ci > 0) {
                ci = (uint8)(ci - 1);
            }
            show("speed ", ci);
            led_toggle(RIGHT_LED);
            last_buttons = buttons;
        }
    }
}
