// Test image: the LCD start-up of the firmware, then a few characters at the three sizes over
// the wallpaper, in the places the system test looks at.

#include "lcd.h"
#include "lcd_putsx4.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"

int main(void)
{
    static char line1[] = "Kivo 0123456789 km/h";
    static char line2[] = "Tama\xF1o rueda";
    static char big[] = "42";
    sys_init();
    lcd_init();
    lcd_clear();
    lcd_on();
    lcd_putWallpaper((uint8 *)WALLPAPER_ADDRESS);
    lcd_putchar(8, 120, BLACK, 'A');
    lcd_putchar_x2(24, 120, BLACK, 'A');
    lcd_putchar_x4(56, 120, BLACK, '0');
    lcd_puts(8, 200, BLACK, line1);
    lcd_puts_x2(176, 120, DARKGRAY, line2 + 4); // "ño rueda" ends on the last column
    lcd_puts_x4(154, 33, BLACK, big);
    uart0_puts("lcd ready\n");
    while (true) {
    }
}
