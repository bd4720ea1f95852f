#pragma once
// Interface of every memory-mapped device of the virtual board. The bus hands a device the offset
// from its base and the access size (1, 2 or 4 bytes); a device answers for the registers the chip
// has and reports a guest error for any other offset or for an access size the register does not
// take.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "guest_errors.h"

namespace kivo {

class Device {
public:
    Device(std::string name, std::uint32_t base, std::uint32_t size, GuestErrors &errors)
        : name_(std::move(name)), base_(base), size_(size), errors_(errors)
    {
    }
    virtual ~Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::string &name() const { return name_; }
    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }

    virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
    // True when reading the register has no effect and its value changes only through a write or
    // a scheduled event: a loop that polls it sees nothing new until then.
    virtual bool stable_read(std::uint32_t /*offset*/) const { return false; }
    virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
    // Back to the power-on state.
    virtual void reset() = 0;

protected:
    void guest_error(std::uint32_t offset, const std::string &what) { errors_.report(base_ + offset, name_ + ": " + what); }
    // For a register that takes word accesses only: reports a guest error for any other.
    bool word_access(std::uint32_t offset, unsigned size)
    {
        if (size == 4 && (offset & 3U) == 0) [[likely]] {
            return true;
        }
        report_access_size(offset, size);
        return false;
    }
    void report_access_size(std::uint32_t offset, unsigned size);
    std::uint32_t no_register_read(std::uint32_t offset);
    void no_register_write(std::uint32_t offset);
    GuestErrors &errors() { return errors_; }

private:
    std::string name_;
    std::uint32_t base_;
    std::uint32_t size_;
    GuestErrors &errors_;
};

// A block of registers that the firmware never uses but that the chip has: each keeps what is
// written, from its power-on value. `read_only` marks registers whose writes the chip ignores.
class StorageBlock final : public Device {
public:
    struct Register {
        const char *name;
        std::uint32_t offset;
        std::uint32_t reset_value;
        bool read_only = false;
    };
    StorageBlock(std::string name, std::uint32_t base, std::uint32_t size, GuestErrors &errors,
                 std::initializer_list<Register> registers);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    void reset() override;

private:
    struct Slot {
        Register reg;
        std::uint32_t value;
    };
    Slot *find(std::uint32_t offset);
    std::vector<Slot> regs_;
};

}  // namespace kivo
