#pragma once
// The S3C44B0X's unified cache as far as time goes: which lines it holds. 4-way set associative
// with 16-byte lines, replaced least recently used first; 8 KB (SYSCFG's cache mode 10) or 4 KB
// (mode 01, the other half the internal SRAM). A read that hits takes one cycle, one that misses
// fills its line from memory; writes go through to memory and do not allocate (the write
// buffer is not modelled). The non-cacheable areas are the on-chip registers, everything from
// 0x10000000 on and the two ranges NCACHBE0/1 give: from start * 4 KB (bits 15..0) up to end *
// 4 KB (bits 31..16).

#include <array>
#include <cstdint>
#include <vector>

#include "board/soc/saved_state.h"

namespace kivo {

class CacheModel {
public:
    static constexpr unsigned kWays = 4;
    static constexpr unsigned kLineBytes = 16;
    // SYSCFG, NCACHBE0 and NCACHBE1, a word each from here.
    static constexpr std::uint32_t kSysconf = 0x01C00000;
    static bool configures(std::uint32_t address) { return address - kSysconf < 12; }

    // From SYSCFG and NCACHBE0/1; a change of size empties the cache.
    void configure(std::uint32_t syscfg, std::uint32_t ncachbe0, std::uint32_t ncachbe1);
    bool on() const { return !sets_.empty(); }
    bool cacheable(std::uint32_t address) const;
    // A read of the line holding `address`: true when it was there; a miss brings it in.
    bool read(std::uint32_t address);

    void save(StateWriter &w) const;
    void restore(StateReader &r);

private:
    struct Set {
        std::array<std::uint32_t, kWays> tag{};
        std::array<std::uint8_t, kWays> age{0, 1, 2, 3};  // 0 the most recently used
        std::array<bool, kWays> valid{};
    };
    std::vector<Set> sets_;
    std::array<std::uint32_t, 2> uncached_{};
};

}  // namespace kivo
