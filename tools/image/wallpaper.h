#pragma once
// The wallpaper the firmware copies to the LCD at start-up: an uncompressed BMP of 320 x 240
// pixels, 4 bits each, rows stored bottom-up (positive height), 16-entry palette. The firmware
// ignores the palette and shows index v as panel level 15 - v, so the palette written here runs
// from black at index 0 to white at index 15 and the picture shows as drawn.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/soc/lcd_controller.h"

namespace kivo::image {

// Palette indices row by row from the top: 0 black .. 15 white.
using WallpaperIndices = std::array<std::uint8_t, LcdPicture::kWidth * LcdPicture::kHeight>;

std::vector<std::uint8_t> encode_wallpaper(const WallpaperIndices &indices);

// Empty when the bytes are such a BMP, else what is wrong with them.
std::string wallpaper_problem(const std::vector<std::uint8_t> &bmp);

}  // namespace kivo::image
