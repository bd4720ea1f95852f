// Fuzz target: arbitrary bytes as the ARM image file. The ELF reader either throws its
// runtime_error naming the file or returns segments that lie inside the file and the 32-bit
// address space.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "board/cpu/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The reader takes a path: the input goes into an anonymous file, read through /proc.
    static const int fd = memfd_create("elf_image", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    kivo::ElfImage image;
    try {
        image = kivo::ElfImage::load(path);
    } catch (const std::runtime_error &e) {
        if (std::string(e.what()).rfind(path + ": ", 0) != 0) {
            std::abort();
        }
        return 0;
    }
    for (const auto &s : image.segments) {
        if (s.bytes.size() > s.memory_size || s.memory_size == 0 ||
            std::uint64_t{s.address} + s.memory_size > 0x100000000ULL) {
            std::abort();
        }
    }
    return 0;
}
