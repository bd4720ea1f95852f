// Draws the wallpaper that ships with the firmware (firmware/wallpaper.bmp): a pale sky with a
// low sun and two clouds over rolling hills and a road. It keeps to the light greys, so that the
// black text of the screens stands out wherever it is drawn.
//
// usage: kivo-default-wallpaper OUT.bmp

#include <cmath>
#include <cstdio>
#include <fstream>

#include "tools/image/wallpaper.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// 4 x 4 ordered dither: a tone between two levels becomes a fine, even pattern of both.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

double far_ridge(double x) { return 176 + 9 * std::sin(x / 47 + 0.6) + 5 * std::sin(x / 19 + 2.1); }
double near_ridge(double x) { return 203 + 11 * std::sin(x / 63 + 2.4) + 3 * std::sin(x / 23); }

bool in_ellipse(double x, double y, double cx, double cy, double rx, double ry)
{
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1;
}

bool in_cloud(double x, double y, double cx, double cy)
{
    return in_ellipse(x, y, cx, cy, 26, 6) || in_ellipse(x, y, cx - 9, cy - 5, 11, 6) ||
           in_ellipse(x, y, cx + 8, cy - 6, 13, 8);
}

// Tone of a point in panel levels: 0 white .. 15 black.
double tone(double x, double y)
{
    const double near = near_ridge(x);
    if (y >= near) {
        // The road runs from the bottom edge towards a point on the near hill.
        const double horizon = near_ridge(168);
        const double depth = (y - horizon) / (kHeight - horizon);
        const double centre = 168 + 30 * depth * depth - 12 * depth;
        const double half = 2 + 44 * depth;
        if (depth > 0 && std::fabs(x - centre) <= half) {
            return std::fabs(x - centre) > half - 2 ? 3.2 : 1.2;
        }
        return 4.2 + 0.8 * (y - near) / (kHeight - near);
    }
    if (y >= far_ridge(x)) {
        return 2.6;
    }
    const double sun = std::hypot(x - 288, y - 34);
    if (sun <= 15) {
        return sun >= 13 ? 3.0 : 0.3;
    }
    if (in_cloud(x, y, 70, 30) || in_cloud(x, y, 200, 16)) {
        return 0.0;
    }
    return y < 150 ? 1.7 * (1 - y / 150) : 0.0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: kivo-default-wallpaper OUT.bmp\n", stderr);
        return 2;
    }
    kivo::image::WallpaperIndices indices{};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double t = tone(x + 0.5, y + 0.5) + (kBayer[y % 4][x % 4] + 0.5) / 16.0;
            const int level = std::min(15, std::max(0, static_cast<int>(std::floor(t))));
            indices[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(15 - level);
        }
    }
    const std::vector<std::uint8_t> bmp = kivo::image::encode_wallpaper(indices);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char *>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    out.close();  // what the buffer still holds is written here, and a full disk may show only now
    if (!out) {
        std::fprintf(stderr, "kivo-default-wallpaper: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
