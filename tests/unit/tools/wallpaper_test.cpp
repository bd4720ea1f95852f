// The wallpaper check: what the firmware's copy would misread is refused with what is wrong.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/wallpaper.h"

namespace {

void set32(std::vector<std::uint8_t> &bmp, std::size_t at, std::uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i) {
        bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

TEST(WallpaperCheck, HeadersThatDoNotDescribeTheFileAreRefused)
{
    const std::vector<std::uint8_t> good = kivo::image::encode_wallpaper({});
    ASSERT_EQ(kivo::image::wallpaper_problem(good), "");
    // Field offsets in the file: the pixel offset at 10, then the info header from 14.
    const struct {
        std::size_t at;
        std::uint32_t value;
        const char *why;
    } cases[] = {
        {14, 0xFFFFFFFF, "info header"},  // its size
        {14, 125, "info header"},
        {10, 0, "inside the headers"},     // the pixels over the file header
        {10, 100, "inside the headers"},   // over the palette
        {26, 0, "colour plane"},           // planes (a halfword; bits a pixel follow)
        {46, 17, "palette"},               // colours used
        {46, 0xFFFFFFFF, "palette"},
        {50, 0xFFFFFFFF, "palette"},       // important colours
        {34, 0xFFFFFFFF, "image size"},    // the image's bytes
        {34, 38401, "image size"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + " = " + std::to_string(c.value));
        std::vector<std::uint8_t> bmp = good;
        if (c.at == 26) {
            bmp[26] = static_cast<std::uint8_t>(c.value);
            bmp[27] = 0;
        } else {
            set32(bmp, c.at, c.value);
        }
        EXPECT_NE(kivo::image::wallpaper_problem(bmp).find(c.why), std::string::npos)
            << kivo::image::wallpaper_problem(bmp);
    }
}

}  // namespace
