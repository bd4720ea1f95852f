#pragma once
// Pictures of the panel for people and tools: PNG (through libpng) and binary PGM, 8-bit grey,
// 320 x 240, with panel level L shown as 255 - 17 L (level 0 white, 15 black). A dark panel is
// written as the white it shows. Used by kivo-sim's screenshots and anything else that shows
// the LCD.

#include <cstdint>
#include <string>
#include <vector>

#include "board/soc/lcd_controller.h"

namespace kivo::image {

constexpr std::uint8_t grey_of_level(unsigned level) { return static_cast<std::uint8_t>(255 - 17 * level); }

// One byte of grey per pixel, row by row from the top.
std::vector<std::uint8_t> grey_pixels(const LcdPicture &picture);

std::vector<std::uint8_t> png_bytes(const LcdPicture &picture);
std::vector<std::uint8_t> pgm_bytes(const LcdPicture &picture);

// The file for a screenshot named `path`: PNG for a name ending in ".png", PGM for ".pgm" (either
// case). Throws std::runtime_error for any other name.
std::vector<std::uint8_t> screenshot_bytes(const std::string &path, const LcdPicture &picture);

// An 8-bit grey image read from a PNG of any kind; transparent parts are taken as white.
struct GreyImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> pixels;  // row by row from the top
};
// Throws std::runtime_error.
GreyImage read_png_grey(const std::string &path);

}  // namespace kivo::image
