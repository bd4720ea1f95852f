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

bool RunnerMemory::take_device_site()
{
    const bool was = device_site_;
    device_site_ = false;
    return was;
}

bool RunnerMemory::in_entered_block() const
{
    return entered_.valid && r_.engine_->in_run() && entered_.run == r_.run_serial_ &&
           entered_.ticks == r_.engine_->ticks_in_run();
}

std::optional<std::uint32_t> RunnerMemory::entered_site() const
{
    if (in_entered_block()) {
        return entered_.site;
    }
    return std::nullopt;
}

// --- The code view ---

std::optional<std::uint32_t> RunnerMemory::code_word(std::uint32_t address, bool thumb)
{
    if (!thumb && r_.sites_.in_trampolines(address)) {
        return r_.sites_.trampoline_word(address);
    }
    const std::uint8_t *p = readable(address, 4);
    if (p == nullptr) {
        return std::nullopt;
    }
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    if (!thumb) {
        return r_.code_view(address, word, false);
    }
    std::uint32_t out = 0;
    for (unsigned half = 0; half < 2; ++half) {
        out |= r_.code_view(address + 2 * half, (word >> (16 * half)) & 0xFFFF, true) << (16 * half);
    }
    return out;
}

std::uint64_t RunnerMemory::ticks_for(bool thumb, std::uint32_t address, std::uint32_t instruction)
{
    return r_.ticks_for(thumb, address, instruction);
}

bool RunnerMemory::read_only(std::uint32_t address)
{
    // With the cache on every read is looked up in it: none is folded into a translation.
    return !r_.watching() && !r_.cache_.on() && readable(address, 4) != nullptr && !writable(address, 4);
}

void RunnerMemory::fault(std::uint32_t address, Fault kind)
{
    r_.fault_at_ = address;
    r_.fault_no_code_ = kind == Fault::NoCode;
}

void RunnerMemory::software_interrupt() { r_.swi_pending_ = true; }

// A trampoline's marker: the device accesses of this block are its site's.
void RunnerMemory::marker(std::uint32_t slot)
{
    entered_ = Entered{r_.run_serial_, r_.engine_->ticks_in_run(), r_.sites_.slot_site(slot), true};
}

// --- The engine's accesses ---

void RunnerMemory::note_cached(std::uint32_t address, unsigned size, bool write)
{
    if (r_.cache_.on()) {
        r_.cache_accesses_.push_back({address, size, write});
    }
}

std::uint32_t RunnerMemory::read(std::uint32_t address, unsigned size)
{
    note_cached(address, size, false);
    const std::uint32_t aligned = address & ~(size - 1);
    const std::uint8_t *p = readable(aligned, size);
    if (p == nullptr) [[likely]] {  // memory the page table does not hold is mostly devices
        return taken_over(aligned) ? 0 : device_read(aligned, size);
    }
    return memory_read(p, address, size);
}

// ROM, and RAM the page table leaves out (watched, or not writable by the image).
std::uint32_t RunnerMemory::memory_read(const std::uint8_t *p, std::uint32_t address, unsigned size)
{
    const std::uint32_t aligned = address & ~(size - 1);
    if (r_.watching() && watched_in_run(address, size, false)) {
        return 0;
    }
    if (size == 2 && aligned != address) {
        // The chip's result does not fit a halfword: the runner makes the load itself, and the
        // instruction begins a block of its own from then on, so that it has its own time.
        device_site_ = !in_entered_block();
        r_.access_taken_over_ = address;
        r_.engine_->abort_at_access();
        return 0;
    }
    std::uint32_t value = 0;
    switch (size) {  // fixed sizes: a copy of a variable size read back as a word stalls the load
    case 1: value = *p; break;
    case 2: {
        std::uint16_t half;
        std::memcpy(&half, p, 2);
        value = half;
        break;
    }
    default: std::memcpy(&value, p, 4); break;
    }
    // A word from an address that is not a multiple of four is the aligned word, rotated.
    return std::rotr(value, static_cast<int>(8 * (address - aligned)));
}

void RunnerMemory::write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    // The low address bits of a word or halfword store are not driven on the bus.
    const std::uint32_t aligned = address & ~(size - 1);
    note_cached(aligned, size, true);
    if (std::uint8_t *p = const_cast<std::uint8_t *>(readable(aligned, size))) {
        memory_write(p, aligned, value, size);
        return;
    }
    if (taken_over(aligned)) {
        return;
    }
    device_write(aligned, value, size);
}

