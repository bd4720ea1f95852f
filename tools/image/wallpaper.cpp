/*
 * Writes the wallpaper as a 4-bit BMP and checks whether given bytes are such a file. The encoder
 * appends the headers, the palette and the pixels in file order. The checker reads the same fields
 * back at fixed offsets and returns the first problem it meets. Its early checks make the later
 * reads and sums possible, so their order matters.
 */
#include "tools/image/wallpaper.h"

namespace kivo::image {

namespace {

constexpr std::uint32_t kWidth = LcdPicture::kWidth;
constexpr std::uint32_t kHeight = LcdPicture::kHeight;
constexpr std::uint32_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kLongestInfoHeader = 124;  // BITMAPV5HEADER
constexpr std::uint32_t kColours = 16;
// 14 + 40 + 64 = 118 bytes come before the pixels.
constexpr std::uint32_t kPixelOffset = kFileHeader + kInfoHeader + 4 * kColours;
constexpr std::uint32_t kRowBytes = kWidth / 2;  // a multiple of 4: no padding
// 160 bytes a row times 240 rows is 38400.
constexpr std::uint32_t kPixelBytes = kRowBytes * kHeight;
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi

void put16(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    // BMP fields are little-endian: 0x1234 goes out as 0x34, 0x12.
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
    // There is no range check here; the caller makes sure that both bytes exist.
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
        // Steps of 17 spread 16 greys evenly from 0 to 255; the fourth byte of an entry is
        // reserved and stays 0.
        const auto grey = static_cast<std::uint8_t>(17 * i);
        out.insert(out.end(), {grey, grey, grey, 0});
    }
    // The test comes before the decrement, so the unsigned row runs from 239 down to 0 without
    // wrapping.
    for (std::uint32_t row = kHeight; row-- > 0;) {
        for (std::uint32_t x = 0; x < kWidth; x += 2) {
            // The left pixel takes the high half of the byte: indices 3 and 12 give 0x3C. The mask
            // keeps an index above 15 from spilling into its neighbour.
            const std::uint8_t left = indices[row * kWidth + x] & 0xF;
            const std::uint8_t right = indices[row * kWidth + x + 1] & 0xF;
            out.push_back(static_cast<std::uint8_t>(left << 4 | right));
        }
    }
    return out;
}

std::string wallpaper_problem(const std::vector<std::uint8_t> &bmp)
{
    // At least 54 bytes are needed, so each header read below is in range; the last one takes
    // bytes 50 to 53.
    if (bmp.size() < kFileHeader + kInfoHeader || bmp[0] != 'B' || bmp[1] != 'M') {
        return "not a BMP file";
    }
    const std::uint32_t info = get32(bmp, 14);
    if (info < kInfoHeader) {
        return "a BMP with an old-style header";
    }
    if (info > kLongestInfoHeader) {
        return "an info header of " + std::to_string(info) + " bytes (the longest a BMP has is 124)";
    }
    // Read as signed because a negative height marks rows stored top-down; -240 passes the size
    // check so that it gets its own message.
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
    if (get16(bmp, 26) != 1) {
        return "not one colour plane";
    }
    if (get32(bmp, 30) != 0) {
        return "compressed";
    }
    // Colours used and important ones: at most the 16 that 4 bits give (0 says all 16).
    const std::uint32_t colours = get32(bmp, 46);
    if (colours > kColours || get32(bmp, 50) > kColours) {
        return "a palette of more colours than 4 bits a pixel can give";
    }
    // No colours stated means a full palette, so a 40-byte info header ends it at 118 and a
    // 124-byte one at 202.
    const std::uint64_t palette_end = std::uint64_t{kFileHeader} + info + 4ULL * (colours == 0 ? kColours : colours);
    const std::uint32_t offset = get32(bmp, 10);
    if (offset < palette_end) {
        return "the pixel data starts inside the headers or the palette";
    }
    // The offset is compared with the size first, since the subtraction would wrap otherwise.
    // Bytes after the pixels are accepted.
    if (offset > bmp.size() || bmp.size() - offset < kPixelBytes) {
        return "the pixel data is cut short";
    }
    const std::uint32_t image_size = get32(bmp, 34);  // 0 for an uncompressed picture, else its bytes
    if (image_size != 0 && image_size != kPixelBytes) {
        return "an image size of " + std::to_string(image_size) + " bytes, not the " + std::to_string(kPixelBytes) +
               " of 320 x 240 at 4 bits";
    }
    return {};
}

}  // namespace kivo::image
