// Text drawn by the firmware's own lcd routines, read back from the panel with the font.

#include <algorithm>

#include "tests/support/firmware_fixture.h"
#include "tools/image/lcd_text.h"
#include "lcd.h"
#include "lcd_putsx4.h"

namespace {

using kivo::image::match_text;
using kivo::image::read_cell;

class LcdTextTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        std::copy(std::begin(font), std::end(font), glyphs.begin());
        lcd_init();
        lcd_clear();
        lcd_on();
    }
    kivo::image::Font glyphs{};
};

TEST_F(LcdTextTest, ReadsBackEverySizeAndInkOfAnyGrey)
{
    char small[] = "Kivo 0-9 km/h %";
    char medium[] = "Tama\xF1o";
    lcd_puts(8, 10, BLACK, small);
    lcd_puts_x2(0, 40, LIGHTGRAY, medium);
    lcd_putchar_x4(280, 170, DARKGRAY, '7');
    lcd_putchar_x4(248, 170, BLACK, '-');
    const kivo::LcdPicture picture = board.lcd.picture();
    ASSERT_TRUE(picture.lit);
    struct Case {
        unsigned x, y, scale;
        const char *text;
    };
    for (const Case &c : {Case{8, 10, 1, "Kivo 0-9 km/h %"}, Case{0, 40, 2, "Tama\xF1o"}, Case{248, 170, 4, "-7"},
                          Case{24, 10, 1, "vo"}}) {
        SCOPED_TRACE(c.text);
        const auto m = match_text(picture, glyphs, c.x, c.y, c.scale, c.text);
        EXPECT_TRUE(m.matches) << m.shown;
        EXPECT_EQ(m.shown, c.text);
    }
    EXPECT_EQ(read_cell(picture, glyphs, 8 + 4 * 8, 10, 1), ' ') << "a blank cell reads as a space";
    EXPECT_EQ(read_cell(picture, glyphs, 4 * 16, 40, 2), 0xD1) << "ñ stands at 0xD1 and 0xF1; the lower code is read";
}

// What a failed match reports: the glyph the cell does show, '?' where none matches.
TEST_F(LcdTextTest, AWrongOrDamagedCellFailsAndSaysWhatIsThere)
{
    char text[] = "Kivo";
    lcd_puts(8, 10, BLACK, text);
    lcd_putchar_x2(100, 100, BLACK, 'A');
    lcd_putpixel(100 + 15, 100 + 31, BLACK);  // one stray pixel in the corner of the 'A' cell
    const kivo::LcdPicture picture = board.lcd.picture();
    struct Case {
        unsigned x, y, scale;
        const char *expected;
        const char *shown;
    };
    const Case cases[] = {
        {8, 10, 1, "Kiwo", "Kivo"},   // another character
        {8, 10, 1, "Kivo!", "Kivo "}, // one cell too many: blank
        {9, 10, 1, "K", "?"},         // a pixel off: no glyph lines up
        {8, 10, 2, "K", "?"},         // the wrong size
        {100, 100, 2, "A", "?"},      // a stray pixel spoils the cell
        {312, 10, 1, "  ", " ?"},     // the second cell lies off the screen
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        const auto m = match_text(picture, glyphs, c.x, c.y, c.scale, c.expected);
        EXPECT_FALSE(m.matches);
        EXPECT_EQ(m.shown, c.shown);
    }
}

TEST_F(LcdTextTest, ADarkPanelShowsOnlyBlanks)
{
    char text[] = "A";
    lcd_puts(0, 0, BLACK, text);
    lcd_off();
    const auto m = match_text(board.lcd.picture(), glyphs, 0, 0, 1, "A");
    EXPECT_FALSE(m.matches);
    EXPECT_EQ(m.shown, " ");
}

}  // namespace
