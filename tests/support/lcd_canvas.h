#pragma once
// What the panel should show, drawn by the test itself: a 320 x 240 grid of grey levels and the
// cell rule of the font at any scale, to compare with the LCD model's picture.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "lcd.h"
#include "board/soc/lcd_controller.h"

struct Canvas {
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    std::array<std::uint8_t, kWidth * kHeight> level{};

    void set(long x, long y, std::uint8_t c)
    {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) {
            level[static_cast<std::size_t>(y * kWidth + x)] = c;
        }
    }
    void fill(long x0, long y0, long x1, long y1, std::uint8_t c)
    {
        for (long y = y0; y <= y1; ++y) {
            for (long x = x0; x <= x1; ++x) {
                set(x, y, c);
            }
        }
    }
    // Font pixel (c, r) of `ch` becomes the k x k block at (x + k c, y + k r); the cell is opaque.
    void cell(long x, long y, unsigned char ch, int k, std::uint8_t color)
    {
        for (int r = 0; r < 16 * k; ++r) {
            for (int c = 0; c < 8 * k; ++c) {
                const bool ink = ((font[ch * 16 + r / k] >> (7 - c / k)) & 1) != 0;
                set(x + c, y + r, ink ? color : WHITE);
            }
        }
    }
    void text(long x, long y, const std::string &s, int k, std::uint8_t color)
    {
        for (unsigned char ch : s) {
            cell(x, y, ch, k, color);
            x += 8 * k;
        }
    }
};

// Every pixel of the picture against the canvas; reports the first few that differ.
inline ::testing::AssertionResult shows(const kivo::LcdPicture &picture, const Canvas &expected)
{
    if (!picture.lit) {
        return ::testing::AssertionFailure() << "the panel is dark: " << picture.why_not_lit;
    }
    int wrong = 0;
    std::string where;
    for (int y = 0; y < Canvas::kHeight; ++y) {
        for (int x = 0; x < Canvas::kWidth; ++x) {
            const auto want = expected.level[static_cast<std::size_t>(y) * Canvas::kWidth + static_cast<std::size_t>(x)];
            const auto got = picture.at(static_cast<unsigned>(x), static_cast<unsigned>(y));
            if (want != got && wrong++ < 5) {
                where += " (" + std::to_string(x) + "," + std::to_string(y) + ")=" + std::to_string(got) +
                         " not " + std::to_string(want);
            }
        }
    }
    if (wrong == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << wrong << " pixels differ:" << where;
}
