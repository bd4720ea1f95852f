#include "lcd_putsx4.h"

#include "format.h"
#include "lcd.h"

#define CELL_WIDTH 32U
#define CELL_HEIGHT 64U
#define SCALE 4U
#define LAST_COLUMN (LCD_WIDTH - 1U)
#define LAST_ROW (LCD_HEIGHT - 1U)
#define UTF8_LEAD_LATIN1 0xC3U

void lcd_putchar_x4(uint16 x, uint16 y, uint8 color, char ch)
{
    lcd_putchar_scaled(x, y, color, ch, 4);
}

void lcd_puts_x4(uint16 x, uint16 y, uint8 color, char *s)
{
    uint32 col = x;
    uint32 row = y;
    // A pointer rather than a 16-bit index, so that a long text cannot wrap back to its start.
    for (const char *p = s; *p != '\0'; p++) {
        if ((uint8)*p == UTF8_LEAD_LATIN1) {
            p++;
            if (*p == '\0') {
                break;
            }
        }
        lcd_putchar_x4((uint16)col, (uint16)row, color, *p);
        col += CELL_WIDTH;
        if (col + CELL_WIDTH > LAST_COLUMN) {
            col = 0;
            row += CELL_HEIGHT;
        }
        if (row > LAST_ROW) {
            col = 0;
            row = 0;
        }
    }
}

void lcd_putint_x4(uint16 x, uint16 y, uint8 color, int32 i)
{
    char text[FORMAT_INT_SIZE];
    char *const end = &text[sizeof text - 1];
    const char *p = format_int(end, i);
    const char *const first_digit = *p == '-' ? p + 1 : p;
    const uint32 digits = (uint32)(end - first_digit);
    uint32 col = x;
    uint32 row = y;
    // The sign does not count: only the digits must fit before the last column.
    if (col + CELL_WIDTH * digits > LAST_COLUMN) {
        col = 0;
        row += CELL_HEIGHT;
        if (row > LAST_ROW) {
            row = 0;
        }
    }
    for (; *p != '\0'; p++) {
        lcd_putchar_x4((uint16)col, (uint16)row, color, *p);
        col += CELL_WIDTH;
    }
}
