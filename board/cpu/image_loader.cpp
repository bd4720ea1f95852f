/*
 * Lays out the board's memory for one run and later reads back how much stack that run used.
 * place_image rebuilds RAM and ROM from nothing, throwing if a piece doesn't fit, and fills the
 * mode stacks with a known pattern. stack_use depends on that fill, so its figures mean something
 * only after place_image has run.
 */
#include "board/cpu/image_loader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "board/cpu/memory_map.h"

namespace kivo {

extern const std::uint8_t kBootRom[];
extern const std::size_t kBootRomSize;
extern const std::uint8_t kWallpaper[];
extern const std::size_t kWallpaperSize;

namespace {

constexpr std::uint32_t kStackPattern = 0x5AA5C33CU;

struct StackRegion {
    const char *mode;
    std::uint32_t bottom;
    std::uint32_t top;
};
// Ordered by address, each region starting where the previous one ends, so the single fill loop in
// place_image covers them all.
constexpr StackRegion kStacks[] = {
    {"SVC", BOOT_STACKS_BOTTOM, BOOT_SVC_STACK_TOP}, {"SYS", BOOT_SVC_STACK_TOP, BOOT_SYS_STACK_TOP},
    {"IRQ", BOOT_SYS_STACK_TOP, BOOT_IRQ_STACK_TOP}, {"FIQ", BOOT_IRQ_STACK_TOP, BOOT_FIQ_STACK_TOP},
    {"ABT", BOOT_FIQ_STACK_TOP, BOOT_ABT_STACK_TOP}, {"UND", BOOT_ABT_STACK_TOP, BOOT_UND_STACK_TOP},
};

}  // namespace

std::vector<std::uint8_t> default_wallpaper() { return {kWallpaper, kWallpaper + kWallpaperSize}; }

void place_image(Board &board, const ElfImage &image, const std::vector<std::uint8_t> &wallpaper)
{
    board.ram.clear();
    board.rom.clear();
    std::memcpy(board.rom.data(), kBootRom, kBootRomSize);
    for (const ElfSegment &s : image.segments) {
        // Checked against the size in memory, so the zeroed tail has to fit in RAM too.
        std::uint8_t *dst = board.ram_at(s.address, s.memory_size);
        if (dst == nullptr) {
            throw std::runtime_error(image.path + ": a segment lies outside RAM");
        }
        // What the file leaves out (bss, frame buffer) starts as zero.
        std::memcpy(dst, s.bytes.data(), s.bytes.size());
        // Both ranges are half-open: a segment ending exactly at 0x0C210000 passes.
        if (s.address < BOOT_WALLPAPER + wallpaper.size() && BOOT_WALLPAPER < s.address + s.memory_size) {
            throw std::runtime_error(image.path + ": the image overlaps the wallpaper at 0x0C210000");
        }
    }
    // The room is 0x0C7FB400 - 0x0C210000 = 0x5EB400 bytes.
    if (wallpaper.size() > BOOT_STACKS_BOTTOM - BOOT_WALLPAPER) {
        throw std::runtime_error("the wallpaper is too large for the RAM below the stacks");
    }
    std::memcpy(board.ram_at(BOOT_WALLPAPER, static_cast<std::uint32_t>(wallpaper.size())), wallpaper.data(),
                wallpaper.size());
    const std::uint32_t entry = image.symbol("main").value_or(image.entry);
    // Follows the boot ROM copy, which could otherwise overwrite this word.
    std::memcpy(board.rom.data() + BOOT_ENTRY_WORD, &entry, sizeof entry);
    for (std::uint32_t a = BOOT_STACKS_BOTTOM; a < BOOT_UND_STACK_TOP; a += 4) {
        std::memcpy(board.ram_at(a, 4), &kStackPattern, 4);
    }
}

std::vector<StackUse> stack_use(const Board &board)
{
    std::vector<StackUse> out;
    for (const StackRegion &s : kStacks) {
        std::uint32_t deepest = s.top;
        // Stacks grow down, so the lowest changed word marks the depth: for SVC, a first change at
        // 0x0C7FF3F0 gives 0x10 bytes used. An untouched stack gives 0.
        for (std::uint32_t a = s.bottom; a < s.top; a += 4) {
            std::uint32_t word;
            std::memcpy(&word, board.ram.data() + (a - Board::kRamBase), 4);
            if (word != kStackPattern) {
                deepest = a;
                break;
            }
        }
        out.push_back({s.mode, s.top - s.bottom, s.top - deepest});
    }
    return out;
}

std::vector<AddressRange> writable_ranges(const ElfImage &image)
{
    std::vector<AddressRange> out;
    for (const ElfSegment &s : image.segments) {
        if (s.writable) {
            out.push_back({s.address, s.address + s.memory_size});
        }
    }
    // Stacks and slot table adjoin, so one range covers both.
    out.push_back({BOOT_STACKS_BOTTOM, BOOT_SLOT_TABLE + 4 * BOOT_SLOT_COUNT});
    return out;
}

}  // namespace kivo
