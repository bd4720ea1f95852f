#include "tools/image/lcd_text.h"

namespace kivo::image {

namespace {

// The glyph rows a cell shows, or nullopt when a k x k block is not all ink or all white.
std::optional<std::array<std::uint8_t, kGlyphBytes>> cell_rows(const LcdPicture &picture, unsigned x, unsigned y,
                                                              unsigned scale)
{
    if (!cell_on_screen(x, y, scale)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kGlyphBytes> rows{};
    for (unsigned r = 0; r < kGlyphBytes; ++r) {
        for (unsigned c = 0; c < 8; ++c) {
            const bool ink = picture.at(x + c * scale, y + r * scale) != 0;
            for (unsigned dy = 0; dy < scale; ++dy) {
                for (unsigned dx = 0; dx < scale; ++dx) {
                    if ((picture.at(x + c * scale + dx, y + r * scale + dy) != 0) != ink) {
                        return std::nullopt;
                    }
                }
            }
            if (ink) {
                rows[r] = static_cast<std::uint8_t>(rows[r] | (0x80U >> c));
            }
        }
    }
    return rows;
}

bool glyph_is(const Font &font, unsigned code, const std::array<std::uint8_t, kGlyphBytes> &rows)
{
    for (unsigned r = 0; r < kGlyphBytes; ++r) {
        if (font[code * kGlyphBytes + r] != rows[r]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool cell_on_screen(unsigned x, unsigned y, unsigned scale)
{
    return scale >= 1 && scale <= 4 && x <= LcdPicture::kWidth && y <= LcdPicture::kHeight &&
           8 * scale <= LcdPicture::kWidth - x && 16 * scale <= LcdPicture::kHeight - y;
}

bool cell_shows(const LcdPicture &picture, const Font &font, unsigned x, unsigned y, unsigned scale,
                unsigned char code)
{
    const auto rows = cell_rows(picture, x, y, scale);
    return rows && glyph_is(font, code, *rows);
}

std::optional<unsigned char> read_cell(const LcdPicture &picture, const Font &font, unsigned x, unsigned y,
                                       unsigned scale)
{
    const auto rows = cell_rows(picture, x, y, scale);
    if (!rows) {
        return std::nullopt;
    }
    for (unsigned code = 0x20; code < 0x7F; ++code) {
        if (glyph_is(font, code, *rows)) {
            return static_cast<unsigned char>(code);
        }
    }
    for (unsigned code = 0; code < kFontGlyphs; ++code) {
        if (glyph_is(font, code, *rows)) {
            return static_cast<unsigned char>(code);
        }
    }
    return std::nullopt;
}

TextMatch match_text(const LcdPicture &picture, const Font &font, unsigned x, unsigned y, unsigned scale,
                     const std::string &expected)
{
    TextMatch match{true, {}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto code = static_cast<unsigned char>(expected[i]);
        const std::size_t cx = x + i * 8 * scale;
        const unsigned cell_x = cx > LcdPicture::kWidth ? LcdPicture::kWidth : static_cast<unsigned>(cx);
        if (cell_shows(picture, font, cell_x, y, scale, code)) {
            match.shown.push_back(static_cast<char>(code));
            continue;
        }
        match.matches = false;
        const auto shown = read_cell(picture, font, cell_x, y, scale);
        match.shown.push_back(shown ? static_cast<char>(*shown) : '?');
    }
    return match;
}

}  // namespace kivo::image
