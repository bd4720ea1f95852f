/*
 * Turns a picture of the panel into the bytes of a PNG or PGM file, and reads a PNG file back as
 * grey. Both encoders take their pixels from grey_pixels, and screenshot_bytes picks one by the
 * path's ending without writing the file itself. An unknown ending or an error from libpng is
 * thrown as std::runtime_error.
 */
#include "tools/image/picture_file.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kivo::image {

namespace {

constexpr unsigned kWidth = LcdPicture::kWidth;
constexpr unsigned kHeight = LcdPicture::kHeight;

std::string lower_extension(const std::string &path)
{
    // The dot is kept, so "shot.PNG" gives ".png"; a path without a dot gives an empty string,
    // which matches no format.
    const std::size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

std::vector<std::uint8_t> grey_pixels(const LcdPicture &picture)
{
    std::vector<std::uint8_t> grey(picture.level.size());
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // An unlit panel counts as level 0 whatever its levels hold; on a lit one, level 5 gives
        // 255 - 85 = 170.
        grey[i] = grey_of_level(picture.lit ? picture.level[i] : 0);
    }
    return grey;
}

std::vector<std::uint8_t> png_bytes(const LcdPicture &picture)
{
    const std::vector<std::uint8_t> grey = grey_pixels(picture);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = kWidth;
    png.height = kHeight;
    png.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // A libpng macro that names its arguments directly, hence no & here; it sets `size` to the
    // room the encoded picture needs.
    if (png_image_write_get_memory_size(png, size, 0, grey.data(), 0, nullptr) == 0) {
        throw std::runtime_error(std::string("PNG encoder: ") + png.message);
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&png, bytes.data(), &size, 0, grey.data(), 0, nullptr) == 0) {
        throw std::runtime_error(std::string("PNG encoder: ") + png.message);
    }
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> pgm_bytes(const LcdPicture &picture)
{
    const std::string header = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    const std::vector<std::uint8_t> grey = grey_pixels(picture);
    bytes.insert(bytes.end(), grey.begin(), grey.end());
    return bytes;
}

std::vector<std::uint8_t> screenshot_bytes(const std::string &path, const LcdPicture &picture)
{
    const std::string ext = lower_extension(path);
    if (ext == ".png") {
        return png_bytes(picture);
    }
    if (ext == ".pgm") {
        return pgm_bytes(picture);
    }
    throw std::runtime_error(path + ": a screenshot is written as .png or .pgm");
}

GreyImage read_png_grey(const std::string &path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        throw std::runtime_error(path + ": " + png.message);
    }
    png.format = PNG_FORMAT_GRAY;
    GreyImage image;
    image.width = png.width;
    image.height = png.height;
    // PNG_IMAGE_SIZE depends on the format, so the format is set first; grey takes one byte a
    // pixel.
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    // Grey without alpha is asked for, so libpng blends transparent pixels onto this colour.
    const png_color white{255, 255, 255};
    if (png_image_finish_read(&png, &white, image.pixels.data(), 0, nullptr) == 0) {
        const std::string message = png.message;
        png_image_free(&png);
        throw std::runtime_error(path + ": " + message);
    }
    return image;
}

}  // namespace kivo::image
