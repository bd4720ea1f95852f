// Quadruple-size text: the 4 x 4 cell rule, the wrap rules of the string and number writers,
// the UTF-8 lead byte, and cells that reach past the edges of the screen.

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/firmware_fixture.h"
#include "lcd.h"
#include "tests/support/lcd_canvas.h"
#include "lcd_putsx4.h"

namespace {

// Each test starts with a cleared, lit screen and checks the whole picture against a Canvas, which
// is drawn cell by cell at scale 4. A cell is then 32 columns by 64 rows.
class PutsX4Test : public FirmwareTest {
protected:
    PutsX4Test()
    {
        lcd_init();
        lcd_clear();
        lcd_on();
    }
    kivo::LcdPicture picture() { return board.lcd.picture(); }
    Canvas expected;
};

TEST_F(PutsX4Test, EveryFontPixelBecomesAFourByFourBlock)
{
    lcd_draw_box(0, 0, 319, 239, DARKGRAY, 120);
    expected.fill(0, 0, 319, 239, DARKGRAY);
    const unsigned char codes[] = {'A', 'g', '%', 0xF1, '0', '8', 0x80};
    // The seven cells start at 1, 46, 91 and so on up to 271, alternately in odd and even columns,
    // so both halves of a byte occur as a start.
    long x = 1;
    long y = 2;
    for (unsigned char code : codes) {
        lcd_putchar_x4(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), BLACK, static_cast<char>(code));
        expected.cell(x, y, code, 4, BLACK);
        x += 45;
        if (x > 280) {
            x = 3;
            y += 70;
        }
    }
    EXPECT_TRUE(shows(picture(), expected));
    const kivo::LcdPicture p = picture();
    // 'A' row 3 is 0x10: font column 3 is screen columns 13..16 of the cell at x 1, rows 14..17.
    EXPECT_EQ(p.at(13, 14), BLACK);
    EXPECT_EQ(p.at(16, 17), BLACK);
    EXPECT_EQ(p.at(12, 14), WHITE);
    EXPECT_EQ(p.at(17, 17), WHITE);
}

TEST_F(PutsX4Test, CellsAreOpaque)
{
    lcd_putchar_x4(40, 40, BLACK, '8');
    lcd_putchar_x4(40, 40, DARKGRAY, '1');
    // Only the second glyph is expected: its cell must write white over the pixels that the first
    // one set.
    expected.cell(40, 40, '1', 4, DARKGRAY);
    EXPECT_TRUE(shows(picture(), expected)) << "no trace of the 8";
    lcd_putchar_x4(40, 40, BLACK, ' ');
    EXPECT_TRUE(shows(picture(), Canvas{})) << "a space clears the cell";
}