// ROM, and RAM the page table leaves out.
void RunnerMemory::memory_write(std::uint8_t *p, std::uint32_t aligned, std::uint32_t value, unsigned size)
{
    if (!writable(aligned, size)) {
        refuse_write(aligned, value, size);
        return;
    }
    if (r_.watching() && watched_in_run(aligned, size, true)) {
        return;
    }
    std::memcpy(p, &value, size);
    r_.followed_change_ = true;
}

// An access to a watched page. Inside a run, one a watchpoint sees is taken over: the runner makes
// it at its instruction and the run stops right after it (the instruction is learnt as a site
// that begins a block, if it was not one, so that its time is exact from then on). In a step the
// access is made here and seen.
bool RunnerMemory::watched_in_run(std::uint32_t address, unsigned size, bool write)
{
    if (!r_.engine_->in_run() || r_.engine_->stepping()) {
        r_.on_watched(address, size, write);
        return false;
    }
    if (!r_.watch_hit_at(address, size, write)) {
        return false;
    }
    device_site_ = !in_entered_block();
    r_.access_taken_over_ = address;
    r_.engine_->abort_at_access();
    return true;
}

// A device access in the middle of a run from an instruction not known to make one: its block
// began earlier, so the time the engine shows is not the instruction's. The runner makes the
// access itself at the instruction, and the code view makes the instruction a device site.
bool RunnerMemory::taken_over(std::uint32_t address)
{
    if (!r_.engine_->in_run() || r_.engine_->stepping() || in_entered_block()) {
        return false;
    }
    device_site_ = true;
    r_.access_taken_over_ = address;
    r_.engine_->abort_at_access();
    return true;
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
    device_accessed_ = true;
    r_.sync_time();
    Device *device = r_.board_.bus.find(address);
    if (device == nullptr) [[unlikely]] {
        r_.followed_change_ = true;
        return r_.board_.bus.read(address, size);
    }
    const std::uint32_t offset = address - device->base();
    const bool stable = device->stable_read(offset);
    const std::uint32_t value = device->read(offset, size);
    if (!stable) {
        // A value that holds for a while (a counter between two steps) bounds a skip; anything
        // else cannot repeat.
        if (const auto until = device->steady_until(offset)) {
            r_.followed_steady_until_ = std::min(r_.followed_steady_until_, *until);
        } else {
            r_.followed_change_ = true;
        }
    }
    after_device_access();
    return value;
}

void RunnerMemory::device_write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    device_accessed_ = true;
    r_.followed_change_ = true;
    r_.sync_time();
    r_.board_.bus.write(address, value, size);
    if (MemoryTiming::controls(address) || CacheModel::configures(address)) {
        // The costs the translations hold change (the memory controller, or the cache switched by
        // SYSCFG): the run ends with this block.
        r_.memory_timing_changed_ = true;
        if (r_.engine_->in_run()) {
            r_.engine_->end_run_after_block();
        }
    }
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
            r_.engine_->limit_run(r_.raw_for(at > r_.ticks_ ? at - r_.ticks_ : 0));
        }
    }
}

// --- The interpreted instructions' accesses, between two runs ---

// An instruction that reaches a watched page is to begin a block of its own, as one that reaches
// a device does.
void RunnerMemory::watched_access(std::uint32_t address, unsigned size, bool write)
{
    if (r_.in_watched_page(address)) {
        device_accessed_ = true;
    }
    r_.on_watched(address, size, write);
}

bool RunnerMemory::load(std::uint32_t address, unsigned size, std::uint32_t &value)
{
    accessed_ = true;
    first_access_ = first_access_.value_or(address);
    value = 0;
    if (const std::uint8_t *p = readable(address, size)) {
        std::memcpy(&value, p, size);
        if (r_.watching()) {
            watched_access(address, size, false);
        }
        return true;
    }
    const std::size_t errors = r_.board_.errors.count();
    value = device_read(address, size);
    return r_.board_.errors.count() == errors;
}

bool RunnerMemory::store(std::uint32_t address, std::uint32_t value, unsigned size)
{
    accessed_ = true;
    first_access_ = first_access_.value_or(address);
    if (std::uint8_t *p = const_cast<std::uint8_t *>(readable(address, size))) {
        if (!writable(address, size)) {
            refuse_write(address, value, size);
            return false;
        }
        std::memcpy(p, &value, size);
        r_.followed_change_ = true;
        if (r_.watching()) {
            watched_access(address, size, true);
        }
        return true;
    }
    const std::size_t errors = r_.board_.errors.count();
    device_write(address, value, size);
    return r_.board_.errors.count() == errors;
}

}  // namespace kivo
