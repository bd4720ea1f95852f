#pragma once
// Puts an ARM image on the board as the boot program's loader does: the boot program stand-in in
// ROM, the image's segments in RAM, the wallpaper where the firmware looks for it, the address of
// main for the boot program, and a pattern on the mode stacks to measure how deep they get.

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/cpu/elf_image.h"

namespace kivo {

// The wallpaper that ships with the firmware (firmware/wallpaper.bmp).
std::vector<std::uint8_t> default_wallpaper();

// Clears RAM and ROM and places everything. Throws std::runtime_error when the image lies outside
// RAM or the wallpaper would run into the image or the stacks.
void place_image(Board &board, const ElfImage &image, const std::vector<std::uint8_t> &wallpaper);

// The deepest each processor mode's stack has been used since the image was placed: the first
// word from the bottom that no longer holds the pattern marks the depth.
struct StackUse {
    const char *mode;
    std::uint32_t size;
    std::uint32_t used;
};
std::vector<StackUse> stack_use(const Board &board);

// Memory the image may write: its writable segments, the mode stacks and the slot table.
struct AddressRange {
    std::uint32_t begin;
    std::uint32_t end;
};
std::vector<AddressRange> writable_ranges(const ElfImage &image);

}  // namespace kivo