TEST_F(PutsX4Test, NumbersAreNeverSplitAndKeepEveryDigit)
{
    struct Case {
        const char *what;
        std::uint16_t x, y;
        std::int32_t value;
        long at_x, at_y;  // where the first cell goes
        const char *cells;
    };
    // A number stays on its line only if x + 32 * digits is at most 319. Three digits from 224
    // reach 320 and move to column 0, 64 rows down; from 223 they reach 319 and stay. The sign is
    // left out of the sum: -45 at 255 gives 255 + 64 = 319. From y 200 the next line would be 264,
    // below row 239, so the number goes to row 0. Ten digits give 320 even from column 0, so they
    // always move down a line.
    const Case cases[] = {
        {"zero is one cell", 10, 0, 0, 10, 0, "0"},
        {"the sign has a cell of its own", 10, 0, -45, 10, 0, "-45"},
        {"inner and final zeros are drawn", 10, 0, 100, 10, 0, "100"},
        {"ending on the last column does not fit", 224, 0, 123, 0, 64, "123"},
        {"ending one column before it does", 223, 0, 123, 223, 0, "123"},
        {"the sign does not count", 255, 100, -45, 255, 100, "-45"},
        {"below the last line the number goes to the top", 260, 200, 77, 0, 0, "77"},
        {"ten digits never fit, not even from column 0", 0, 64, 2147483647, 0, 128, "2147483647"},
        {"the most negative value", 0, 0, -2147483647 - 1, 0, 64, "-2147483648"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lcd_clear();
        lcd_putint_x4(c.x, c.y, BLACK, c.value);
        Canvas want;
        want.text(c.at_x, c.at_y, c.cells, 4, BLACK);
        EXPECT_TRUE(shows(picture(), want));
    }
}

TEST_F(PutsX4Test, StringsWrapBeforeTheLastColumnAndBelowTheLastRow)
{
    char ten[] = "0123456789";
    // The ninth cell starts at 256 and reaches 288. The tenth would reach 320, which counts as not
    // fitting although its last column is 319, so it goes to the next line.
    lcd_puts_x4(0, 0, BLACK, ten);
    expected.text(0, 0, "012345678", 4, BLACK);
    expected.cell(0, 64, '9', 4, BLACK);
    EXPECT_TRUE(shows(picture(), expected)) << "nine cells a line, never ten";

    lcd_clear();
    lcd_puts_x4(0, 192, BLACK, ten);
    Canvas top;
    top.text(0, 192, "012345678", 4, BLACK);  // the bottom line is cut at row 239
    top.cell(0, 0, '9', 4, BLACK);
    EXPECT_TRUE(shows(picture(), top)) << "the next line would start below row 239";

    lcd_clear();
    char late[] = "ab";
    lcd_puts_x4(300, 10, BLACK, late);  // the first cell is drawn where asked, cut at the edge
    Canvas edge;
    edge.cell(300, 10, 'a', 4, BLACK);
    // After the cell at 300 the next would start at 332, so it wraps to column 0 and to row 10 +
    // 64 = 74.
    edge.cell(0, 74, 'b', 4, BLACK);
    EXPECT_TRUE(shows(picture(), edge));
}

TEST_F(PutsX4Test, TheUtf8LeadByteIsSkipped)
{
    struct Case {
        const char *what;
        std::string bytes;
        std::string cells;
    };
    // The literals are split because a hexadecimal escape takes in every hex digit that follows,
    // and b and d are hex digits. The last case puts the terminator right after the lead byte,
    // where skipping two bytes would run past the end.
    const Case cases[] = {
        {"the byte after it is drawn as it is", "a\xC3\xF1" "b", "a\xF1" "b"},
        {"a second lead byte is drawn", "\xC3\xC3" "d", "\xC3" "d"},
        {"a lead byte before the end ends the string", "ab\xC3", "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lcd_clear();
        // The text takes rows 0 to 63, so this band has to come through unchanged. It is 64 rows
        // high and solid after 32 rounds; the rounds beyond that draw nothing.
        lcd_draw_box(0, 100, 319, 163, LIGHTGRAY, 40);
        // Exactly the bytes and the terminator on the heap: AddressSanitizer sees any read beyond.
        const std::unique_ptr<char[]> text(new char[c.bytes.size() + 1]);
        // The extra byte is the terminator, which c_str() guarantees to follow the characters.
        std::memcpy(text.get(), c.bytes.c_str(), c.bytes.size() + 1);
        lcd_puts_x4(0, 0, BLACK, text.get());
        Canvas want;
        want.fill(0, 100, 319, 163, LIGHTGRAY);
        want.text(0, 0, c.cells, 4, BLACK);
        EXPECT_TRUE(shows(picture(), want));
    }
}

TEST_F(PutsX4Test, CellsBeyondTheEdgesAreCut)
{
    lcd_putchar_x4(300, 200, BLACK, 'W');
    lcd_putchar_x4(0, 230, BLACK, 'M');
    lcd_putchar_x4(320, 0, BLACK, 'M');
    lcd_putchar_x4(0, 240, BLACK, 'M');
    lcd_putchar_x4(65520, 10, BLACK, 'M');  // in 16 bits the cell would wrap onto column 0
    // In 16 bits row 36 of this cell would wrap to row 0, as 65500 + 36 = 65536, and the lower
    // part of the glyph would show at the top.
    lcd_putchar_x4(10, 65500, BLACK, 'M');
    // Only the first two cells overlap the screen: 'W' keeps 20 columns and 40 rows, 'M' the top
    // 10 rows. The other four must leave no pixel.
    expected.cell(300, 200, 'W', 4, BLACK);
    expected.cell(0, 230, 'M', 4, BLACK);
    EXPECT_TRUE(shows(picture(), expected));
}

}  // namespace
