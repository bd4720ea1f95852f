#include "lcd.h"

#include "format.h"
#include "power.h"
#include "s3c44b0x.h"

#define LCD_LINE_BYTES (LCD_WIDTH / 2)
// A 4-bit interface moves four pixels each video clock.
#define LCD_PIXELS_PER_VCLK 4
// The panel takes a video clock of about 1.1 MHz at 64 MHz MCLK.
#define LCD_CLKVAL 28
#define LCD_DITHMODE 0x12210U  // the dithering mode the chip's manual gives for 16 greys

static_assert((LCDCON1_CLKVAL(LCD_CLKVAL) | LCDCON1_DISMODE_4BIT_SINGLE) == 0x1C020U, "LCDCON1");
static_assert((LCDCON2_HOZVAL(LCD_WIDTH / LCD_PIXELS_PER_VCLK - 1) | LCDCON2_LINEVAL(LCD_HEIGHT - 1)) == 0x13CEFU,
              "LCDCON2");
static_assert(LCDSADDR3_PAGEWIDTH(LCD_LINE_BYTES / 2) == 0x50U, "LCDSADDR3");

// Two pixels a byte, the even x in the high nibble; the frame buffer is white at load.
static uint8 lcd_buffer[LCD_BUFFER_SIZE] LCD_BUFFER_PLACEMENT;

static uint8 state = OFF;

// The nibble rule: replaces pixel (x, y) and keeps its neighbour in the same byte.
#define LCD_PUTPIXEL(x, y, c)                                                                      \
    (lcd_buffer[(x) / 2 + (y) * LCD_LINE_BYTES] =                                                  \
         (uint8)((lcd_buffer[(x) / 2 + (y) * LCD_LINE_BYTES] & ~(0xF0U >> ((x) % 2) * 4)) |        \
                 (((c) & 0xFU) << (1 - (x) % 2) * 4)))

void lcd_init(void)
{
    power_on(LCD);
    PCOND = 0xAAAAU; // PD0..PD7: the controller's data and timing outputs
    PUPD = 0xFFU;    // their pull-ups off
    DITHMODE = LCD_DITHMODE;
    // Duty patterns of the dithering for the 16 grey levels.
    DP1_2 = 0xA5A5U;
    DP4_7 = 0xBA5DA65U;
    DP3_5 = 0xA5A5FU;
    DP2_3 = 0xD6BU;
    DP5_7 = 0xEB7B5EDU;
    DP3_4 = 0x7DBEU;
    DP4_5 = 0x7EBDFU;
    DP6_7 = 0x7FDFBFEU;
    // The colour tables play no part in grey mode.
    REDLUT = 0x0U;
    GREENLUT = 0x0U;
    BLUELUT = 0x0U;
    LCDCON2 = LCDCON2_HOZVAL(LCD_WIDTH / LCD_PIXELS_PER_VCLK - 1) | LCDCON2_LINEVAL(LCD_HEIGHT - 1);
    LCDCON3 = 0x0U; // self-refresh off
    const uint32 start = (uint32)(uintptr_t)lcd_buffer;
    LCDSADDR1 = LCDSADDR1_MODESEL_16GREY | LCDSADDR_FIELDS(start);
    LCDSADDR2 = LCDSADDR2_BSWP | LCDSADDR2_BASEL(start + LCD_BUFFER_SIZE);
    LCDSADDR3 = LCDSADDR3_PAGEWIDTH(LCD_LINE_BYTES / 2); // no gap between lines
    // Shortest line pulse and delay, no inverted signals, output off.
    LCDCON1 = LCDCON1_CLKVAL(LCD_CLKVAL) | LCDCON1_DISMODE_4BIT_SINGLE;
    lcd_off();
}

void lcd_on(void)
{
    LCDCON1 |= LCDCON1_ENVID;
    state = ON;
}

void lcd_off(void)
{
    LCDCON1 &= ~LCDCON1_ENVID;
    state = OFF;
}

