// The LCD driver against the LCD controller model: set-up, the pixel layout as the panel shows
// it, lines, boxes, the wallpaper, and what happens at the edges of the screen.

#include <limits>
#include <vector>

#include "tests/support/firmware_fixture.h"
#include "tests/support/chip_map.h"
#include "tools/image/wallpaper.h"
#include "lcd.h"
#include "tests/support/lcd_canvas.h"

extern "C" std::uint8_t __start_kivo_lcdbuffer[];  // NOLINT(bugprone-reserved-identifier)

namespace {

class LcdTest : public FirmwareTest {
protected:
    void start()
    {
        lcd_init();
        lcd_clear();
        lcd_on();
    }
    kivo::LcdPicture picture() { return board.lcd.picture(); }
    Canvas expected;
};

TEST_F(LcdTest, InitSetsUpTheControllerForThePanelAndLeavesItOff)
{
    set_reg(chip::kCLKCON, 0);
    set_reg(chip::kCLKCON, 0x400);  // GPIO only, so that the ports answer
    lcd_init();
    EXPECT_EQ(reg(chip::kCLKCON) & 0x4C0, 0x4C0U) << "LCD, BDMA and GPIO clocks";
    EXPECT_EQ(lcd_status(), OFF);
    EXPECT_EQ(reg(chip::kPCOND), 0xAAAAU);
    EXPECT_EQ(reg(chip::kPUPD), 0xFFU);
    EXPECT_EQ(reg(chip::kDITHMODE), 0x12210U);
    EXPECT_EQ(reg(chip::kLCDCON1), 0x1C020U);
    EXPECT_EQ(reg(chip::kLCDCON2), 0x13CEFU);
    EXPECT_EQ(reg(chip::kLCDCON3), 0x0U);
    EXPECT_EQ(reg(chip::kLCDSADDR3), 0x50U);
    // Bank and base of the buffer, 16 greys; its end and the byte swap.
    const auto start = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__start_kivo_lcdbuffer));
    EXPECT_EQ(reg(chip::kLCDSADDR1), (start >> 1) | 0x10000000U);
    EXPECT_EQ(reg(chip::kLCDSADDR2), (((start + 38400) & 0x3FFFFFU) >> 1) | 0x20000000U);
    EXPECT_FALSE(picture().lit);
}

TEST_F(LcdTest, OnAndOffChangeOnlyEnvid)
{
    lcd_init();
    set_reg(chip::kLCDCON1, 0x1C020 | 0x300 | 0x80);  // longest line delay, MMODE: still a valid set-up
    lcd_on();
    EXPECT_EQ(reg(chip::kLCDCON1), 0x1C3A1U);
    EXPECT_EQ(lcd_status(), ON);
    EXPECT_TRUE(picture().lit);
    lcd_off();
    EXPECT_EQ(reg(chip::kLCDCON1), 0x1C3A0U);
    EXPECT_EQ(lcd_status(), OFF);
    EXPECT_FALSE(picture().lit);
}

TEST_F(LcdTest, PixelsFollowTheNibbleLayout)
{
    start();
    lcd_putpixel(0, 0, BLACK);
    expected.set(0, 0, BLACK);
    EXPECT_TRUE(shows(picture(), expected)) << "byte 0 is 0xF0";
    lcd_putpixel(1, 0, BLACK);
    expected.set(1, 0, BLACK);
    EXPECT_TRUE(shows(picture(), expected)) << "byte 0 is 0xFF";
    EXPECT_EQ(lcd_getpixel(1, 0), 0xF);

    // Each write keeps the other pixel of its byte.
    lcd_putpixel(6, 3, LIGHTGRAY);
    lcd_putpixel(7, 3, DARKGRAY);
    lcd_putpixel(6, 3, 0x3);
    lcd_putpixel(319, 239, DARKGRAY);
    lcd_putpixel(318, 239, 0x1);
    lcd_putpixel(318, 239, WHITE);
    expected.set(6, 3, 0x3);
    expected.set(7, 3, DARKGRAY);
    expected.set(319, 239, DARKGRAY);
    EXPECT_TRUE(shows(picture(), expected));
    EXPECT_EQ(lcd_getpixel(6, 3), 0x3);
    EXPECT_EQ(lcd_getpixel(7, 3), DARKGRAY);
    EXPECT_EQ(lcd_getpixel(319, 239), DARKGRAY);
    EXPECT_EQ(lcd_getpixel(318, 239), WHITE);

    // A colour is four bits: the rest cannot spill into the neighbour.
    lcd_putpixel(101, 50, 0xF5);
    expected.set(101, 50, 0x5);
    EXPECT_TRUE(shows(picture(), expected));

    lcd_clear();
    EXPECT_TRUE(shows(picture(), Canvas{}));
}

