#pragma once
// Memory that reads as zero until it is written, and whose untouched pages take no memory: an
// anonymous mapping. Clearing hands its pages back to the system, which gives zero pages again
// when they are next touched, so clearing megabytes costs nothing and leaves nothing resident.
// The board's RAM and ROM are such memory: an image uses a few dozen of the 8 MB.

#include <cstddef>
#include <cstdint>

namespace kivo {

class ZeroedMemory {
public:
    explicit ZeroedMemory(std::size_t size);
    ~ZeroedMemory();
    ZeroedMemory(const ZeroedMemory &) = delete;
    ZeroedMemory &operator=(const ZeroedMemory &) = delete;

    std::uint8_t *data() { return bytes_; }
    const std::uint8_t *data() const { return bytes_; }
    std::size_t size() const { return size_; }
    // Every byte zero again; the address stays.
    void clear();

private:
    std::uint8_t *bytes_;
    std::size_t size_;
};

// Whether `size` bytes (a multiple of 8) at `bytes` are all zero: a page that needs no copy.
bool all_zero(const std::uint8_t *bytes, std::size_t size);

}  // namespace kivo
