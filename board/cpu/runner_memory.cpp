#include "board/cpu/runner_memory.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "board/cpu/arm_decode.h"
#include "board/cpu/memory_map.h"
#include "board/cpu/runner.h"

namespace kivo {

const std::uint8_t *RunnerMemory::readable(std::uint32_t address, std::uint32_t size) const
{
    if (address >= Board::kRamBase) {
        return r_.board_.ram_at(address, size);
    }
    if (address < Board::kRomSize && size <= Board::kRomSize - address) {
        return r_.board_.rom.data() + address;
    }
    return nullptr;
}

bool RunnerMemory::writable(std::uint32_t address, std::uint32_t size) const
{
    return std::any_of(r_.writable_.begin(), r_.writable_.end(), [&](const AddressRange &w) {
        return address >= w.begin && address + size <= w.end;
    });
}

bool RunnerMemory::take_store_site()
{
    const bool was = store_at_.has_value();
    store_at_.reset();
    return was;
}

// --- The code view ---

std::optional<std::uint32_t> RunnerMemory::code_word(std::uint32_t address, bool thumb)
{
    const std::uint8_t *p = readable(address, 4);
    if (p == nullptr) {
        return std::nullopt;
    }
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    if (!thumb) {
        return r_.trapped_here(address, word, false) ? ArmEngine::kArmTrap : word;
    }
    std::uint32_t out = 0;
    for (unsigned half = 0; half < 2; ++half) {
        const std::uint32_t insn = (word >> (16 * half)) & 0xFFFF;
        out |= (r_.trapped_here(address + 2 * half, insn, true) ? ArmEngine::kThumbTrap : insn) << (16 * half);
    }
    return out;
}

std::uint64_t RunnerMemory::ticks_for(bool, std::uint32_t, std::uint32_t) { return Runner::kCyclesPerInstruction; }

bool RunnerMemory::read_only(std::uint32_t address)
{
    return !r_.watching() && readable(address, 4) != nullptr && !writable(address, 4);
}

void RunnerMemory::fault(std::uint32_t address, Fault kind)
{
    r_.fault_at_ = address;
    r_.fault_no_code_ = kind == Fault::NoCode;
}

void RunnerMemory::software_interrupt() { r_.swi_pending_ = true; }

// --- The engine's accesses ---

std::uint32_t RunnerMemory::read(std::uint32_t address, unsigned size)
{
    const std::uint32_t aligned = address & ~(size - 1);
    if (const std::uint8_t *p = readable(aligned, size)) {
        if (r_.watching()) {
            r_.on_watched(address, size, false);
        }
        if (size == 2 && aligned != address) {
            // The chip's result does not fit a halfword: the runner makes the load itself.
            r_.access_taken_over_ = address;
            r_.engine_->abort_at_access();
            return 0;
        }
        std::uint32_t value = 0;
        std::memcpy(&value, p, size);
        // A word from an address that is not a multiple of four is the aligned word, rotated.
        return std::rotr(value, static_cast<int>(8 * (address - aligned)));
    }
    return device_read(aligned, size);
}

void RunnerMemory::write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    // The low address bits of a word or halfword store are not driven on the bus.
    const std::uint32_t aligned = address & ~(size - 1);
    if (std::uint8_t *p = const_cast<std::uint8_t *>(readable(aligned, size))) {
        if (!writable(aligned, size)) {
            refuse_write(aligned, value, size);
            return;
        }
        std::memcpy(p, &value, size);
        r_.followed_change_ = true;
        if (r_.watching()) {
            r_.on_watched(aligned, size, true);
        }
        return;
    }
    if (r_.engine_->in_run() && r_.board_.bus.find(aligned) == &r_.board_.intc) {
        // A store into the interrupt controller may let a request in, to be taken before the next
        // instruction: the runner makes the store at that instruction, and from now on the code
        // view hands it over.
        store_at_ = aligned;
        r_.access_taken_over_ = aligned;
        r_.engine_->abort_at_access();
        return;
    }
    device_write(aligned, value, size);
}

void RunnerMemory::refuse_write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    char what[96];
    std::snprintf(what, sizeof what, "write outside the memory the image may write (%u bytes, value 0x%x)", size,
                  value);
    r_.board_.errors.report(address, what);
}

std::uint32_t RunnerMemory::device_read(std::uint32_t address, unsigned size)
{
    Device *device = r_.board_.bus.find(address);
    if (device == nullptr || !device->stable_read(address - device->base())) {
        r_.followed_change_ = true;
    }
    r_.sync_time();
    const std::uint32_t value =
        device != nullptr ? device->read(address - device->base(), size) : r_.board_.bus.read(address, size);
    after_device_access();
    return value;
}

void RunnerMemory::device_write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    r_.followed_change_ = true;
    r_.sync_time();
    r_.board_.bus.write(address, value, size);
    after_device_access();
}

// An access may have scheduled an event sooner than the run was to last: the run ends with the
// block in which that time is reached.
void RunnerMemory::after_device_access()
{
    if (!r_.engine_->in_run() || r_.board_.scheduler.version() == r_.scheduler_seen_) {
        return;
    }
    r_.scheduler_seen_ = r_.board_.scheduler.version();
    if (const auto next = r_.board_.scheduler.next_event()) {
        const std::uint64_t at = r_.ticks_until(*next);
        if (at < r_.run_end_) {
            r_.engine_->limit_run(at > r_.ticks_ ? at - r_.ticks_ : 0);
        }
    }
}

// --- The interpreted instructions' accesses, between two runs ---

bool RunnerMemory::load(std::uint32_t address, unsigned size, std::uint32_t &value)
{
    value = 0;
    if (const std::uint8_t *p = readable(address, size)) {
        std::memcpy(&value, p, size);
        if (r_.watching()) {
            r_.on_watched(address, size, false);
        }
        return true;
    }
    const std::size_t errors = r_.board_.errors.count();
    value = device_read(address, size);
    return r_.board_.errors.count() == errors;
}

bool RunnerMemory::store(std::uint32_t address, std::uint32_t value, unsigned size)
{
    if (std::uint8_t *p = const_cast<std::uint8_t *>(readable(address, size))) {
        if (!writable(address, size)) {
            refuse_write(address, value, size);
            return false;
        }
        std::memcpy(p, &value, size);
        r_.followed_change_ = true;
        if (r_.watching()) {
            r_.on_watched(address, size, true);
        }
        return true;
    }
    const std::size_t errors = r_.board_.errors.count();
    device_write(address, value, size);
    return r_.board_.errors.count() == errors;
}

}  // namespace kivo