TEST_F(LcdTest, LinesCoverTheirRangesInclusively)
{
    struct Case {
        const char *what;
        bool horizontal;
        std::uint16_t from, to, at, width;
        long x0, y0, x1, y1;  // the black rectangle expected, or x0 > x1 for none
    };
    const Case cases[] = {
        {"a one-pixel line", true, 10, 10, 5, 1, 10, 5, 10, 5},
        {"width 0 draws nothing", true, 10, 20, 5, 0, 1, 0, 0, 0},
        {"left beyond right draws nothing", true, 20, 10, 5, 3, 1, 0, 0, 0},
        {"two whole lines", true, 0, 319, 0, 2, 0, 0, 319, 1},
        {"odd ends", true, 3, 8, 100, 3, 3, 100, 8, 102},
        {"a vertical band", false, 17, 30, 7, 3, 7, 17, 9, 30},
        {"up beyond down draws nothing", false, 30, 17, 7, 3, 1, 0, 0, 0},
        {"the whole height of the last column", false, 0, 239, 319, 1, 319, 0, 319, 239},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lcd_clear();
        if (c.horizontal) {
            lcd_draw_hline(c.from, c.to, c.at, BLACK, c.width);
        } else {
            lcd_draw_vline(c.from, c.to, c.at, BLACK, c.width);
        }
        Canvas want;
        want.fill(c.x0, c.y0, c.x1, c.y1, BLACK);
        EXPECT_TRUE(shows(picture(), want));
    }
}

TEST_F(LcdTest, BoxOutlinesGrowInwardUntilTheyMeet)
{
    start();
    lcd_draw_box(72, 76, 75, 79, BLACK, 2);
    expected.fill(72, 76, 75, 79, BLACK);
    EXPECT_TRUE(shows(picture(), expected)) << "a 4 x 4 box of width 2 is solid";

    lcd_clear();
    lcd_draw_box(10, 20, 29, 33, DARKGRAY, 3);
    Canvas frame;
    frame.fill(10, 20, 29, 33, DARKGRAY);
    frame.fill(13, 23, 26, 30, WHITE);
    EXPECT_TRUE(shows(picture(), frame)) << "a frame three pixels thick";

    // More rounds than the box has room for stop when the outlines have met, rather than wrap
    // the right and bottom edges below zero.
    lcd_clear();
    lcd_draw_box(0, 0, 3, 3, BLACK, 50);
    Canvas corner;
    corner.fill(0, 0, 3, 3, BLACK);
    EXPECT_TRUE(shows(picture(), corner));
}

// Corners given the wrong way round: the two edges whose lines run the wrong way draw nothing,
// the other two are drawn, and each next round moves them one pixel further apart.
TEST_F(LcdTest, BoxWithCornersTheWrongWayRoundDrawsTheEdgesInOrder)
{
    start();
    lcd_draw_box(20, 10, 10, 15, BLACK, 2);
    expected.fill(10, 10, 10, 15, BLACK);
    expected.fill(20, 10, 20, 15, BLACK);
    expected.fill(9, 11, 9, 14, BLACK);
    expected.fill(21, 11, 21, 14, BLACK);
    EXPECT_TRUE(shows(picture(), expected)) << "columns 10 and 20, then 9 and 21";

    lcd_clear();
    lcd_draw_box(10, 15, 20, 10, DARKGRAY, 1);
    Canvas rows;
    rows.fill(10, 10, 20, 10, DARKGRAY);
    rows.fill(10, 15, 20, 15, DARKGRAY);
    EXPECT_TRUE(shows(picture(), rows)) << "rows 10 and 15";

    lcd_clear();
    lcd_draw_box(20, 15, 10, 10, BLACK, 3);
    EXPECT_TRUE(shows(picture(), Canvas{})) << "both pairs reversed";
}

