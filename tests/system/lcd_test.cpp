// The ARM image drives the LCD on the virtual board: the start-up shows the wallpaper the
// loader placed, text lands where it was drawn, and kivo-sim writes what the panel shows.

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/image/picture_file.h"
#include "tests/support/system_fixture.h"

namespace {

std::vector<std::uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Grey of pixel (x, y) as the BMP itself says: its palette entry, rows stored bottom-up.
std::uint8_t bmp_grey(const std::vector<std::uint8_t> &bmp, unsigned x, unsigned y)
{
    const std::uint32_t offset = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | static_cast<std::uint32_t>(bmp[13]) << 24;
    const std::uint8_t byte = bmp[offset + (239 - y) * 160 + x / 2];
    const unsigned index = x % 2 == 0 ? byte >> 4 : byte & 0xF;
    return bmp[54 + 4 * index];
}

struct Rect {
    unsigned x0, y0, x1, y1;
    bool holds(unsigned x, unsigned y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct Outcome {
    int status;
    std::string notes;  // what kivo-sim said on stderr
};

// A file of the running test's own, so that tests running side by side never share one.
std::string temp_file(const std::string &name)
{
    return ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

Outcome run(const std::string &command)
{
    const std::string err = temp_file("kivo_sim_stderr.txt");
    const int status = std::system((command + " 2>" + err).c_str());
    std::ifstream in(err);
    std::string notes;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("kivo-sim:", 0) == 0) {
            notes += line + "\n";
        }
    }
    return {WEXITSTATUS(status), notes};
}

class LcdSystemTest : public SystemTest {};

TEST_F(LcdSystemTest, StartUpShowsTheWallpaperAndTheTextOverIt)
{
    boot("lcd_wallpaper.elf");
    ASSERT_TRUE(run_until_sent("lcd ready", 2 * kivo::kSecond));
    // The controller's address fields follow the buffer the link placed.
    const std::uint32_t buffer = symbol("_lcd_buffer_start");
    EXPECT_EQ(board.bus.read(0x01F00008, 4), (buffer >> 1) | 0x10000000U);
    EXPECT_EQ(board.bus.read(0x01F0000C, 4), (((buffer + 38400) & 0x3FFFFFU) >> 1) | 0x20000000U);
    EXPECT_EQ(buffer >> 22, (buffer + 38399) >> 22) << "within one 4 MB bank";

    const kivo::LcdPicture picture = board.lcd.picture();
    ASSERT_TRUE(picture.lit) << picture.why_not_lit;
    const std::vector<std::uint8_t> bmp = read_file(KIVO_DEFAULT_WALLPAPER);
    // Where the image drew text (see tests/images/lcd_wallpaper.cpp).
    const Rect text[] = {{8, 120, 15, 135}, {24, 120, 39, 151}, {56, 120, 87, 183},
                         {8, 200, 167, 215}, {176, 120, 319, 151}, {154, 33, 217, 96}};
    unsigned wrong = 0;
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            bool covered = false;
            for (const Rect &r : text) {
                covered = covered || r.holds(x, y);
            }
            if (!covered && kivo::image::grey_of_level(picture.at(x, y)) != bmp_grey(bmp, x, y) && wrong++ < 5) {
                ADD_FAILURE() << "wallpaper pixel (" << x << "," << y << ")";
            }
        }
    }
    // 'A' row 8 is 0xFE at single and double size, '0' row 6 is 0xDE at quadruple size.
    for (unsigned c = 0; c < 8; ++c) {
        const std::uint8_t ink = c < 7 ? 15 : 0;
        EXPECT_EQ(picture.at(8 + c, 128), ink) << c;
        EXPECT_EQ(picture.at(24 + 2 * c + 1, 120 + 2 * 8 + 1), ink) << c;
        EXPECT_EQ(picture.at(56 + 4 * c + 3, 120 + 4 * 6 + 2), (0xDE >> (7 - c) & 1) != 0 ? 15 : 0) << c;
    }
    EXPECT_EQ(picture.at(8, 120), 0) << "the cell's background is white";
}

