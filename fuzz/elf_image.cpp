// Fuzz target: arbitrary bytes as the ARM image file. The ELF reader either throws its
// runtime_error naming the file or returns an image that can be placed: segments that lie inside
// the file and the 32-bit address space without overlapping, and an entry point in one of them
// that holds code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/cpu/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kivo::ElfImage image;
    try {
        image = kivo::ElfImage::parse("input.elf", std::string(reinterpret_cast<const char *>(data), size));
    } catch (const std::runtime_error &e) {
        if (std::string(e.what()).rfind("input.elf: ", 0) != 0) {
            std::abort();
        }
        return 0;
    }
    std::vector<const kivo::ElfSegment *> segments;
    for (const auto &s : image.segments) {
        if (s.bytes.size() > s.memory_size || s.memory_size == 0 ||
            std::uint64_t{s.address} + s.memory_size > 0x100000000ULL) {
            std::abort();
        }
        segments.push_back(&s);
    }
    std::sort(segments.begin(), segments.end(), [](auto *a, auto *b) { return a->address < b->address; });
    for (std::size_t i = 1; i < segments.size(); ++i) {
        if (std::uint64_t{segments[i - 1]->address} + segments[i - 1]->memory_size > segments[i]->address) {
            std::abort();
        }
    }
    if (std::none_of(segments.begin(), segments.end(), [&](auto *s) {
            return s->executable && image.entry >= s->address && image.entry - s->address < s->memory_size;
        })) {
        std::abort();
    }
    return 0;
}
