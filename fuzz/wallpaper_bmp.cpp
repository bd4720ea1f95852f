// Fuzz target: arbitrary bytes as the wallpaper file. What the check accepts, the firmware's
// wallpaper routine copies to the LCD without reading past the file's end (the sanitizers watch a
// copy of exactly the file's size), and every pixel shows as 15 minus its palette index, read
// here straight from the file: rows bottom-up from the pixel offset, two pixels a byte, the left
// one in the high nibble.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/image/wallpaper.h"
#include "lcd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::uint8_t> bmp(data, data + size);
    if (!kivo::image::wallpaper_problem(bmp).empty()) {
        return 0;
    }
    std::vector<std::uint8_t> copy = bmp;
    lcd_putWallpaper(copy.data());
    const std::size_t offset = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | static_cast<std::size_t>(bmp[13]) << 24;
    for (unsigned y = 0; y < LCD_HEIGHT; ++y) {
        const std::uint8_t *row = bmp.data() + offset + (LCD_HEIGHT - 1 - y) * (LCD_WIDTH / 2);
        for (unsigned x = 0; x < LCD_WIDTH; ++x) {
            const unsigned index = (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2]) & 0xF;
            if (lcd_getpixel(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)) != 15 - index) {
                std::abort();
            }
        }
    }
    return 0;
}
