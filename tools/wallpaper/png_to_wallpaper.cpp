// Turns a picture into a wallpaper the firmware can show: any PNG in, a 320 x 240 BMP of 16
// greys out. A picture of another size is scaled to cover the screen and cut to it, centred.
//
// usage: kivo-wallpaper [--dither] IN.png OUT.bmp

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/image/picture_file.h"
#include "tools/image/wallpaper.h"

namespace {

constexpr unsigned kWidth = kivo::LcdPicture::kWidth;
constexpr unsigned kHeight = kivo::LcdPicture::kHeight;

// Grey of each screen pixel, averaged over the part of the source picture it covers.
std::vector<double> cover_screen(const kivo::image::GreyImage &in)
{
    const double scale = std::min(static_cast<double>(in.width) / kWidth, static_cast<double>(in.height) / kHeight);
    const double x0 = (in.width - scale * kWidth) / 2;
    const double y0 = (in.height - scale * kHeight) / 2;
    std::vector<double> out(kWidth * kHeight);
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            const auto sx0 = static_cast<unsigned>(x0 + x * scale);
            const auto sy0 = static_cast<unsigned>(y0 + y * scale);
            const unsigned sx1 = std::max(sx0 + 1, std::min(in.width, static_cast<unsigned>(std::ceil(x0 + (x + 1) * scale))));
            const unsigned sy1 = std::max(sy0 + 1, std::min(in.height, static_cast<unsigned>(std::ceil(y0 + (y + 1) * scale))));
            double sum = 0;
            for (unsigned sy = sy0; sy < sy1; ++sy) {
                for (unsigned sx = sx0; sx < sx1; ++sx) {
                    sum += in.pixels[sy * in.width + sx];
                }
            }
            out[y * kWidth + x] = sum / ((sx1 - sx0) * (sy1 - sy0));
        }
    }
    return out;
}

// Palette index 0 (black) .. 15 (white) nearest to each grey, with the error spread to the
// neighbours (Floyd-Steinberg) when dithering.
kivo::image::WallpaperIndices quantise(std::vector<double> grey, bool dither)
{
    kivo::image::WallpaperIndices indices{};
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            const double g = std::clamp(grey[y * kWidth + x], 0.0, 255.0);
            const int index = static_cast<int>(std::lround(g / 17));
            indices[y * kWidth + x] = static_cast<std::uint8_t>(index);
            if (!dither) {
                continue;
            }
            const double error = g - 17.0 * index;
            auto spread = [&](unsigned nx, unsigned ny, double share) {
                if (nx < kWidth && ny < kHeight) {
                    grey[ny * kWidth + nx] += error * share;
                }
            };
            spread(x + 1, y, 7.0 / 16);
            spread(x - 1, y + 1, 3.0 / 16);
            spread(x, y + 1, 5.0 / 16);
            spread(x + 1, y + 1, 1.0 / 16);
        }
    }
    return indices;
}

}  // namespace

int main(int argc, char **argv)
{
    bool dither = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dither") == 0) {
            dither = true;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        std::fputs("usage: kivo-wallpaper [--dither] IN.png OUT.bmp\n"
                   "Makes a 320 x 240 wallpaper of 16 greys for the bicycle computer; --dither\n"
                   "spreads the rounding error, which suits photographs.\n",
                   stderr);
        return 2;
    }
    try {
        const kivo::image::GreyImage in = kivo::image::read_png_grey(files[0]);
        if (in.width == 0 || in.height == 0) {
            throw std::runtime_error(files[0] + ": an empty picture");
        }
        const std::vector<std::uint8_t> bmp = kivo::image::encode_wallpaper(quantise(cover_screen(in), dither));
        std::ofstream out(files[1], std::ios::binary);
        out.write(reinterpret_cast<const char *>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
        out.close();  // what the buffer still holds is written here, and a full disk may show only now
        if (!out) {
            throw std::runtime_error("cannot write " + files[1]);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-wallpaper: %s\n", e.what());
        return 1;
    }
    return 0;
}
