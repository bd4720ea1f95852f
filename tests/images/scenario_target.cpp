// Test image for scenarios: text at the three sizes on the LCD, every key and serial line it
// receives reported on UART0, and a speed index ci stepped by the push buttons (left lowers,
// right raises, one step a falling edge) as the wheel emulator names it. The left LED toggles at
// every key; the right LED is lit while ci is 12 or more.

#include "keypad.h"
#include "lcd.h"
#include "lcd_putsx4.h"
#include "leds.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"
#include "wheelEmulator.h" // its speed index ci, which this image keeps itself


static void ISR_HANDLER buttons_isr(void)
{
    const uint32 pending = EXTINTPND;
    if ((pending & BIT_LEFTPB) != 0U && ci > 0U) {
        ci = (uint8)(ci - 1U);
    }
    if ((pending & BIT_RIGHTPB) != 0U && ci < 99U) {
        ci = (uint8)(ci + 1U);
    }
    EXTINTPND = pending;
    I_ISPC = BIT_PB;
}

int main(void)
{
    static char small[] = "Kivo 42";
    static char medium[] = "km/h";
    sys_init();
    lcd_init();
    leds_init();
    lcd_clear();
    lcd_on();
    lcd_puts(8, 8, BLACK, small);
    lcd_puts_x2(8, 40, DARKGRAY, medium);
    lcd_putchar_x4(8, 100, BLACK, '7');

    ci = 10;
    pISR_PB = (uintptr_t)buttons_isr;
    EXTINTPND = BIT_LEFTPB | BIT_RIGHTPB;
    I_ISPC = BIT_PB;
    INTMSK &= ~(BIT_GLOBAL | BIT_PB);
    uart0_puts("ready\n");

    uint8 shown_ci = ci;
    uint8 last_key = KEYPAD_FAILURE;
    char line[32];
    unsigned length = 0;
    while (true) {
        const uint8 now = ci;
        if (now != shown_ci) {
            shown_ci = now;
            uart0_puts("ci ");
            uart0_putint(now);
            uart0_putchar('\n');
            if (now >= 12U) {
                led_on(RIGHT_LED);
            } else {
                led_off(RIGHT_LED);
            }
        }
        const uint8 key = keypad_scan();
        if (key != last_key) {
            last_key = key;
            if (key != KEYPAD_FAILURE) {
                uart0_puts("key ");
                uart0_puthex(key);
                uart0_putchar('\n');
                led_toggle(LEFT_LED);
            }
        }
        if ((UTRSTAT0 & 0x1U) != 0U) {
            const char c = (char)URXH0;
            if (c == '\n' || length == sizeof line - 1) {
                line[length] = '\0';
                uart0_puts("line ");
                uart0_puts(line);
                uart0_putchar('\n');
                length = 0;
            } else {
                line[length++] = c;
            }
        }
    }
}
