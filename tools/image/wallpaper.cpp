#include "tools/image/wallpaper.h"

namespace kivo::image {

namespace {

constexpr std::uint32_t kWidth = LcdPicture::kWidth;
constexpr std::uint32_t kHeight = LcdPicture::kHeight;
constexpr std::uint32_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kColours = 16;
constexpr std::uint32_t kPixelOffset = kFileHeader + kInfoHeader + 4 * kColours;
constexpr std::uint32_t kRowBytes = kWidth / 2;  // a multiple of 4: no padding
constexpr std::uint32_t kPixelBytes = kRowBytes * kHeight;
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi

void put16(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::uint32_t get16(const std::vector<std::uint8_t> &in, std::size_t at)
{
    return static_cast<std::uint32_t>(in[at] | (in[at + 1] << 8));
}

std::uint32_t get32(const std::vector<std::uint8_t> &in, std::size_t at) { return get16(in, at) | get16(in, at + 2) << 16; }

}  // namespace

std::vector<std::uint8_t> encode_wallpaper(const WallpaperIndices &indices)
{
    std::vector<std::uint8_t> out;
    out.reserve(kPixelOffset + kPixelBytes);
    out.push_back('B');
    out.push_back('M');
    put32(out, kPixelOffset + kPixelBytes);
    put32(out, 0);
    put32(out, kPixelOffset);
    put32(out, kInfoHeader);
    put32(out, kWidth);
    put32(out, kHeight);  // positive: bottom-up rows
    put16(out, 1);        // planes
    put16(out, 4);        // bits a pixel
    put32(out, 0);        // no compression
    put32(out, kPixelBytes);
    put32(out, kPixelsPerMetre);
    put32(out, kPixelsPerMetre);
    put32(out, kColours);
    put32(out, kColours);
    for (std::uint32_t i = 0; i < kColours; ++i) {
        const auto grey = static_cast<std::uint8_t>(17 * i);
        out.insert(out.end(), {grey, grey, grey, 0});
    }
    for (std::uint32_t row = kHeight; row-- > 0;) {
        for (std::uint32_t x = 0; x < kWidth; x += 2) {
            const std::uint8_t left = indices[row * kWidth + x] & 0xF;
            const std::uint8_t right = indices[row * kWidth + x + 1] & 0xF;
            out.push_back(static_cast<std::uint8_t>(left << 4 | right));
        }
    }
    return out;
}

std::string wallpaper_problem(const std::vector<std::uint8_t> &bmp)
{
    if (bmp.size() < kFileHeader + kInfoHeader || bmp[0] != 'B' || bmp[1] != 'M') {
        return "not a BMP file";
    }
    if (get32(bmp, 14) < kInfoHeader) {
        return "a BMP with an old-style header";
    }
    const auto height = static_cast<std::int32_t>(get32(bmp, 22));
    if (get32(bmp, 18) != kWidth || (height != static_cast<std::int32_t>(kHeight) && height != -static_cast<std::int32_t>(kHeight))) {
        return "not 320 x 240 pixels";
    }
    if (height < 0) {
        return "rows stored top-down; the firmware expects them bottom-up";
    }
    if (get16(bmp, 28) != 4) {
        return "not 4 bits a pixel";
    }
    if (get32(bmp, 30) != 0) {
        return "compressed";
    }
    const std::uint32_t offset = get32(bmp, 10);
    if (offset > bmp.size() || bmp.size() - offset < kPixelBytes) {
        return "the pixel data is cut short";
    }
    return {};
}

}  // namespace kivo::image
