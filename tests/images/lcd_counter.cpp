// Test image for the page's frame benchmark: a counter drawn on the LCD as fast as the core goes,
// so the picture never stops changing.

#include "lcd.h"
#include "system.h"

int main(void)
{
    sys_init();
    lcd_init();
    lcd_clear();
    lcd_on();
    for (int32 n = 0;; n++) {
        lcd_putint_x2(8, 8, BLACK, n);
    }
}
