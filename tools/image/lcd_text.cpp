/*
 * Reads text off a picture of the panel, either from cells at a known place or by searching the
 * whole screen. Both ways reduce a cell to sixteen row bytes and compare them with the font. The
 * checks at a known place read the picture pixel by pixel and try glyphs in turn. The search first
 * packs the ink into bits and the font into a sorted table, then scans from the largest scale to
 * the smallest. It remembers the box of each run it keeps, so that later runs cannot overlap it.
 */
#include "tools/image/lcd_text.h"

#include <algorithm>
#include <memory>

namespace kivo::image {

namespace {

// The glyph rows a cell shows, or nullopt when a k x k block is not all ink or all white.
std::optional<std::array<std::uint8_t, kGlyphBytes>> cell_rows(const LcdPicture &picture, unsigned x, unsigned y,
                                                              unsigned scale)
{
    // The loops below read pixels up to x + 8 * scale - 1 and y + 16 * scale - 1 without a check
    // of their own.
    if (!cell_on_screen(x, y, scale)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kGlyphBytes> rows{};
    for (unsigned r = 0; r < kGlyphBytes; ++r) {
        for (unsigned c = 0; c < 8; ++c) {
            // The block's top left pixel decides what its other pixels must be. At scale 2, row 3
            // and column 5 cover the pixels x + 10 to x + 11 and y + 6 to y + 7.
            const bool ink = picture.at(x + c * scale, y + r * scale) != 0;
            for (unsigned dy = 0; dy < scale; ++dy) {
                for (unsigned dx = 0; dx < scale; ++dx) {
                    if ((picture.at(x + c * scale + dx, y + r * scale + dy) != 0) != ink) {
                        return std::nullopt;
                    }
                }
            }
            if (ink) {
                // Column 0 goes to bit 7, as in the font; column 2 sets 0x20.
                rows[r] = static_cast<std::uint8_t>(rows[r] | (0x80U >> c));
            }
        }
    }
    return rows;
}

bool glyph_is(const Font &font, unsigned code, const std::array<std::uint8_t, kGlyphBytes> &rows)
{
    for (unsigned r = 0; r < kGlyphBytes; ++r) {
        // A glyph's rows start at code * 16, so those of 'A' (0x41) start at byte 1040; the code
        // must be below kFontGlyphs.
        if (font[code * kGlyphBytes + r] != rows[r]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool cell_on_screen(unsigned x, unsigned y, unsigned scale)
{
    // The order matters: the scale is bounded before it is multiplied, and x and y are checked
    // before they are subtracted, as the unsigned differences would otherwise wrap to huge values.
    // At scale 4 the last x that fits is 320 - 32 = 288.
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
    // The printable codes come round again here but have already failed, so a match is the lowest
    // code outside them.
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
        // A cell past the right edge is pinned to kWidth, where no cell fits, so it counts as a
        // mismatch. Narrowing a very large position could instead wrap it back onto the screen. At
        // x = 304 and scale 1 the third character falls on 320 and fails.
        const unsigned cell_x = cx > LcdPicture::kWidth ? LcdPicture::kWidth : static_cast<unsigned>(cx);
        if (cell_shows(picture, font, cell_x, y, scale, code)) {
            // The expected code is kept without asking read_cell, which could name another code
            // that has the same glyph.
            match.shown.push_back(static_cast<char>(code));
            continue;
        }
        match.matches = false;
        const auto shown = read_cell(picture, font, cell_x, y, scale);
        // A cell off the screen also gives '?', so `shown` is always as long as `expected`.
        match.shown.push_back(shown ? static_cast<char>(*shown) : '?');
    }
    return match;
}

namespace {

struct Box {
    unsigned x0, y0, x1, y1;  // x1 and y1 just past
    // Boxes that only touch do not meet: 0 to 8 and 8 to 16 share no pixel.
    bool meets(const Box &o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

using Rows = std::array<std::uint8_t, kGlyphBytes>;

// The glyph rows to the code read_cell gives them, looked up at once: the screen is searched at
// every pixel, where trying each glyph in turn would cost hundreds of compares a cell.
class GlyphTable {
public:
    explicit GlyphTable(const Font &font)
    {
        const auto add = [&](unsigned code) {
            Rows rows{};
            std::copy_n(font.begin() + code * kGlyphBytes, kGlyphBytes, rows.begin());
            const auto at = std::lower_bound(table_.begin(), table_.end(), rows,
                                             [](const Entry &e, const Rows &r) { return e.rows < r; });
            // The first code added for a bitmap stays and later ones with the same rows are
            // dropped, so the order of the two loops below decides which code wins. Inserting at
            // the lower bound keeps the table sorted, as both searches need.
            if (at == table_.end() || at->rows != rows) {
                table_.insert(at, {rows, static_cast<unsigned char>(code)});
            }
        };
        for (unsigned code = 0x20; code < 0x7F; ++code) {
            add(code);  // printable ASCII first, as read_cell prefers it
        }
        for (unsigned code = 0; code < kFontGlyphs; ++code) {
            add(code);
        }
    }
    // The code of a character of text: printable ASCII, or one of the font's upper half (the
    // firmware's accented letters); not a control code.
    std::optional<char> code(const Rows &rows) const
    {
        const auto at = std::lower_bound(table_.begin(), table_.end(), rows,
                                         [](const Entry &e, const Rows &r) { return e.rows < r; });
        if (at == table_.end() || at->rows != rows || (at->code < 0x20 || at->code == 0x7F)) {
            return std::nullopt;
        }
        return static_cast<char>(at->code);
    }

private:
    struct Entry {
        Rows rows;
        unsigned char code;
    };
    std::vector<Entry> table_;
};

// The picture's ink a bit a pixel, row by row (bit i of a row's words: pixel x = i), so that the
// rows of a cell are a few shifts away.
class InkRows {
public:
    explicit InkRows(const LcdPicture &picture)
    {
        for (unsigned y = 0; y < LcdPicture::kHeight; ++y) {
            for (unsigned x = 0; x < LcdPicture::kWidth; ++x) {
                if (picture.at(x, y) != 0) {
                    // Pixel x = 70 is bit 6 of word 1.
                    rows_[y][x / 64] |= std::uint64_t{1} << (x % 64);
                }
            }
        }
    }
    // The cell's glyph rows, or nullopt when a scale x scale block is not all ink or all white
    // (as cell_rows()); the cell lies on the screen.
    std::optional<Rows> cell(unsigned x, unsigned y, unsigned scale) const
    {
        const unsigned width = 8 * scale;
        const std::uint64_t block = (std::uint64_t{1} << scale) - 1;
        Rows out{};
        for (unsigned r = 0; r < kGlyphBytes; ++r) {
            // The first pixel line of a font row stands for the whole row: the other lines must
            // equal it, so only this one is then checked for blocks that are part ink.
            const std::uint64_t line = bits(y + r * scale, x, width);
            for (unsigned dy = 1; dy < scale; ++dy) {
                if (bits(y + r * scale + dy, x, width) != line) {
                    return std::nullopt;
                }
            }
            unsigned byte = 0;
            for (unsigned c = 0; c < 8; ++c) {
                // Bit 0 of `line` is the leftmost pixel while bit 7 of a glyph row is, so the
                // order turns round here. At scale 2, column 1 is bits 2 and 3 of `line` and
                // becomes 0x40.
                const std::uint64_t b = (line >> (c * scale)) & block;
                if (b != 0 && b != block) {
                    return std::nullopt;
                }
                byte |= (b != 0 ? 0x80U : 0U) >> c;
            }
            out[r] = static_cast<std::uint8_t>(byte);
        }
        return out;
    }

private:
    // `n` (at most 32) pixels from x on.
    std::uint64_t bits(unsigned y, unsigned x, unsigned n) const
    {
        const auto &row = rows_[y];
        const unsigned word = x / 64, shift = x % 64;
        std::uint64_t v = row[word] >> shift;
        // With a shift of 0 the word already holds all the pixels, and shifting a 64-bit value
        // left by 64 would be undefined.
        if (shift != 0) {
            v |= row[word + 1] << (64 - shift);
        }
        return v & ((std::uint64_t{1} << n) - 1);
    }

    // One word more than the 320 pixels fill: bits() reads the next word whenever x is not a
    // multiple of 64, even from the last word in use. The extra word stays zero.
    std::array<std::array<std::uint64_t, LcdPicture::kWidth / 64 + 1>, LcdPicture::kHeight> rows_{};
};

bool blank(const Rows &rows)
{
    for (const std::uint8_t r : rows) {
        if (r != 0) {
            return false;
        }
    }
    return true;
}

bool has_alnum(const std::string &text)
{
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<ScreenText> find_text(const LcdPicture &picture, const Font &font, std::size_t max)
{
    const GlyphTable glyphs(font);
    const auto ink = std::make_unique<InkRows>(picture);
    std::vector<ScreenText> found;
    std::vector<Box> taken;
    const auto free = [&](const Box &b) {
        for (const Box &t : taken) {
            if (t.meets(b)) {
                return false;
            }
        }
        return true;
    };
    // Larger sizes go first so that pieces of a big character cannot be claimed as small ones; its
    // box then keeps them out.
    for (const unsigned scale : {4U, 2U, 1U}) {
        const unsigned w = 8 * scale, h = 16 * scale;
        // The limit is looked at once a row, so a row can go past `max`; the cut after the sort
        // takes care of that.
        for (unsigned y = 0; y + h <= LcdPicture::kHeight && found.size() < max; ++y) {
            for (unsigned x = 0; x + w <= LcdPicture::kWidth; ++x) {
                const auto rows = ink->cell(x, y, scale);
                // A run never starts on a blank cell, so its x is that of its first visible
                // character.
                if (!rows || blank(*rows) || !free({x, y, x + w, y + h})) {
                    continue;
                }
                const auto first = glyphs.code(*rows);
                if (!first) {
                    continue;
                }
                ScreenText run{x, y, scale, std::string(1, *first)};
                for (unsigned cx = x + w; cx + w <= LcdPicture::kWidth && free({cx, y, cx + w, y + h}); cx += w) {
                    const auto next = ink->cell(cx, y, scale);
                    const auto code = next ? glyphs.code(*next) : std::nullopt;
                    // The first blank is kept for now, as a word may follow; a second one ends the
                    // run, and the erase below drops the first.
                    if (!code || (*code == ' ' && run.text.back() == ' ')) {
                        break;
                    }
                    run.text.push_back(*code);
                }
                run.text.erase(run.text.find_last_not_of(' ') + 1);
                // A rejected run takes no box and x moves on by one pixel, so its pixels can still
                // be read at another offset or scale.
                if (!has_alnum(run.text)) {
                    continue;
                }
                const auto width = static_cast<unsigned>(run.text.size()) * w;
                taken.push_back({x, y, x + width, y + h});
                // The loop's own ++x adds the last pixel: three characters at x = 40 and scale 1
                // take x to 63, and the scan goes on at 64.
                x += width - 1;
                found.push_back(std::move(run));
            }
        }
    }
    // The runs were found scale by scale, so they are sorted before the cut, which then drops
    // those lowest on the screen.
    std::sort(found.begin(), found.end(), [](const ScreenText &a, const ScreenText &b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    if (found.size() > max) {
        found.resize(max);
    }
    return found;
}

}  // namespace kivo::image
