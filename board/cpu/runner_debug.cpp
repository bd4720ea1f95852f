// The debugger's side of the runner, and the code view's choice of what it hands over.

#include <algorithm>
#include <cstring>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_decode.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/memory_map.h"
#include "board/cpu/runner.h"
#include "board/cpu/runner_memory.h"

namespace kivo {

// Whether the code view shows a trap in place of the instruction at `address`.
bool Runner::trapped_here(std::uint32_t address, std::uint32_t insn, bool thumb) const
{
    if (address == BOOT_MAIN_RETURNED || address == BOOT_UNCLAIMED_SLOT) {
        return true;
    }
    if (resume_past_ != address && trap_point(address)) {
        return true;
    }
    if (!thumb) {
        return arm_special(insn) != ArmSpecial::None;
    }
    const auto half = static_cast<std::uint16_t>(insn);
    if (thumb_undefined(half)) {
        return true;
    }
    if (!thumb_bl_first(half) && !thumb_bl_second(half)) {
        return false;
    }
    // A BL half the runner carries out on its own: one that is not one of a pair, and both halves
    // of a pair that a breakpoint on its second half parts.
    const std::uint32_t second = thumb_bl_first(half) ? address + 2 : address;
    return trap_point(second) ||
           thumb_lone_bl_half(half, static_cast<std::uint16_t>(instruction_at(address - 2, true)),
                              static_cast<std::uint16_t>(instruction_at(address + 2, true)));
}

// The word the translator sees for the instruction `insn` at `address`.
std::uint32_t Runner::code_view(std::uint32_t address, std::uint32_t insn, bool thumb) const
{
    const std::uint32_t trap = thumb ? ArmEngine::kThumbTrap : ArmEngine::kArmTrap;
    if (trapped_here(address, insn, thumb)) {
        return trap;
    }
    switch (sites_.view(address, insn, thumb)) {
    case CodeSites::View::Trap: return trap;
    case CodeSites::View::Branch: return sites_.branch_word(address);
    default: return insn;
    }
}

// Drops the translations of the instruction at `address`, and of the trampolines, which may hold
// copies of it.
void Runner::invalidate_code(std::uint32_t address)
{
    engine_->invalidate(address, 4);
    if (sites_.trampoline_bytes() != 0) {
        engine_->invalidate(CodeSites::kTrampolineBase, sites_.trampoline_bytes());
    }
}

// One instruction as it is, also when a breakpoint is on it: the code view shows the instruction
// there for that one step, and the trap again after it.
void Runner::run_one_instruction()
{
    const std::uint32_t at = pc();
    // A replay's own stop needs no new translation: the engine's single steps are translated
    // apart from its blocks, and always show the instruction itself.
    const bool on_breakpoint = breakpoint_at(at);
    if (stop_at_ == at && !on_breakpoint) {
        resume_past_ = at;
    }
    if (on_breakpoint) {
        resume_past_ = at;
        invalidate_code(at);
    }
    stepping_ = true;
    run_slice(1);
    stepping_ = false;
    if (on_breakpoint) {
        invalidate_code(at);
    }
    resume_past_.reset();
}

// The core is on a breakpoint it is to go on from.
Runner::Stop Runner::step_over_breakpoint()
{
    run_one_instruction();
    if (const auto stop = pending_stop()) {
        return *stop;
    }
    return Stop::Stepped;
}

void Runner::add_breakpoint(std::uint32_t address)
{
    const auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
    if (at == breakpoints_.end() || *at != address) {
        breakpoints_.insert(at, address);
        invalidate_code(address);
    }
    // The core already at it goes on from it when run.
    if (pc() == address) {
        resume_past_ = address;
    }
}

bool Runner::remove_breakpoint(std::uint32_t address)
{
    const auto it = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
    if (it == breakpoints_.end() || *it != address) {
        return false;
    }
    breakpoints_.erase(it);
    invalidate_code(address);
    return true;
}

// (A flag and an out-parameter rather than an optional: this is asked on every access to a
// watched page, and an optional built in memory and read back stalls the load.)
bool Runner::watch_hit_at(std::uint32_t address, unsigned size, bool write, WatchHit *hit) const
{
    // Most accesses to a watched page are to its other bytes.
    if (address >= watched_end_ || std::uint64_t{address} + size <= watched_begin_) {
        return false;
    }
    for (const Watchpoint &w : watchpoints_) {
        const bool kind = w.kind == Watch::Access || (w.kind == Watch::Write) == write;
        if (kind && address < std::uint64_t{w.address} + w.length && w.address < std::uint64_t{address} + size) {
            if (hit != nullptr) {
                *hit = WatchHit{std::max(address, w.address), w.kind};
            }
            return true;
        }
    }
    return false;
}

bool Runner::in_watched_page(std::uint32_t address) const
{
    return std::binary_search(watched_pages_.begin(), watched_pages_.end(), address / ArmEngine::kPageSize);
}

void Runner::on_watched(std::uint32_t address, unsigned size, bool write)
{
    if (WatchHit hit{}; watch_hit_at(address, size, write, &hit)) {
        watch_hit_ = hit;
        if (!stepping_) {
            debug_stop_ = Stop::Watchpoint;
        }
    }
}

// The pages that hold watched bytes leave the page table, so that every access there comes to
// the runner; folded loads of constants are dropped with the translations.
void Runner::update_watch_pages()
{
    watched_pages_.clear();
    map_writable(true);
    watched_begin_ = UINT64_MAX;
    watched_end_ = 0;
    for (const Watchpoint &w : watchpoints_) {
        watched_begin_ = std::min<std::uint64_t>(watched_begin_, w.address);
        watched_end_ = std::max(watched_end_, std::uint64_t{w.address} + w.length);
        // In 64 bits: a range that ends at the top of the address space does not wrap around.
        for (std::uint64_t a = w.address & ~(ArmEngine::kPageSize - 1); a < std::uint64_t{w.address} + w.length;
             a += ArmEngine::kPageSize) {
            engine_->map_page(static_cast<std::uint32_t>(a), nullptr);
            watched_pages_.push_back(static_cast<std::uint32_t>(a / ArmEngine::kPageSize));
        }
    }
    std::sort(watched_pages_.begin(), watched_pages_.end());
    watched_pages_.erase(std::unique(watched_pages_.begin(), watched_pages_.end()), watched_pages_.end());
    // The instructions that reach a watched page are learnt as the device accesses are.
    sites_.watch_memory(watching());
    engine_->clear_cache();
}

void Runner::add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind)
{
    watchpoints_.push_back({address, std::max<std::uint32_t>(length, 1), kind});
    update_watch_pages();
}

