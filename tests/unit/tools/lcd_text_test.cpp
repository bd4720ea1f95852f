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

// The text on the screen found wherever it is: runs of each size at odd pixels, a single blank
// inside a run and two between runs, the larger size first where a smaller one would read the
// same pixels, nothing from a line or a cell of punctuation alone.
TEST_F(LcdTextTest, FindsTheTextOnTheScreenWhereverItIs)
{
    char menu[] = "0 Set diameter  ENG";
    char odd[] = "km/h";
    char dashes[] = "----";
    char big[] = "08";
    lcd_puts(77, 135, BLACK, menu);
    lcd_puts(249, 79, DARKGRAY, odd);
    lcd_puts(10, 200, BLACK, dashes);
    lcd_puts_x2(38, 64, BLACK, big);
    lcd_putchar_x4(186, 2, BLACK, '1');
    for (unsigned x = 0; x < 320; ++x) {
        lcd_putpixel(x, 230, BLACK);  // a rule across the screen
    }
    using kivo::image::ScreenText;
    const std::vector<ScreenText> expected = {
        {186, 2, 4, "1"},
        {38, 64, 2, "08"},
        {249, 79, 1, "km/h"},
        {77, 135, 1, "0 Set diameter"},
        {77 + 16 * 8, 135, 1, "ENG"},
    };
    EXPECT_EQ(kivo::image::find_text(board.lcd.picture(), glyphs), expected);
    EXPECT_EQ(kivo::image::find_text(board.lcd.picture(), glyphs, 2).size(), 2U) << "at most as many as asked for";
}

}  // namespace
