// The board's clock conversion on the hot path must give exactly what the plain formula gives,
// at every rate the PLL can make and for run lengths far past where the plain product overflows.
#include <gtest/gtest.h>

#include <cstdint>

#include "board/soc/time.h"

namespace kivo {
namespace {

TEST(CycleClockTest, SameRoundingAsTheFormulaAtEveryRate)
{
    // 64 MHz (den 1), the crystal, rates whose den is a power of two or not, a prime rate (whose
    // remainder product does not fit 64 bits: the formula itself) and the slowest.
    const std::uint32_t rates[] = {64000000, 8000000, 51200000, 66500000, 60000000, 40000001, 49999991, 3};
    const std::uint64_t cycles[] = {0,         1,          2,          3,           7,
                                    63999999,  64000000,   18446743,   18446744,    1ULL << 32,
                                    (1ULL << 40) + 12345, 999999999999ULL, 1ULL << 44};
    for (const std::uint32_t hz : rates) {
        const CycleClock clock(hz);
        for (const std::uint64_t c : cycles) {
            EXPECT_EQ(clock.time(c), cycles_to_time(c, hz)) << hz << " Hz, " << c << " cycles";
        }
        // A stretch of consecutive counts catches a remainder off by one.
        for (std::uint64_t c = 5000000000ULL; c < 5000000000ULL + 300; ++c) {
            ASSERT_EQ(clock.time(c), cycles_to_time(c, hz)) << hz << " Hz, " << c << " cycles";
        }
    }
}

}  // namespace
}  // namespace kivo
