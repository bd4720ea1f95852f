// The hexadecimal digits the parsers read, and the key names built on them, over every character.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tools/kivo-sim/input_names.h"
#include "tools/kivo-sim/text_util.h"

namespace {

using kivo::sim::hex_digit;
using kivo::sim::key_named;

// The C library's reading of one character as a base-16 number, or -1 where it reads nothing.
int library_hex_value(char c)
{
    const char text[2] = {c, '\0'};
    char *end = nullptr;
    const long v = std::strtol(text, &end, 16);
    return end == text + 1 ? static_cast<int>(v) : -1;
}

TEST(TextUtilTest, HexDigitAgreesWithTheLibraryOnEveryCharacter)
{
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        SCOPED_TRACE(i);
        // strtol skips leading white space and takes a sign; a lone one of those reads nothing.
        EXPECT_EQ(hex_digit(c), library_hex_value(c));
    }
}

TEST(TextUtilTest, KeyNamesAreOneHexDigitOfEitherCase)
{
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        SCOPED_TRACE(i);
        const auto key = key_named(std::string(1, c));
        if (library_hex_value(c) < 0) {
            EXPECT_FALSE(key.has_value());
        } else {
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(*key, static_cast<unsigned>(library_hex_value(c)));
        }
    }
    for (const char *name : {"", "10", "0x", "a ", " 1", "B\n"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(key_named(name).has_value());
    }
}

}  // namespace