uint8 lcd_status(void) { return state; }

void lcd_clear(void)
{
    for (uint32 i = 0; i < LCD_BUFFER_SIZE; i++) {
        lcd_buffer[i] = 0;
    }
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c)
{
    if (x < LCD_WIDTH && y < LCD_HEIGHT) {
        LCD_PUTPIXEL(x, y, c);
    }
}

uint8 lcd_getpixel(uint16 x, uint16 y)
{
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) {
        return WHITE;
    }
    const uint8 b = lcd_buffer[x / 2 + y * LCD_LINE_BYTES];
    return (x % 2 == 0) ? (uint8)(b >> 4) : (uint8)(b & 0xFU);
}

// Positions are taken as 32-bit numbers so that nothing wraps around onto the screen.
static void fill(uint32 xleft, uint32 xright, uint32 yup, uint32 ydown, uint8 color)
{
    if (xright >= LCD_WIDTH) {
        xright = LCD_WIDTH - 1;
    }
    if (ydown >= LCD_HEIGHT) {
        ydown = LCD_HEIGHT - 1;
    }
    for (uint32 y = yup; y <= ydown; y++) {
        for (uint32 x = xleft; x <= xright; x++) {
            LCD_PUTPIXEL(x, y, color);
        }
    }
}

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width)
{
    if (width > 0) {
        fill(xleft, xright, y, (uint32)y + width - 1U, color);
    }
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width)
{
    if (width > 0) {
        fill(x, (uint32)x + width - 1U, yup, ydown, color);
    }
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width)
{
    // Each round draws the four edges by the line rules, so an edge whose line runs the wrong way
    // round draws nothing and the other two remain. Signed, so that the right and bottom edges
    // can move inwards past 0 without wrapping round onto the screen.
    int32 l = xleft, r = xright, t = yup, b = ydown;
    // Once neither pair of edges is in order no later round draws anything.
    for (uint32 k = 0; k < width && (l <= r || t <= b); k++) {
        if (l <= r) {
            fill((uint32)l, (uint32)r, (uint32)t, (uint32)t, color);
            if (b >= 0) {
                fill((uint32)l, (uint32)r, (uint32)b, (uint32)b, color);
            }
        }
        if (t <= b) {
            fill((uint32)l, (uint32)l, (uint32)t, (uint32)b, color);
            if (r >= 0) {
                fill((uint32)r, (uint32)r, (uint32)t, (uint32)b, color);
            }
        }
        l++;
        t++;
        r--;
        b--;
    }
}

void lcd_putWallpaper(uint8 *bmp)
{
    // Offset of the pixel data in the BMP file header, little-endian and maybe unaligned.
    const uint32 offset = (uint32)bmp[10] | ((uint32)bmp[11] << 8) | ((uint32)bmp[12] << 16) |
                          ((uint32)bmp[13] << 24);
    const uint8 *src = bmp + offset;
    // BMP rows run bottom-up; palette index v shows as level 15 - v in both nibbles.
    for (uint32 s = 0; s < LCD_HEIGHT; s++) {
        uint8 *dst = lcd_buffer + (LCD_HEIGHT - 1U - s) * LCD_LINE_BYTES;
        for (uint32 i = 0; i < LCD_LINE_BYTES; i++) {
            dst[i] = (uint8)~*src++;
        }
    }
}

