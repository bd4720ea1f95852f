#pragma once
// Virtual time of the board, in picoseconds: one cycle at 64 MHz is exactly 15625 ps and at the
// 8 MHz crystal 125000 ps, and 2^64 ps is more than 200 days.

#include <cstdint>

namespace kivo {

using Time = std::uint64_t;

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1000 * kPicosecond;
inline constexpr Time kMicrosecond = 1000 * kNanosecond;
inline constexpr Time kMillisecond = 1000 * kMicrosecond;
inline constexpr Time kSecond = 1000 * kMillisecond;

// Duration of `cycles` periods of a clock of `hz`, rounded to the nearest picosecond.
constexpr Time cycles_to_time(std::uint64_t cycles, std::uint32_t hz)
{
    if (cycles <= (UINT64_MAX - hz) / kSecond) {
        return (cycles * kSecond + hz / 2) / hz;  // the usual case, without a 128-bit division
    }
    const unsigned __int128 ps = static_cast<unsigned __int128>(cycles) * kSecond;
    return static_cast<Time>((ps + hz / 2) / hz);
}

static_assert(cycles_to_time(1, 64000000) == 15625);
static_assert(cycles_to_time(8000000, 8000000) == kSecond);
static_assert(cycles_to_time(1ULL << 40, 64000000) == 17179869184000000);  // past 64 bits of ps-cycles

}  // namespace kivo