TEST(KivoSimLcdTest, WritesTheScreenAsPngAndPgm)
{
    const std::string png = temp_file("kivo_screen.png");
    const std::string pgm = temp_file("kivo_screen.pgm");
    const std::string sim = std::string(KIVO_SIM) + " " + arm_image("kivo.elf") + " --until 1500ms";  // past the boot
    for (const std::string &file : {png, pgm}) {
        const Outcome o = run(sim + " --lcd-out " + file);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.notes, "");
    }

    const std::vector<std::uint8_t> bmp = read_file(KIVO_DEFAULT_WALLPAPER);
    const kivo::image::GreyImage shot = kivo::image::read_png_grey(png);
    ASSERT_EQ(shot.width, 320U);
    ASSERT_EQ(shot.height, 240U);
    const std::vector<std::uint8_t> raw = read_file(pgm);
    const std::string header = "P5\n320 240\n255\n";
    ASSERT_EQ(raw.size(), header.size() + 320 * 240);
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + static_cast<long>(header.size())), header);
    // Both files show the same picture; above row 19 the bicycle computer draws nothing, so the
    // wallpaper shows there as the loader placed it.
    unsigned wrong = 0;
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            const std::size_t i = y * 320 + x;
            const bool differs = shot.pixels[i] != raw[header.size() + i] || (y < 19 && shot.pixels[i] != bmp_grey(bmp, x, y));
            if (differs && wrong++ < 5) {
                ADD_FAILURE() << "pixel (" << x << "," << y << ")";
            }
        }
    }
}

TEST(KivoSimLcdTest, APanelThatIsOffIsWhiteWithANote)
{
    const std::string pgm = temp_file("kivo_dark.pgm");
    // This image never switches the LCD on (and ends in a guest error).
    const Outcome o =
        run(std::string(KIVO_SIM) + " " + arm_image("guest_error.elf") + " --until 100ms --lcd-out " + pgm);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.notes.find("the LCD shows nothing"), std::string::npos) << o.notes;
    const std::vector<std::uint8_t> raw = read_file(pgm);
    ASSERT_EQ(raw.size(), 15U + 320 * 240);
    for (std::size_t i = 15; i < raw.size(); ++i) {
        ASSERT_EQ(raw[i], 255) << i;
    }
}

TEST(KivoSimLcdTest, AConvertedPictureBecomesTheWallpaper)
{
    // A 640 x 480 picture: dark left half, light right half, a mid-grey band at the top.
    std::vector<std::uint8_t> grey(640 * 480);
    for (unsigned y = 0; y < 480; ++y) {
        for (unsigned x = 0; x < 640; ++x) {
            grey[y * 640 + x] = y < 100 ? 136 : x < 320 ? 34 : 238;
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 640;
    image.height = 480;
    image.format = PNG_FORMAT_GRAY;
    const std::string png = temp_file("kivo_photo.png");
    ASSERT_NE(png_image_write_to_file(&image, png.c_str(), 0, grey.data(), 0, nullptr), 0);
    const std::string bmp = temp_file("kivo_photo.bmp");
    ASSERT_EQ(std::system((std::string(KIVO_WALLPAPER_TOOL) + " " + png + " " + bmp).c_str()), 0);

    const std::string shot = temp_file("kivo_photo_shot.pgm");
    const Outcome o = run(std::string(KIVO_SIM) + " " + arm_image("kivo.elf") + " --until 1500ms --wallpaper " + bmp +
                          " --lcd-out " + shot);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.notes, "");
    const std::vector<std::uint8_t> raw = read_file(shot);
    ASSERT_EQ(raw.size(), 15U + 320 * 240);
    const struct {
        unsigned x, y;
        std::uint8_t grey;
    } samples[] = {{0, 0, 136}, {319, 49, 136}, {0, 50, 34}, {159, 239, 34}, {300, 150, 238}, {319, 239, 238}};
    for (const auto &s : samples) {
        EXPECT_EQ(raw[15 + s.y * 320 + s.x], s.grey) << s.x << "," << s.y;
    }

    const Outcome refused = run(std::string(KIVO_SIM) + " --until 10ms --wallpaper " + png);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.notes.find("not a BMP"), std::string::npos) << refused.notes;
}

}  // namespace