// A BMP file as the loader leaves it in memory: header fields, palette, bottom-up rows.
std::vector<std::uint8_t> bmp_with_offset(std::uint32_t offset, std::uint8_t first_byte)
{
    std::vector<std::uint8_t> bmp(offset + 38400, 0xFF);  // index 15 everywhere: white
    bmp[0] = 'B';
    bmp[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        bmp[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    bmp[offset] = first_byte;
    return bmp;
}

TEST_F(LcdTest, WallpaperRowsAreBottomUpAndInverted)
{
    start();
    std::vector<std::uint8_t> bmp = bmp_with_offset(118, 0x0F);
    lcd_putWallpaper(bmp.data());
    expected.set(0, 239, BLACK);  // index 0 shows black, index 15 white
    EXPECT_TRUE(shows(picture(), expected));

    // The offset is read byte by byte, so neither it nor the image needs any alignment.
    std::vector<std::uint8_t> odd(1, 0);
    const std::vector<std::uint8_t> shifted = bmp_with_offset(123, 0xA5);
    odd.insert(odd.end(), shifted.begin(), shifted.end());
    lcd_putWallpaper(odd.data() + 1);
    Canvas second;
    second.set(0, 239, 15 - 0xA);
    second.set(1, 239, 15 - 0x5);
    EXPECT_TRUE(shows(picture(), second));
}

TEST_F(LcdTest, WallpaperShowsAPictureAsDrawn)
{
    kivo::image::WallpaperIndices indices{};
    Canvas drawn;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const auto index = static_cast<std::uint8_t>((x / 20 + y / 15 * 3) % 16);
            indices[static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)] = index;
            drawn.set(x, y, static_cast<std::uint8_t>(15 - index));
        }
    }
    std::vector<std::uint8_t> bmp = kivo::image::encode_wallpaper(indices);
    start();
    lcd_putpixel(5, 5, BLACK);
    lcd_putWallpaper(bmp.data());
    EXPECT_TRUE(shows(picture(), drawn));
}

TEST_F(LcdTest, NothingIsDrawnOutsideTheScreen)
{
    start();
    // A background to see that nothing on the screen changes either; an index beyond the buffer
    // fails the sanitizer's bounds check.
    lcd_draw_box(0, 0, 319, 239, LIGHTGRAY, 1);
    expected.fill(0, 0, 319, 0, LIGHTGRAY);
    expected.fill(0, 239, 319, 239, LIGHTGRAY);
    expected.fill(0, 0, 0, 239, LIGHTGRAY);
    expected.fill(319, 0, 319, 239, LIGHTGRAY);
    constexpr std::uint16_t kFar = std::numeric_limits<std::uint16_t>::max();
    lcd_putpixel(320, 0, BLACK);
    lcd_putpixel(0, 240, BLACK);
    lcd_putpixel(kFar, kFar, BLACK);
    EXPECT_EQ(lcd_getpixel(320, 0), WHITE);
    lcd_draw_hline(320, kFar, 5, BLACK, 3);
    lcd_draw_vline(240, kFar, 5, BLACK, 3);
    lcd_draw_box(330, 250, 400, 300, BLACK, 4);
    lcd_putchar(320, 0, BLACK, 'A');
    lcd_putchar_x2(0, 240, BLACK, 'A');
    char text[] = "WWWWWWWW";
    // Beyond the 16 bits of a position nothing wraps back onto the screen.
    lcd_puts(kFar - 20, 50, BLACK, text);
    lcd_puts_x2(kFar - 40, 50, BLACK, text);
    lcd_putint(kFar - 20, 70, BLACK, -2147483647 - 1);
    EXPECT_TRUE(shows(picture(), expected));

    // Across the edges only the part on the screen is drawn.
    lcd_draw_hline(310, 400, 238, BLACK, 10);
    expected.fill(310, 238, 319, 239, BLACK);
    lcd_draw_vline(230, 1000, 2, DARKGRAY, 2);
    expected.fill(2, 230, 3, 239, DARKGRAY);
    lcd_draw_box(300, 100, 340, 120, BLACK, 2);  // the left, top and bottom edges remain
    expected.fill(300, 100, 319, 101, BLACK);
    expected.fill(300, 119, 319, 120, BLACK);
    expected.fill(300, 100, 301, 120, BLACK);
    lcd_putchar(316, 230, BLACK, 'W');
    expected.cell(316, 230, 'W', 1, BLACK);
    lcd_putchar_x2(310, 10, BLACK, 'M');
    expected.cell(310, 10, 'M', 2, BLACK);
    lcd_puts(300, 40, BLACK, text);
    expected.text(300, 40, "WWW", 1, BLACK);
    EXPECT_TRUE(shows(picture(), expected));
}

}  // namespace
