#include "device.h"

#include <cstdio>

namespace kivo {

namespace {
std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}
}  // namespace

void Device::report_access_size(std::uint32_t offset, unsigned size)
{
    guest_error(offset, std::to_string(size) + "-byte access to a word register at offset " + hex(offset));
}

std::uint32_t Device::no_register_read(std::uint32_t offset)
{
    guest_error(offset, "read where the chip has no register (offset " + hex(offset) + ")");
    return 0;
}

void Device::no_register_write(std::uint32_t offset)
{
    guest_error(offset, "write where the chip has no register (offset " + hex(offset) + ")");
}

StorageBlock::StorageBlock(std::string name, std::uint32_t base, std::uint32_t size, GuestErrors &errors,
                           std::initializer_list<Register> registers)
    : Device(std::move(name), base, size, errors)
{
    for (const Register &r : registers) {
        regs_.push_back({r, r.reset_value});
    }
}

StorageBlock::Slot *StorageBlock::find(std::uint32_t offset)
{
    for (Slot &s : regs_) {
        if (s.reg.offset == offset) {
            return &s;
        }
    }
    return nullptr;
}

std::uint32_t StorageBlock::read(std::uint32_t offset, unsigned size)
{
    Slot *slot = find(offset & ~3U);
    if (slot == nullptr) {
        return no_register_read(offset);
    }
    if (!word_access(offset, size)) {
        return 0;
    }
    return slot->value;
}

void StorageBlock::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    Slot *slot = find(offset & ~3U);
    if (slot == nullptr) {
        no_register_write(offset);
        return;
    }
    if (!word_access(offset, size)) {
        return;
    }
    if (slot->reg.read_only) {
        guest_error(offset, std::string("write to read-only register ") + slot->reg.name);
        return;
    }
    slot->value = value;
}

void StorageBlock::reset()
{
    for (Slot &s : regs_) {
        s.value = s.reg.reset_value;
    }
}

}  // namespace kivo
