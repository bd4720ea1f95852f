#pragma once
// Interface of every memory-mapped device of the virtual board. The bus hands a device the offset
// from its base and the access size (1, 2 or 4 bytes).
//
// A device declares its registers in a table: name, offset, power-on value, the bits a write
// changes, the kind of access and the access sizes the register takes. The checks every register
// access goes through are made here once, in this order: a register at the offset, an access size
// it takes at its own address, the device's clock enable in CLKCON, the access kind. A failed
// check is a guest error that names the register and leaves everything as it was. The values of
// the registers are kept here too; a device computes the value of a `live` register itself and
// reacts to a write after the value is stored.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/soc/guest_errors.h"
#include "board/soc/saved_state.h"
#include "board/soc/time.h"

namespace kivo {

class InterruptController;

enum class Access : std::uint8_t {
    ReadWrite,
    ReadOnly,         // a write is a guest error
    WriteOnly,        // a read is a guest error
    WriteOneToClear,  // each 1 written clears its bit; 0 bits leave theirs alone
    ReadClears,       // a read returns the bits and clears them; a write is a guest error
};

// Access sizes a register takes, or-ed together: the flag of a size is the size in bytes.
inline constexpr std::uint8_t kByte = 1;
inline constexpr std::uint8_t kHalfword = 2;
inline constexpr std::uint8_t kWord = 4;
inline constexpr std::uint8_t kAnySize = kByte | kHalfword | kWord;

struct Register {
    const char *name;
    std::uint32_t offset;
    std::uint32_t reset_value;
    std::uint32_t writable;  // bits a write changes; the others keep what the chip holds
    Access access = Access::ReadWrite;
    std::uint8_t sizes = kWord;
    bool live = false;  // the device computes what a read returns (a counter, a FIFO, pin levels)
};

// A peripheral's enable bit in CLKCON: while it is 0 the device's registers do not answer.
struct ClockGate {
    const std::uint32_t *enables = nullptr;  // null: the device has no gate
    std::uint32_t bit = 0;
    const char *name = "";

    bool on() const { return enables == nullptr || (*enables & bit) != 0; }
};

// One interrupt request output of a device, wired by the board to a source of the interrupt
// controller. An output left unwired requests nothing.
class IrqLine {
public:
    IrqLine() = default;
    IrqLine(InterruptController &intc, unsigned source) : intc_(&intc), source_(source) {}

    // A pulse request.
    void raise() const;
    // A level request, held while `asserted`.
    void set_level(bool asserted) const;
    bool wired() const { return intc_ != nullptr; }
    unsigned source() const { return source_; }

private:
    InterruptController *intc_ = nullptr;
    unsigned source_ = 0;
};

class Device {
public:
    Device(std::string name, std::uint32_t base, std::uint32_t size, GuestErrors &errors,
           std::span<const Register> registers = {}, ClockGate gate = {});
    virtual ~Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::string &name() const { return name_; }
    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }

    // Through the register table; a device without one overrides both.
    virtual std::uint32_t read(std::uint32_t offset, unsigned size);
    virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size);
    // True when reading the register has no effect and its value changes only through a write or
    // a scheduled event: a loop that polls it sees nothing new until then.
    virtual bool stable_read(std::uint32_t /*offset*/) const { return false; }
    // For a register that is not stable: until when reads go on returning what one returns now,
    // with no effect, while nothing writes the device and no event fires (a counter: the time of
    // its next step; kNever for one that is stopped). Nullopt where a read has an effect or its
    // value may change at any time. Asked right after a read, at the read's time.
    virtual std::optional<Time> steady_until(std::uint32_t /*offset*/) { return std::nullopt; }
    // Back to the power-on state.
    virtual void reset() = 0;
    // A debugger's look at the register at `offset` (any byte of it): the value a read returns,
    // without the read's effect (no FIFO popped, no flag cleared) and without a guest error.
    // Nullopt where the device has no register.
    virtual std::optional<std::uint32_t> peek(std::uint32_t offset);
    // Its state for a snapshot, and back from one into a device of the same board, without the
    // effects of a write: the register values, and what a device holds beyond them (it adds that
    // after calling these).
    virtual void save(StateWriter &w) const;
    virtual void restore(StateReader &r);

    // The register's name as the chip's manual gives it (with the channel number).
    std::string register_name(const Register &r) const { return r.name + suffix_; }

