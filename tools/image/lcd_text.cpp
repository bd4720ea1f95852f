#include "tools/image/lcd_text.h"

#include <algorithm>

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

namespace {

struct Box {
    unsigned x0, y0, x1, y1;  // x1 and y1 just past
    bool meets(const Box &o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The code whose glyph these rows are, as read_cell reads it (a space for a blank cell), when it
// is a character of text: printable ASCII or one of the font's upper half (the firmware's accented
// letters), not a control code.
class GlyphTable {
public:
    explicit GlyphTable(const Font &font) : font_(font) {}
    std::optional<char> code(const std::array<std::uint8_t, kGlyphBytes> &rows) const
    {
        for (unsigned code = 0x20; code < 0x7F; ++code) {
            if (glyph_is(font_, code, rows)) {
                return static_cast<char>(code);
            }
        }
        for (unsigned code = 0; code < kFontGlyphs; ++code) {
            if (glyph_is(font_, code, rows)) {
                return code >= 0x80 ? std::optional<char>(static_cast<char>(code)) : std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    const Font &font_;
};

bool blank(const std::array<std::uint8_t, kGlyphBytes> &rows)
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
    for (const unsigned scale : {4U, 2U, 1U}) {
        const unsigned w = 8 * scale, h = 16 * scale;
        for (unsigned y = 0; y + h <= LcdPicture::kHeight && found.size() < max; ++y) {
            for (unsigned x = 0; x + w <= LcdPicture::kWidth; ++x) {
                const auto rows = cell_rows(picture, x, y, scale);
                if (!rows || blank(*rows) || !free({x, y, x + w, y + h})) {
                    continue;
                }
                const auto first = glyphs.code(*rows);
                if (!first) {
                    continue;
                }
                ScreenText run{x, y, scale, std::string(1, *first)};
                for (unsigned cx = x + w; cx + w <= LcdPicture::kWidth && free({cx, y, cx + w, y + h}); cx += w) {
                    const auto next = cell_rows(picture, cx, y, scale);
                    const auto code = next ? glyphs.code(*next) : std::nullopt;
                    if (!code || (*code == ' ' && run.text.back() == ' ')) {
                        break;
                    }
                    run.text.push_back(*code);
                }
                run.text.erase(run.text.find_last_not_of(' ') + 1);
                if (!has_alnum(run.text)) {
                    continue;
                }
                const auto width = static_cast<unsigned>(run.text.size()) * w;
                taken.push_back({x, y, x + width, y + h});
                x += width - 1;
                found.push_back(std::move(run));
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const ScreenText &a, const ScreenText &b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    if (found.size() > max) {
        found.resize(max);
    }
    return found;
}

}  // namespace kivo::image
