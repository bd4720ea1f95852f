#ifndef LCD_H
#define LCD_H

// The 320 x 240 panel in 16 grey levels: set-up of the LCD controller, the frame buffer it shows,
// drawing primitives, the wallpaper loader and text at single and double size. Numbers are
// formatted by format.h.
//
// Coordinates run from (0, 0) top left to (319, 239). A pixel outside the screen is never
// written: primitives and text simply leave out whatever falls beyond the right or bottom edge.

#include "common_types.h"

#define LCD_WIDTH 320
#define LCD_HEIGHT 240
#define LCD_BUFFER_SIZE (LCD_WIDTH * LCD_HEIGHT / 2)

// Grey levels as the panel shows them, 0 lightest.
#define WHITE 0x0
#define LIGHTGRAY 0x5
#define DARKGRAY 0xA
#define BLACK 0xF

// 256 glyphs of 8 x 16 pixels, 16 bytes each from the top row; bit 7 is the leftmost pixel.
#define FONT_GLYPH_BYTES 16
extern const uint8 (&font)[256 * FONT_GLYPH_BYTES];

void lcd_init(void);
void lcd_on(void);
void lcd_off(void);
// ON while the controller shows the frame buffer.
uint8 lcd_status(void);

void lcd_clear(void);
void lcd_putpixel(uint16 x, uint16 y, uint8 c);
// Grey level of a pixel; 0 for a pixel outside the screen.
uint8 lcd_getpixel(uint16 x, uint16 y);
// `width` lines, from line y downwards, each from xleft to xright inclusive.
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
// `width` columns, from column x rightwards, each from yup to ydown inclusive.
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
// `width` nested outlines, the first on the given corners, each next one a pixel further in.
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);
// Copies a 320 x 240 bottom-up BMP of 4 bits a pixel into the whole buffer; palette index v
// shows as grey level 15 - v.
void lcd_putWallpaper(uint8 *bmp);

// Text: every pixel of a character's cell is written, glyph pixels in `color`, the rest WHITE.
// The cell of a character at 1, 2 or 4 times the font's size (8 x 16, 16 x 32, 32 x 64 pixels).
void lcd_putchar_scaled(uint16 x, uint16 y, uint8 color, char ch, uint8 scale);
void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, char *s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, char *s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

#endif