protected:
    // What a read of a `live` register returns, by the register's offset.
    virtual std::uint32_t read_live(std::uint32_t /*offset*/) { return 0; }
    // What a read of a `live` register would return, leaving the device as it is; devices whose
    // live reads have an effect of their own override it.
    virtual std::uint32_t peek_live(std::uint32_t offset) { return read_live(offset); }
    // After a write has been stored (`previous` is what the register held before).
    virtual void written(std::uint32_t /*offset*/, std::uint32_t /*previous*/) {}
    // A reason the register does not answer now (beyond the clock gate), or null.
    virtual const char *refused(std::uint32_t /*offset*/) const { return nullptr; }

    // Registers back to their power-on values.
    void reset_registers();
    // The value kept for the register at `offset` (which the table must declare).
    std::uint32_t reg(std::uint32_t offset) const { return values_[index_[offset / 4]]; }
    void set_reg(std::uint32_t offset, std::uint32_t v) { values_[index_[offset / 4]] = v; }
    // The register's value as a pointer that stays valid for the device's life.
    const std::uint32_t *reg_address(std::uint32_t offset) const { return &values_[index_[offset / 4]]; }
    // Appended to each register name in messages ("0" for UART0's UTRSTAT0).
    void set_register_suffix(std::string suffix) { suffix_ = std::move(suffix); }
    // The device refuses accesses that `refused` names (checked only when set).
    void check_refusals() { check_refused_ = true; }

    void guest_error(std::uint32_t offset, const std::string &what) { errors_.report(base_ + offset, name_ + ": " + what); }
    void guest_error(const Register &r, const std::string &what) { guest_error(r.offset, register_name(r) + " " + what); }
    // A feature of the chip that the guest uses and the model does not have.
    void unimplemented(std::uint32_t offset, const std::string &what)
    {
        errors_.report_unimplemented(base_ + offset, name_ + ": " + what);
    }
    std::uint32_t no_register_read(std::uint32_t offset);
    void no_register_write(std::uint32_t offset);
    GuestErrors &errors() { return errors_; }

private:
    static constexpr std::uint8_t kNone = 0xFF;
    // The register an access at `offset` of `size` bytes reaches, or kNone after a guest error.
    // The test that passes is inline (every device access takes it); the reasons are apart.
    unsigned checked(std::uint32_t offset, unsigned size, bool write)
    {
        const std::uint32_t word = offset / 4;
        if (word < index_.size()) [[likely]] {
            const unsigned index = index_[word];
            if (index != kNone && ((write ? write_sizes_[index] : read_sizes_[index]) & size) != 0 &&
                (offset & 3U) == 0 && !check_refused_ && gate_.on()) [[likely]] {
                return index;
            }
        }
        return refused_access(offset, size, write);
    }
    unsigned refused_access(std::uint32_t offset, unsigned size, bool write);

    std::string name_;
    std::uint32_t base_;
    std::uint32_t size_;
    GuestErrors &errors_;
    std::span<const Register> registers_;
    ClockGate gate_;
    std::vector<std::uint8_t> index_;  // register index of each word of the range, kNone for none
    // Per register, the access sizes a read and a write may use (0: the access kind refuses it),
    // so that an access that passes takes one test.
    std::vector<std::uint8_t> read_sizes_;
    std::vector<std::uint8_t> write_sizes_;
    std::vector<std::uint32_t> values_;
    std::string suffix_;
    bool check_refused_ = false;
};

// A block of registers that the firmware never uses but that the chip has: each keeps what is
// written, from its power-on value, and read-only ones ignore writes with a guest error.
class StorageBlock final : public Device {
public:
    StorageBlock(std::string name, std::uint32_t base, std::uint32_t size, GuestErrors &errors,
                 std::span<const Register> registers, std::string suffix = "")
        : Device(std::move(name), base, size, errors, registers)
    {
        set_register_suffix(std::move(suffix));
        StorageBlock::reset();
    }
    void reset() override { reset_registers(); }
};

}  // namespace kivo
