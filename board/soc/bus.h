#pragma once
// Address decoding of the memory-mapped devices: the on-chip registers (0x01C00000..0x01FFFFFF)
// and the board's devices on the external bus. RAM and ROM are plain memory held by the board and
// never pass through here. An access where no device or register answers is a guest error.

#include <cstdint>
#include <optional>
#include <vector>

#include "board/soc/device.h"

namespace kivo {

class Bus {
public:
    explicit Bus(GuestErrors &errors) : errors_(errors) {}

    // Adds a device at its own base and size; ranges must not overlap.
    void attach(Device &device);
    Device *find(std::uint32_t address) const
    {
        if (last_ != nullptr && address - last_->base() < last_->size()) [[likely]] {
            return last_;
        }
        return look_up(address);
    }

    std::uint32_t read(std::uint32_t address, unsigned size);
    void write(std::uint32_t address, std::uint32_t value, unsigned size);
    // The word-aligned register holding `address` as a debugger sees it (Device::peek).
    std::optional<std::uint32_t> peek(std::uint32_t address) const;

    // The address ranges the CPU must route here, page aligned (4 KB).
    struct Window {
        std::uint32_t base;
        std::uint32_t size;
    };
    std::vector<Window> windows() const;

private:
    Device *look_up(std::uint32_t address) const;

    GuestErrors &errors_;
    std::vector<Device *> devices_;  // sorted by base
    mutable Device *last_ = nullptr; // polling loops hit one device again and again
};

}  // namespace kivo
