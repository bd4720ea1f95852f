// The number formatter of the LCD and UART writers against the C++ library's conversion, over
// the boundaries of every digit count and a spread of values across the 32-bit range.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "format.h"

namespace {

std::string decimal(std::int32_t i)
{
    char text[FORMAT_INT_SIZE];
    return format_int(&text[sizeof text - 1], i);
}

std::string hex(std::uint32_t u)
{
    char text[FORMAT_HEX_SIZE];
    return format_hex(&text[sizeof text - 1], u);
}

TEST(Format, DecimalAndHexadecimalMatchTheLibraryOverTheWholeRange)
{
    std::vector<std::int64_t> values = {std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max()};
    for (std::int64_t p = 1; p <= 1000000000; p *= 10) {
        for (const std::int64_t v : {p - 1, p, p + 1, 2 * p - 1, 5 * p}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    std::mt19937 rng(7);
    for (int k = 0; k < 200000; ++k) {
        values.push_back(static_cast<std::int32_t>(rng()));
    }
    for (const std::int64_t v : values) {
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
            continue;
        }
        const auto i = static_cast<std::int32_t>(v);
        ASSERT_EQ(decimal(i), std::to_string(i));
        char expected[16];
        std::snprintf(expected, sizeof expected, "%x", static_cast<unsigned>(i));
        ASSERT_EQ(hex(static_cast<std::uint32_t>(i)), expected);
    }
}

}  // namespace
