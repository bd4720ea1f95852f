/*
 * Turns a device's register table into lookup arrays at construction, then serves reads and writes
 * from them. An access first meets the inline test in checked; if it does not pass there,
 * refused_access either reports why or lets it through after all. A refused read gives 0 and a
 * refused write stores nothing. All paths share values_, which peek and the snapshot functions use
 * without those tests. The IrqLine methods pass a device's requests on to the interrupt
 * controller.
 */
#include "board/soc/device.h"

#include <cstdio>
#include <stdexcept>

#include "board/soc/interrupt_controller.h"

namespace kivo {

namespace {
std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// The flags are the sizes themselves, so 6 (2 | 4) gives "2 or 4-byte".
std::string sizes_text(std::uint8_t sizes)
{
    std::string out;
    for (const unsigned s : {1U, 2U, 4U}) {
        if ((sizes & s) != 0) {
            out += (out.empty() ? "" : " or ") + std::to_string(s);
        }
    }
    return out + "-byte";
}
}  // namespace

void IrqLine::raise() const
{
    if (intc_ != nullptr) {
        intc_->raise(source_);
    }
}

void IrqLine::set_level(bool asserted) const
{
    if (intc_ != nullptr) {
        intc_->set_level(source_, asserted);
    }
}

// The range is rounded up to whole words, and a device without a table gets an empty index, so an
// access through the base class finds no register.
Device::Device(std::string name, std::uint32_t base, std::uint32_t size, GuestErrors &errors,
               std::span<const Register> registers, ClockGate gate)
    : name_(std::move(name)), base_(base), size_(size), errors_(errors), registers_(registers), gate_(gate),
      index_(registers.empty() ? 0 : (size + 3) / 4, kNone), read_sizes_(registers.size(), 0),
      write_sizes_(registers.size(), 0), values_(registers.size(), 0)
{
    // An index is stored in one byte and 0xFF means no register, so a table may hold at most 254
    // entries.
    if (registers.size() >= kNone) {
        throw std::logic_error(name_ + ": too many registers");
    }
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const Register &r = registers[i];
        // The range test must come before the index_ lookup, which it keeps in bounds. Two
        // registers on one word are refused here, since the later would hide the earlier.
        if ((r.offset & 3U) != 0 || r.offset >= size || index_[r.offset / 4] != kNone) {
            throw std::logic_error(name_ + ": register " + r.name + " is not on a free word of the range");
        }
        index_[r.offset / 4] = static_cast<std::uint8_t>(i);
        const bool readable = r.access != Access::WriteOnly;
        const bool writable = r.access != Access::ReadOnly && r.access != Access::ReadClears;
        // A size mask of 0 makes the fast test fail for every size, which is how the access kind
        // is enforced without a test of its own.
        read_sizes_[i] = readable ? r.sizes : 0;
        write_sizes_[i] = writable ? r.sizes : 0;
    }
    reset_registers();
}

void Device::save(StateWriter &w) const
{
    w.u32(static_cast<std::uint32_t>(values_.size()));
    for (const std::uint32_t v : values_) {
        w.u32(v);
    }
}

// The values go straight into values_, so written() does not run. The count catches a snapshot
// from a table of another length, not one of equal length with other registers.
void Device::restore(StateReader &r)
{
    if (r.u32() != values_.size()) {
        r.fail("the registers of another kind of device");
    }
    for (std::uint32_t &v : values_) {
        v = r.u32();
    }
}

void Device::reset_registers()
{
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        values_[i] = registers_[i].reset_value;
    }
}

// The access did not pass checked's test: which guest error it is, or the register after all
// (a register whose refusals are checked and that does not refuse now).
unsigned Device::refused_access(std::uint32_t offset, unsigned size, bool write)
{
    const std::uint32_t word = offset / 4;
    const unsigned index = word < index_.size() ? index_[word] : kNone;
    if (index == kNone) {
        if (write) {
            no_register_write(offset);
        } else {
            no_register_read(offset);
        }
        return kNone;
    }
    const Register &r = registers_[index];
    const std::uint8_t allowed = write ? write_sizes_[index] : read_sizes_[index];
    // Tested against the table's sizes, not `allowed`: a byte write to a read-only word register
    // is reported for its size, and `allowed` is left to show the access kind alone.
    if ((r.sizes & size) == 0 || (offset & 3U) != 0) {
        guest_error(offset, std::to_string(size) + "-byte " + (write ? "write" : "read") + " at offset " +
                                hex(offset) + " of " + register_name(r) + ", which takes " + sizes_text(r.sizes) +
                                " accesses at its address");
        return kNone;
    }
    if (!gate_.on()) {
        guest_error(r, std::string(write ? "written" : "read") + " while the " + gate_.name + " clock is off");
        return kNone;
    }
    if (allowed == 0) {
        guest_error(r, write ? "written while read-only" : "read while write-only");
        return kNone;
    }
    // With check_refused_ set, every access takes this slow path, because the fast test never
    // passes then. Reaching the return below means that all the other checks succeeded.
    if (check_refused_) {
        if (const char *why = refused(r.offset)) {
            guest_error(r, std::string(write ? "written" : "read") + " while " + why);
            return kNone;
        }
    }
    return index;
}

std::uint32_t Device::read(std::uint32_t offset, unsigned size)
{
    const unsigned index = checked(offset, size, false);
    if (index == kNone) [[unlikely]] {
        return 0;
    }
    const Register &r = registers_[index];
    // Live registers leave before the clearing step, so a live register whose read has an effect
    // must carry it out in read_live.
    if (r.live) {
        return read_live(r.offset);
    }
    const std::uint32_t v = values_[index];
    if (r.access == Access::ReadClears) {
        values_[index] = 0;
    }
    return v;
}

// Looks the word up directly: clock gate, access size and access kind are not tested, and a
// ReadClears register keeps its bits.
std::optional<std::uint32_t> Device::peek(std::uint32_t offset)
{
    const std::uint32_t word = offset / 4;
    const unsigned index = word < index_.size() ? index_[word] : kNone;
    if (index == kNone) {
        return std::nullopt;
    }
    const Register &r = registers_[index];
    return r.live ? peek_live(r.offset) : values_[index];
}

void Device::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    const unsigned index = checked(offset, size, true);
    if (index == kNone) [[unlikely]] {
        return;
    }
    const Register &r = registers_[index];
    const std::uint32_t previous = values_[index];
    // With previous 0110, value 0010 and all four bits writable, 0100 remains. Ones written
    // outside `writable` clear nothing.
    if (r.access == Access::WriteOneToClear) {
        values_[index] = previous & ~(value & r.writable);
    } else {
        // With previous 0xF0, writable 0x0F and value 0x35 the register becomes 0xF5: the upper
        // bits stay and the lower ones are replaced.
        values_[index] = (previous & ~r.writable) | (value & r.writable);
    }
    // Comes last so that the device finds the new value with reg() and can compare it with
    // `previous`.
    written(r.offset, previous);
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

}  // namespace kivo
