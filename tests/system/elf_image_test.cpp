// Loading ARM images: what the loader refuses before anything runs.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/system_fixture.h"

namespace {

// An image whose program headers are all PT_NULL: its sections are still there, nothing loads.
TEST(ElfImageTest, AnImageWithoutALoadableSegmentIsRefused)
{
    std::ifstream in(arm_image("echo_numbers.elf"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 52U);
    std::uint32_t phoff;
    std::uint16_t phentsize, phnum;
    std::memcpy(&phoff, bytes.data() + 28, 4);
    std::memcpy(&phentsize, bytes.data() + 42, 2);
    std::memcpy(&phnum, bytes.data() + 44, 2);
    ASSERT_GT(phnum, 0U);
    for (std::uint32_t i = 0; i < phnum; ++i) {
        std::memset(bytes.data() + phoff + i * phentsize, 0, 4);
    }
    const std::string path = (std::filesystem::temp_directory_path() / "kivo_no_load.elf").string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    try {
        kivo::ElfImage::load(path);
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), path + ": no loadable segment, nothing to run");
    }
    std::filesystem::remove(path);
    EXPECT_NO_THROW(kivo::ElfImage::load(arm_image("echo_numbers.elf")));
}

}  // namespace
