// Test image for the drawing benchmark: each drawing call sits between two writes to the segment
// latch, so that whoever runs the image can count the instructions the call takes. The first
// pair has nothing between its writes and measures the markers themselves.

#include "lcd.h"
#include "lcd_putsx4.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"

int main(void)
{
    static char text[] = "Distancia total: 1234 m"; // 23 characters
    sys_init();
    lcd_init();
    lcd_clear();
    lcd_on();
    SEGS = 0x01;
    SEGS = 0x02;
    SEGS = 0x03;
    lcd_putchar_x4(154, 33, BLACK, '8');
    SEGS = 0x04;
    SEGS = 0x05;
    lcd_puts(8, 160, BLACK, text);
    SEGS = 0x06;
    SEGS = 0x07;
    lcd_putint_x4(154, 100, BLACK, 123);
    SEGS = 0x08;
    uart0_puts("bench done\n");
    while (true) {
    }
}