// The cell rule at scale k: font pixel (c, r) becomes the k x k block at (x + k c, y + k r),
// glyph pixels in `color`, the others WHITE. What lies beyond the screen is left out.
void lcd_putchar_scaled(uint16 x, uint16 y, uint8 color, char ch, uint8 scale)
{
    const uint32 k = scale;
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT || (k != 1U && k != 2U && k != 4U)) {
        return;
    }
    // Whole bytes, two pixels each (the even one in the high nibble): a font row's bytes are
    // built on its first line and copied from the line above onto the other k - 1. A cell that
    // starts on an odd column begins in the low nibble of its first byte and ends in the high
    // nibble of one byte more; the other nibble of those two keeps what the screen had. Bytes
    // right of the screen's edge and lines below it are left out: a pixel pair never straddles
    // the edge. k is a power of two, so font columns come from screen ones by a shift (the core
    // has no divide instruction).
    const uint32 shift = k >> 1; // 1, 2, 4 -> 0, 1, 2
    const uint8 *glyph = &font[(uint32)(uint8)ch * FONT_GLYPH_BYTES];
    const uint8 c = (uint8)(color & 0xFU);
    const uint32 odd = x & 1U;
    const uint32 n = (4U << shift) + odd; // bytes the cell touches
    const uint32 on_screen = LCD_LINE_BYTES - x / 2U;
    const uint32 end = on_screen < n ? on_screen : n;
    uint32 lines = LCD_HEIGHT - (uint32)y;
    uint8 *line = lcd_buffer + (uint32)y * LCD_LINE_BYTES + x / 2U;
    for (uint32 r = 0; r < FONT_GLYPH_BYTES * k; r++, line += LCD_LINE_BYTES) {
        if (lines-- == 0U) {
            return;
        }
        // The nibbles kept beside an odd cell, read before the line is written.
        const uint8 first = line[0];
        const uint8 after = line[end - 1U];
        if ((r & (k - 1U)) == 0U) {
            // The first line of a font row: its bytes from the font.
            const uint32 bits = glyph[r >> shift];
            for (uint32 b = 0; b < end; b++) {
                // Font columns of the byte's even and odd pixel; a pixel outside the cell reads
                // any column (its nibble is put back).
                const uint32 left = ((2U * b - odd) >> shift) & 7U;
                const uint32 right = ((2U * b + 1U - odd) >> shift) & 7U;
                const uint8 hi = (bits << left & 0x80U) != 0U ? c : (uint8)WHITE;
                const uint8 lo = (bits << right & 0x80U) != 0U ? c : (uint8)WHITE;
                line[b] = (uint8)(hi << 4 | lo);
            }
        } else {
            // The others: a copy of the line above.
            for (uint32 b = 0; b < end; b++) {
                line[b] = (line - LCD_LINE_BYTES)[b];
            }
        }
        if (odd != 0U) {
            line[0] = (uint8)((line[0] & 0x0FU) | (first & 0xF0U));
            if (end == n) {
                line[end - 1U] = (uint8)((line[end - 1U] & 0xF0U) | (after & 0x0FU));
            }
        }
    }
}

// Draws s from x rightwards, 8 k pixels a character, up to the right edge.
static void put_string(uint16 x, uint16 y, uint8 color, const char *s, uint32 k)
{
    for (uint32 cx = x; *s != '\0' && cx < LCD_WIDTH; cx += 8U * k) {
        lcd_putchar_scaled((uint16)cx, y, color, *s++, k);
    }
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch) { lcd_putchar_scaled(x, y, color, ch, 1); }

void lcd_puts(uint16 x, uint16 y, uint8 color, char *s) { put_string(x, y, color, s, 1); }

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i)
{
    static char text[FORMAT_INT_SIZE];
    put_string(x, y, color, format_int(&text[sizeof text - 1], i), 1);
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char text[FORMAT_HEX_SIZE];
    put_string(x, y, color, format_hex(&text[sizeof text - 1], i), 1);
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch) { lcd_putchar_scaled(x, y, color, ch, 2); }

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, char *s) { put_string(x, y, color, s, 2); }

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i)
{
    static char text[FORMAT_INT_SIZE];
    put_string(x, y, color, format_int(&text[sizeof text - 1], i), 2);
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char text[FORMAT_HEX_SIZE];
    put_string(x, y, color, format_hex(&text[sizeof text - 1], i), 2);
}
