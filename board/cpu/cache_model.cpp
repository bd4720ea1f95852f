/*
 * Tracks which memory lines a set-associative cache would hold, as tags and ages without data, so
 * that a read can be told as hit or miss. The size and uncached ranges come from register values;
 * read() consults neither cacheable() nor the mode, so callers check both first.
 */
#include "board/cpu/cache_model.h"

namespace kivo {

void CacheModel::configure(std::uint32_t syscfg, std::uint32_t ncachbe0, std::uint32_t ncachbe1)
{
    const unsigned mode = (syscfg >> 1) & 3;
    const std::size_t sets = mode == 2 ? 8192 / (kWays * kLineBytes) : mode == 1 ? 4096 / (kWays * kLineBytes) : 0;
    // An unchanged size keeps the lines held, even when the uncached ranges change.
    if (sets != sets_.size()) {
        sets_.assign(sets, Set{});
    }
    uncached_ = {ncachbe0, ncachbe1};
}

bool CacheModel::cacheable(std::uint32_t address) const
{
    if (address >= 0x10000000 || (address >= 0x01C00000 && address < 0x02000000)) {
        return false;
    }
    for (const std::uint32_t range : uncached_) {
        // Both halves count 4 KB units and the end is exclusive: 0x0C000800 excludes 0x00800000 up
        // to 0x00C00000, and zero excludes nothing.
        const std::uint32_t start = (range & 0xFFFF) << 12, end = (range >> 16) << 12;
        if (address >= start && address < end) {
            return false;
        }
    }
    return true;
}

// Needs a nonzero set count, since the modulo divides by it. A miss fills the line at once.
bool CacheModel::read(std::uint32_t address)
{
    const std::uint32_t line = address / kLineBytes;
    Set &set = sets_[line % sets_.size()];
    const std::uint32_t tag = line / static_cast<std::uint32_t>(sets_.size());
    unsigned way = kWays;
    bool hit = false;
    for (unsigned w = 0; w < kWays; ++w) {
        if (set.valid[w] && set.tag[w] == tag) {
            way = w;
            hit = true;
        }
    }
    if (!hit) {
        // Age alone picks the victim; ties go to the lowest way.
        way = 0;
        for (unsigned w = 1; w < kWays; ++w) {
            if (set.age[w] > set.age[way]) {
                way = w;  // the least recently used
            }
        }
        set.tag[way] = tag;
        set.valid[way] = true;
    }
    // Only lines younger than the touched one age, so ages 2, 0, 1 with the first touched become
    // 0, 1, 2. Its old age must last until the loop ends.
    for (unsigned w = 0; w < kWays; ++w) {
        set.age[w] = static_cast<std::uint8_t>(set.age[w] < set.age[way] ? set.age[w] + 1 : set.age[w]);
    }
    set.age[way] = 0;
    return hit;
}

void CacheModel::save(StateWriter &w) const
{
    w.u32(static_cast<std::uint32_t>(sets_.size()));
    w.u32(uncached_[0]);
    w.u32(uncached_[1]);
    for (const Set &s : sets_) {
        for (unsigned i = 0; i < kWays; ++i) {
            w.u32(s.tag[i]);
            w.u8(s.age[i]);
            w.flag(s.valid[i]);
        }
    }
}

void CacheModel::restore(StateReader &r)
{
    // Fields are read in the order save() writes them.
    const std::uint32_t sets = r.u32();
    if (sets != 0 && sets != 4096 / (kWays * kLineBytes) && sets != 8192 / (kWays * kLineBytes)) {
        r.fail("a cache of a size the chip does not have");
    }
    sets_.assign(sets, Set{});
    uncached_[0] = r.u32();
    uncached_[1] = r.u32();
    for (Set &s : sets_) {
        for (unsigned i = 0; i < kWays; ++i) {
            s.tag[i] = r.u32();
            s.age[i] = r.u8();
            s.valid[i] = r.flag();
            if (s.age[i] >= kWays) {
                r.fail("a cache line older than the set has ways");
            }
        }
    }
}

}  // namespace kivo
