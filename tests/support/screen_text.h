#pragma once
// Reads text back from what the panel shows with the tools' font-based reader (image/lcd_text),
// and holds the firmware to how it draws text: ink exactly BLACK, the rest exactly WHITE.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "tools/image/lcd_text.h"
#include "lcd.h"
#include "board/soc/lcd_controller.h"

// The firmware's font in the reader's form.
inline const kivo::image::Font &firmware_font()
{
    static const kivo::image::Font table = [] {
        kivo::image::Font f{};
        std::copy(std::begin(font), std::end(font), f.begin());
        return f;
    }();
    return table;
}

// Whether every pixel of the cell's first `width` columns is BLACK or WHITE.
inline bool cell_is_black_on_white(const kivo::LcdPicture &p, unsigned x, unsigned y, unsigned scale, unsigned width)
{
    for (unsigned r = 0; r < 16 * scale && y + r < kivo::LcdPicture::kHeight; ++r) {
        for (unsigned c = 0; c < width && x + c < kivo::LcdPicture::kWidth; ++c) {
            const std::uint8_t level = p.at(x + c, y + r);
            if (level != BLACK && level != WHITE) {
                return false;
            }
        }
    }
    return true;
}

// The picture with the cell's columns from `columns` on (covered by another text) made to repeat
// the font pixel they belong to, or white where the whole font pixel is covered; the reader then
// judges the cell by the columns it can see.
inline kivo::LcdPicture uncovered(const kivo::LcdPicture &p, unsigned x, unsigned y, unsigned scale, unsigned columns)
{
    kivo::LcdPicture q = p;
    for (unsigned c = columns; c < 8 * scale && x + c < kivo::LcdPicture::kWidth; ++c) {
        const unsigned block = c - c % scale;
        for (unsigned r = 0; r < 16 * scale && y + r < kivo::LcdPicture::kHeight; ++r) {
            q.level[(y + r) * kivo::LcdPicture::kWidth + x + c] =
                block < columns ? p.at(x + columns - 1, y + r) : static_cast<std::uint8_t>(WHITE);
        }
    }
    return q;
}

// Whether the cell at (x, y) shows `code` in black on white. `columns` of the cell are compared,
// all of them unless the caller knows another text covers its right edge.
inline bool cell_is(const kivo::LcdPicture &p, unsigned x, unsigned y, unsigned scale, unsigned code,
                    unsigned columns = 0)
{
    const unsigned width = columns == 0 ? 8 * scale : columns;
    if (!cell_is_black_on_white(p, x, y, scale, width)) {
        return false;
    }
    const auto glyph = static_cast<unsigned char>(code);
    return columns == 0 ? kivo::image::cell_shows(p, firmware_font(), x, y, scale, glyph)
                        : kivo::image::cell_shows(uncovered(p, x, y, scale, columns), firmware_font(), x, y, scale, glyph);
}

// The n cells from (x, y); '?' for a cell that shows no glyph in black on white.
inline std::string screen_text(const kivo::LcdPicture &p, unsigned x, unsigned y, unsigned scale, unsigned n,
                               unsigned columns = 0)
{
    std::string s;
    for (unsigned k = 0; k < n; ++k) {
        const unsigned cx = x + k * 8 * scale;
        const unsigned width = columns == 0 ? 8 * scale : columns;
        std::optional<unsigned char> code;
        if (cell_is_black_on_white(p, cx, y, scale, width)) {
            code = columns == 0 ? kivo::image::read_cell(p, firmware_font(), cx, y, scale)
                                : kivo::image::read_cell(uncovered(p, cx, y, scale, columns), firmware_font(), cx, y, scale);
        }
        s += code ? static_cast<char>(*code) : '?';
    }
    return s;
}
