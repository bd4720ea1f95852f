#pragma once
// Reads text back from what the panel shows: each cell of the 8x16 font, at scale 1, 2 or 4, is
// matched against every glyph (ink BLACK, the rest WHITE, as the firmware draws text).

#include <cstdint>
#include <string>

#include "lcd.h"
#include "soc/lcd_controller.h"

// `columns` of the cell are compared, all of them unless the caller knows another text covers
// its right edge.
inline bool cell_is(const kivo::LcdPicture &p, unsigned x, unsigned y, unsigned scale, unsigned code,
                    unsigned columns = 0)
{
    const unsigned width = columns == 0 ? 8 * scale : columns;
    for (unsigned r = 0; r < 16 * scale; ++r) {
        for (unsigned c = 0; c < width; ++c) {
            if (x + c >= kivo::LcdPicture::kWidth || y + r >= kivo::LcdPicture::kHeight) {
                continue;
            }
            const bool ink = ((font[code * 16 + r / scale] >> (7 - c / scale)) & 1U) != 0;
            if (p.at(x + c, y + r) != (ink ? BLACK : WHITE)) {
                return false;
            }
        }
    }
    return true;
}

// The n cells from (x, y); '?' for a cell that shows no glyph.
inline std::string screen_text(const kivo::LcdPicture &p, unsigned x, unsigned y, unsigned scale, unsigned n,
                               unsigned columns = 0)
{
    std::string s;
    for (unsigned k = 0; k < n; ++k) {
        char found = '?';
        // Printable codes first, so that an empty cell reads as a space.
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned code = (i + 32) % 256;
            if (cell_is(p, x + k * 8 * scale, y, scale, code, columns)) {
                found = static_cast<char>(code);
                break;
            }
        }
        s += found;
    }
    return s;
}
