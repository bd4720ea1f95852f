/*
 * Finds the device for an address and hands it the access as an offset from its base. attach keeps
 * devices_ sorted and free of overlaps, which the binary search in look_up relies on. last_
 * remembers the latest hit, so find needs the search only when an address falls outside that
 * device.
 */
#include "board/soc/bus.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kivo {

void Bus::attach(Device &device)
{
    for (const Device *d : devices_) {
        // Ranges are half open, so a device ending where the next begins is accepted.
        const bool overlap = device.base() < d->base() + d->size() && d->base() < device.base() + device.size();
        if (overlap) {
            throw std::logic_error("bus: " + device.name() + " overlaps " + d->name());
        }
    }
    devices_.push_back(&device);
    std::sort(devices_.begin(), devices_.end(), [](const Device *a, const Device *b) { return a->base() < b->base(); });
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t address) const
{
    Device *device = find(address);
    if (device == nullptr) {
        return std::nullopt;
    }
    return device->peek((address - device->base()) & ~3U);
}

Device *Bus::look_up(std::uint32_t address) const
{
    const auto it = std::upper_bound(devices_.begin(), devices_.end(), address,
                                     [](std::uint32_t a, const Device *d) { return a < d->base(); });
    if (it == devices_.begin()) {
        return nullptr;
    }
    // The search gives the first base above the address, so the candidate is the one before it.
    // With bases 0x1000 and 0x2000, address 0x1800 picks 0x1000, and the size test then decides.
    Device *d = *(it - 1);
    if (address - d->base() >= d->size()) {
        return nullptr;
    }
    last_ = d;
    return d;
}

std::uint32_t Bus::read(std::uint32_t address, unsigned size)
{
    Device *d = find(address);
    if (d == nullptr) {
        char what[80];
        std::snprintf(what, sizeof what, "%u-byte read where no device or register is", size);
        errors_.report(address, what);
        return 0;
    }
    return d->read(address - d->base(), size);
}

void Bus::write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    Device *d = find(address);
    if (d == nullptr) {
        char what[96];
        std::snprintf(what, sizeof what, "%u-byte write of 0x%x where no device or register is", size, value);
        errors_.report(address, what);
        return;
    }
    d->write(address - d->base(), value, size);
}

std::vector<Bus::Window> Bus::windows() const
{
    constexpr std::uint32_t kPage = 0x1000;
    std::vector<Window> out;
    for (const Device *d : devices_) {
        const std::uint32_t base = d->base() & ~(kPage - 1);
        const std::uint32_t end = (d->base() + d->size() + kPage - 1) & ~(kPage - 1);
        // Sorted bases mean only the last window can meet the new one, and touching windows merge
        // too. Pages 0x1000 and 0x2000 become one window of 0x2000 bytes.
        if (!out.empty() && base <= out.back().base + out.back().size) {
            out.back().size = std::max(out.back().size, end - out.back().base);
        } else {
            out.push_back({base, end - base});
        }
    }
    return out;
}

}  // namespace kivo
