#include "board/zeroed_memory.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace kivo {

ZeroedMemory::ZeroedMemory(std::size_t size) : size_(size)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    bytes_ = static_cast<std::uint8_t *>(p);
}

ZeroedMemory::~ZeroedMemory() { munmap(bytes_, size_); }

void ZeroedMemory::clear()
{
    // A private anonymous mapping reads as zero after MADV_DONTNEED; should the call fail, the
    // bytes are cleared by hand.
    if (madvise(bytes_, size_, MADV_DONTNEED) != 0) {
        std::memset(bytes_, 0, size_);
    }
}

bool all_zero(const std::uint8_t *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (word != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace kivo
