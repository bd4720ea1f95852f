// The font table's content rule over all 256 codes, and the text writers at single and double
// size: the cell rule, strings and the number writers.

#include <string>

#include "tests/support/firmware_fixture.h"
#include "lcd.h"
#include "tests/support/lcd_canvas.h"

namespace {

// Both fields stay at -1 for a glyph without a set bit, so a top below zero is the sign of a blank
// glyph.
struct Extent {
    int top = -1;
    int bottom = -1;
};

// Scans the 16 bytes of one glyph, which start at code * 16. The first non-zero row fixes top and
// each later one moves bottom, so empty rows inside a glyph do not end the scan. 'A' gives top 3
// and bottom 11.
Extent rows_used(unsigned code)
{
    Extent e;
    for (int r = 0; r < 16; ++r) {
        if (font[code * 16 + static_cast<unsigned>(r)] != 0) {
            e.top = e.top < 0 ? r : e.top;
            e.bottom = r;
        }
    }
    return e;
}

TEST(FontTest, HoldsPrintableAsciiAndTheNWithTildeAndNothingElse)
{
    for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        // The space, 0x20, and 0x7F lie just outside the range, so both must be blank like the
        // control codes.
        const bool drawn = (code >= 0x21 && code <= 0x7E) || code == 0xD1 || code == 0xF1;
        const Extent e = rows_used(code);
        EXPECT_EQ(e.top >= 0, drawn);
        // A blank glyph has no extent: its bottom of -1 would pass the row limits below without
        // meaning anything.
        if (!drawn) {
            continue;
        }
        EXPECT_GE(e.top, 1) << "row 0 stays empty";
        EXPECT_LE(e.bottom, 13) << "rows 14 and 15 stay empty";
        for (unsigned r = 0; r < 16; ++r) {
            // Bit 0 is the rightmost column. '%' is exempt because its rows 0xC3 and 0x63 reach
            // into that column.
            EXPECT_TRUE(code == '%' || (font[code * 16 + r] & 1) == 0) << "column 7 stays empty, row " << r;
        }
    }
    for (unsigned r = 0; r < 16; ++r) {
        EXPECT_EQ(font[0xD1 * 16 + r], font[0xF1 * 16 + r]) << "both hold the small n with tilde";
    }
}

TEST(FontTest, KeepsTheMetrics)
{
    // The glyphs of a group share a bottom row and, unless top is -1, a top row. A font edit that
    // shifts one letter against its neighbours fails here even if the glyph still keeps the
    // general limits.
    struct Group {
        const char *chars;
        int top;  // -1: any
        int bottom;
    };
    const Group groups[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 3, 11},
        {"acemnorsuvwxz", 6, 11},
        {"bdhkl", 3, 11},
        {"gjpqy_", -1, 13},
    };
    for (const Group &g : groups) {
        for (const char *c = g.chars; *c != '\0'; ++c) {
            SCOPED_TRACE(std::string("glyph ") + *c);
            const Extent e = rows_used(static_cast<unsigned char>(*c));
            if (g.top >= 0) {
                EXPECT_EQ(e.top, g.top);
            }
            EXPECT_EQ(e.bottom, g.bottom);
        }
    }
}

