#pragma once
// Host build of the firmware: register names become proxies whose reads and writes go to the
// virtual board's bus, the interrupt slot table is a host array of pointer-sized words, and the
// processor state the firmware sets (mode, I and F bits) is kept here. Each register access costs
// a few cycles of virtual time, so that the firmware's polling loops see the devices move, and
// after each access a pending IRQ is taken by calling the handler in its slot, as the boot
// program's dispatcher would.

#include <cstdint>

namespace host_platform {

std::uint32_t bus_read(std::uint32_t address, unsigned size);
void bus_write(std::uint32_t address, std::uint32_t value, unsigned size);

template <typename T>
struct Reg {
    std::uint32_t address;

    operator T() const { return static_cast<T>(bus_read(address, sizeof(T))); }
    const Reg &operator=(T value) const
    {
        bus_write(address, value, sizeof(T));
        return *this;
    }
    const Reg &operator=(const Reg &other) const { return *this = static_cast<T>(other); }
    const Reg &operator|=(T value) const { return *this = static_cast<T>(static_cast<T>(*this) | value); }
    const Reg &operator&=(T value) const { return *this = static_cast<T>(static_cast<T>(*this) & value); }
    const Reg &operator^=(T value) const { return *this = static_cast<T>(static_cast<T>(*this) ^ value); }
};

// A pointer to byte locations on the bus (the keypad's read window).
struct Ptr8 {
    std::uint32_t address;

    Reg<std::uint8_t> operator*() const { return {address}; }
    Reg<std::uint8_t> operator[](std::uint32_t index) const { return {address + index}; }
    Ptr8 operator+(std::uint32_t offset) const { return {address + offset}; }
};

volatile std::uintptr_t &isr_slot(std::uint32_t address);

void cpu_tick();

// The counter of a busy loop: on the board each pass costs a few instructions, here each load
// costs the time of one register access, so that calibrated delays take virtual time.
struct DelayWord {
    std::uint32_t value = 0;

    operator std::uint32_t() const
    {
        cpu_tick();
        return value;
    }
    DelayWord &operator=(std::uint32_t v)
    {
        value = v;
        return *this;
    }
};

void cpu_set_mode(std::uint32_t mode);
void cpu_set_psr_bit(std::uint32_t mask, std::uint32_t value);
void cpu_push_disable();
void cpu_pop_restore();

}  // namespace host_platform
