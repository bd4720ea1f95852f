#pragma once
// Text read back from what the panel shows, by matching character cells against the firmware's
// 8 x 16 font (256 glyphs of 16 bytes, a byte per row from the top, bit 7 the leftmost pixel).
// At scale k a cell is 8k x 16k pixels and every font pixel a k x k block. A cell shows a glyph
// when its non-white pixels are exactly the glyph's pixels scaled: the grey of the ink does not
// matter, a stray or missing pixel does.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/soc/lcd_controller.h"

namespace kivo::image {

constexpr unsigned kFontGlyphs = 256;
constexpr unsigned kGlyphBytes = 16;
using Font = std::array<std::uint8_t, kFontGlyphs * kGlyphBytes>;

// Whether a cell of `scale` (1, 2 or 4) at (x, y) lies wholly on the screen.
bool cell_on_screen(unsigned x, unsigned y, unsigned scale);

// Whether the cell at (x, y) shows the glyph of `code`. False for a cell off the screen.
bool cell_shows(const LcdPicture &picture, const Font &font, unsigned x, unsigned y, unsigned scale,
                unsigned char code);

// The code of the glyph the cell shows: a printable ASCII code when one has that glyph (so a
// blank cell reads as a space), else the lowest code that has it; nullopt when none matches.
std::optional<unsigned char> read_cell(const LcdPicture &picture, const Font &font, unsigned x, unsigned y,
                                       unsigned scale);

struct TextMatch {
    bool matches = false;
    std::string shown;  // what the cells show, '?' for a cell no glyph matches
};

// The cells from (x, y) rightwards, one per character of `expected`, against `expected`.
TextMatch match_text(const LcdPicture &picture, const Font &font, unsigned x, unsigned y, unsigned scale,
                     const std::string &expected);

// A run of text on the screen: cells of `scale` side by side from (x, y).
struct ScreenText {
    unsigned x = 0, y = 0, scale = 1;
    std::string text;
    bool operator==(const ScreenText &) const = default;
};

// The text the picture shows, wherever it is: runs of characters in cells side by side (printable
// ASCII and the font's upper half, as read_cell reads them; a single blank cell inside a run, two
// end it), with an ASCII letter or digit among them, at any
// pixel, the larger sizes first, no cell in two runs; top to bottom, then left to right, at most
// `max` of them.
std::vector<ScreenText> find_text(const LcdPicture &picture, const Font &font, std::size_t max = 64);

}  // namespace kivo::image