TEST(FontTest, TellingRowsAreExact)
{
    struct Telling {
        unsigned code;
        std::uint8_t rows[16];
    };
    // Bit 7 is the leftmost column: row 3 of 'A' is 0x10, a single pixel in column 3. Comparing
    // all 16 bytes catches a mirrored or shifted glyph, which the extent checks alone could let
    // pass.
    const Telling glyphs[] = {
        {'A', {0x00, 0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
        {'0', {0x00, 0x00, 0x00, 0x7C, 0xC6, 0xCE, 0xDE, 0xF6, 0xE6, 0xC6, 0xC6, 0x7C, 0x00, 0x00, 0x00, 0x00}},
        {'g', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0xCC, 0xCC, 0xCC, 0x7C, 0x0C, 0xCC, 0x78, 0x00, 0x00}},
        {'%', {0x00, 0x00, 0x00, 0x00, 0x00, 0xC3, 0xC6, 0x0C, 0x18, 0x30, 0x63, 0xC3, 0x00, 0x00, 0x00, 0x00}},
        {0xD1, {0x00, 0x00, 0x76, 0xDC, 0x00, 0x00, 0xDC, 0x66, 0x66, 0x66, 0x66, 0x66, 0x00, 0x00, 0x00, 0x00}},
        {0xF1, {0x00, 0x00, 0x76, 0xDC, 0x00, 0x00, 0xDC, 0x66, 0x66, 0x66, 0x66, 0x66, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Telling &t : glyphs) {
        for (unsigned r = 0; r < 16; ++r) {
            EXPECT_EQ(font[t.code * 16 + r], t.rows[r]) << "code " << t.code << " row " << r;
        }
    }
}

// Each test starts with a cleared, lit screen. It draws through the driver, repeats the same
// drawing on a Canvas and compares the two whole pictures, so stray pixels anywhere count as well.
class TextTest : public FirmwareTest {
protected:
    TextTest()
    {
        lcd_init();
        lcd_clear();
        lcd_on();
    }
    kivo::LcdPicture picture() { return board.lcd.picture(); }
    // A grey background, so that the white of a cell shows as written.
    void background()
    {
        // Outlines grow inward by one pixel a round, so 120 rounds fill the 240 rows: the last
        // round draws rows 119 and 120.
        lcd_draw_box(0, 0, 319, 239, LIGHTGRAY, 120);
        expected.fill(0, 0, 319, 239, LIGHTGRAY);
    }
    // Starts out white like the cleared screen. Whatever a test draws on the screen must be
    // repeated here before the comparison.
    Canvas expected;
};

TEST_F(TextTest, ACellIsTheGlyphInColourOnWhite)
{
    background();
    lcd_putchar(0, 0, BLACK, 'A');
    const kivo::LcdPicture p = picture();
    // 0xFE has bits 7 to 1 set, which puts colour in columns 0 to 6 and leaves column 7 white.
    for (unsigned x = 0; x < 7; ++x) {
        EXPECT_EQ(p.at(x, 8), BLACK) << "row 8 is 0xFE, x " << x;
    }
    EXPECT_EQ(p.at(7, 8), WHITE);
    // 'A' uses rows 3 to 11 only. The other rows must still turn from grey to white, since a cell
    // overwrites its background.
    for (unsigned y : {0U, 1U, 2U, 12U, 13U, 14U, 15U}) {
        for (unsigned x = 0; x < 8; ++x) {
            EXPECT_EQ(p.at(x, y), WHITE) << x << "," << y;
        }
    }
    EXPECT_EQ(p.at(8, 8), LIGHTGRAY) << "the cell ends at column 7";
    EXPECT_EQ(p.at(0, 16), LIGHTGRAY) << "and at row 15";
}

TEST_F(TextTest, CellRuleHoldsForEveryCodeAtBothSizes)
{
    background();
    // Odd and even columns, so that cells start in either nibble of a byte.
    for (unsigned code = 0; code < 256; ++code) {
        // Steps of 9 and 17 leave a grey line between the 8 x 16 cells, where a cell drawn too
        // large would show. The last cell starts at 292, 122 and ends at 299, 137, so all 256 fit.
        const long x = 13 + 9 * (code % 32);
        const long y = 3 + 17 * (code / 32);
        lcd_putchar(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), DARKGRAY, static_cast<char>(code));
        expected.cell(x, y, static_cast<unsigned char>(code), 1, DARKGRAY);
    }
    EXPECT_TRUE(shows(picture(), expected));

    // The space, 0x0A and 0x80 have blank glyphs and must give plain white cells. The row at 200
    // lies clear of the single-size cells, which are still on the screen and are compared again.
    const unsigned char codes[] = {'A', 'g', '%', 0xF1, ' ', 0x0A, 0x80, '#', 'W'};
    long x = 1;
    for (unsigned char code : codes) {
        lcd_putchar_x2(static_cast<std::uint16_t>(x), 200, BLACK, static_cast<char>(code));
        expected.cell(x, 200, code, 2, BLACK);
        x += 17;
    }
    EXPECT_TRUE(shows(picture(), expected));
}

TEST_F(TextTest, StringsAdvanceOneCellACharacter)
{
    background();
    char ab[] = "ab";
    char control[] = "x\ny";
    lcd_puts(0, 0, BLACK, ab);
    lcd_puts_x2(0, 20, BLACK, ab);
    lcd_puts(0, 60, BLACK, control);  // a line feed draws the blank glyph: a white cell
    expected.cell(0, 0, 'a', 1, BLACK);
    expected.cell(8, 0, 'b', 1, BLACK);
    expected.cell(0, 20, 'a', 2, BLACK);
    expected.cell(16, 20, 'b', 2, BLACK);
    expected.text(0, 60, "x\ny", 1, BLACK);
    EXPECT_TRUE(shows(picture(), expected));
}

TEST_F(TextTest, NumberWritersAreExactForEveryWidth)
{
    struct Decimal {
        std::int32_t value;
        const char *text;
    };
    // The values cover zero, both signs, inner and final zeros and the two ends of the range. The
    // lowest is written as a subtraction because 2147483648 does not fit a 32-bit int, and its
    // magnitude has no positive counterpart there.
    const Decimal decimals[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {10, "10"}, {-10, "-10"}, {100, "100"}, {-45, "-45"},
        {1234567890, "1234567890"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"},
    };
    for (const Decimal &d : decimals) {
        SCOPED_TRACE(d.text);
        // The canvas is new for each value, so the screen must be blank too, or digits of the
        // number before would remain. Both sizes then fit on it: rows 10 to 25 and rows 40 to 71.
        lcd_clear();
        lcd_putint(3, 10, BLACK, d.value);
        lcd_putint_x2(5, 40, DARKGRAY, d.value);
        Canvas want;
        want.text(3, 10, d.text, 1, BLACK);
        want.text(5, 40, d.text, 2, DARKGRAY);
        EXPECT_TRUE(shows(picture(), want));
    }
    struct Hex {
        std::uint32_t value;
        const char *text;
    };
    // Hexadecimal comes out in lower case without prefix or leading zeros. The last two values
    // have the top bit set and must not be taken as negative.
    const Hex hexes[] = {
        {0, "0"}, {0xA, "a"}, {0x10, "10"}, {0xC100000, "c100000"}, {0xFFFFFFFF, "ffffffff"}, {0x80000001, "80000001"},
    };
    for (const Hex &h : hexes) {
        SCOPED_TRACE(h.text);
        lcd_clear();
        lcd_puthex(3, 10, BLACK, h.value);
        lcd_puthex_x2(5, 40, BLACK, h.value);
        Canvas want;
        want.text(3, 10, h.text, 1, BLACK);
        want.text(5, 40, h.text, 2, BLACK);
        EXPECT_TRUE(shows(picture(), want));
    }
}

}  // namespace
