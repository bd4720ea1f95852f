#pragma once
// Virtual time of the board, in picoseconds: one cycle at 64 MHz is exactly 15625 ps and at the
// 8 MHz crystal 125000 ps, and 2^64 ps is more than 200 days.

#include <cstdint>
#include <bit>
#include <numeric>

namespace kivo {

using Time = std::uint64_t;

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1000 * kPicosecond;
inline constexpr Time kMicrosecond = 1000 * kNanosecond;
inline constexpr Time kMillisecond = 1000 * kMicrosecond;
inline constexpr Time kSecond = 1000 * kMillisecond;
// A time that never comes.
inline constexpr Time kNever = UINT64_MAX;

// Duration of `cycles` periods of a clock of `hz`, rounded to the nearest picosecond.
constexpr Time cycles_to_time(std::uint64_t cycles, std::uint32_t hz)
{
    if (cycles <= (UINT64_MAX - hz) / kSecond) {
        return (cycles * kSecond + hz / 2) / hz;  // the usual case, without a 128-bit division
    }
    const unsigned __int128 ps = static_cast<unsigned __int128>(cycles) * kSecond;
    return static_cast<Time>((ps + hz / 2) / hz);
}

// cycles_to_time at one clock rate, made for the hot path (every device access asks it): with the
// rate's ratio to a second in lowest terms, num/den, the cycles split into whole periods of den
// cycles (num ps each) and a remainder whose product stays in 64 bits. The result is the same
// rounding to the picosecond, bit for bit; den is a power of two for the usual rates (64 MHz: 1).
class CycleClock {
public:
    constexpr CycleClock() = default;
    constexpr explicit CycleClock(std::uint32_t hz) : hz_(hz)
    {
        const std::uint64_t g = std::gcd(kSecond, static_cast<std::uint64_t>(hz));
        num_ = kSecond / g;
        den_ = hz / g;
        half_ = (hz / 2) / g;
        // The remainder's product, (den - 1) * num + half, must hold in 64 bits.
        split_ = den_ - 1 <= (UINT64_MAX - half_) / num_;
        if ((den_ & (den_ - 1)) == 0) {
            shift_ = std::countr_zero(den_);
        }
    }
    std::uint32_t hz() const { return hz_; }

    constexpr Time time(std::uint64_t cycles) const
    {
        if (!split_) [[unlikely]] {
            return cycles_to_time(cycles, hz_);
        }
        if (shift_ >= 0) [[likely]] {
            return (cycles >> shift_) * num_ + (((cycles & (den_ - 1)) * num_ + half_) >> shift_);
        }
        return cycles / den_ * num_ + ((cycles % den_) * num_ + half_) / den_;
    }

private:
    std::uint32_t hz_ = 1;
    std::uint64_t num_ = kSecond;
    std::uint64_t den_ = 1;
    std::uint64_t half_ = 0;
    int shift_ = -1;  // log2(den) when den is a power of two
    bool split_ = true;
};

static_assert(cycles_to_time(1, 64000000) == 15625);
static_assert(cycles_to_time(8000000, 8000000) == kSecond);
static_assert(cycles_to_time(1ULL << 40, 64000000) == 17179869184000000);  // past 64 bits of ps-cycles

}  // namespace kivo
