#ifndef LCD_PUTSX4_H
#define LCD_PUTSX4_H

// Quadruple-size text: every font pixel becomes a 4 x 4 block, a character a 32 x 64 cell.
// Cells are opaque (glyph pixels in the colour, the rest WHITE); the part of a cell beyond
// column 319 or row 239 is left out. Numbers are formatted by format.h.

#include "common_types.h"

void lcd_putchar_x4(uint16 x, uint16 y, uint8 color, char ch);
// Cell after cell; a cell that would reach column 319 or beyond goes to the next text line, 64
// rows lower, and below row 239 output starts again at (0, 0). A 0xC3 byte (lead byte of the
// two-byte UTF-8 forms of U+00C0..U+00FF) is skipped and the byte after it drawn as it is.
void lcd_puts_x4(uint16 x, uint16 y, uint8 color, char *s);
// An optional minus sign and the digits, never split: a number that does not fit from x goes
// to the start of the next text line (to row 0 below row 239).
void lcd_putint_x4(uint16 x, uint16 y, uint8 color, int32 i);

#endif