bool Runner::remove_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind)
{
    length = std::max<std::uint32_t>(length, 1);
    const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint &w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (it == watchpoints_.end()) {
        return false;
    }
    watchpoints_.erase(it);
    update_watch_pages();
    return true;
}

void Runner::clear_debug_points()
{
    while (!breakpoints_.empty()) {
        remove_breakpoint(breakpoints_.back());
    }
    if (!watchpoints_.empty()) {
        watchpoints_.clear();
        update_watch_pages();
    }
    resume_past_.reset();
    watch_hit_.reset();
    debug_stop_.reset();
}

bool Runner::debug_read(std::uint32_t address, std::uint8_t *out, std::uint32_t length) const
{
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + i;
        if (const std::uint8_t *p = memory_->readable(at, 1)) {
            out[i] = *p;
        } else if (const auto word = board_.bus.peek(at)) {
            out[i] = static_cast<std::uint8_t>(*word >> (8 * (at & 3)));
        } else {
            return false;
        }
    }
    return true;
}

bool Runner::debug_write(std::uint32_t address, const std::uint8_t *data, std::uint32_t length)
{
    bool code_changed = false;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + i;
        if (auto *p = const_cast<std::uint8_t *>(memory_->readable(at, 1))) {
            *p = data[i];
            code_changed = true;
        } else if (board_.bus.peek(at)) {
            // A register takes the bytes written to it as one access of their size, when aligned.
            const std::uint32_t left = length - i;
            const unsigned size = (at & 3) == 0 && left >= 4 ? 4 : (at & 1) == 0 && left >= 2 ? 2 : 1;
            std::uint32_t value = 0;
            std::memcpy(&value, data + i, size);
            board_.bus.write(at, value, size);
            i += size - 1;
        } else {
            return false;
        }
    }
    if (code_changed) {
        ++code_writes_;
        engine_->clear_cache();
    }
    return true;
}

}  // namespace kivo
