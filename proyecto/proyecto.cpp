#include "lcd.h"
#include "leds.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"

// Where whoever loads the image leaves the wallpaper.
#define WALLPAPER_POINTER ((uint8 *)WALLPAPER_ADDRESS)

int main(void)
{
    sys_init();
    uart0_init();
    lcd_init();
    leds_init();
    uart0_puts("\n\nOrdenador de bicicleta Kivo: listo para rodar\n\n");
    lcd_clear();
    lcd_on();
    lcd_putWallpaper(WALLPAPER_POINTER);
    while (true) {
    }
}
