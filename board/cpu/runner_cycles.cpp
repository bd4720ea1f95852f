// The runner's count of cycles and instructions: what each instruction is charged when it is
// translated (cycle_time.h), what the runner adds for the instructions it carries out itself and
// for an interrupt's entry, and the interrupt handlers' times.

#include <algorithm>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_decode.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/cycle_counts.h"
#include "board/cpu/cycle_time.h"
#include "board/cpu/runner.h"
#include "board/cpu/runner_memory.h"

namespace kivo {

namespace {

// A load from the literal pool reads the bank its code is in; every other transfer the engine
// makes on its own goes to RAM (the devices' accesses begin blocks of their own, see code_sites.h).
constexpr bool reads_literal(std::uint32_t insn, bool thumb)
{
    if (thumb) {
        return (insn & 0xF800) == 0x4800;
    }
    const bool single = (insn & 0x0C000000) == 0x04000000;
    const bool halfword = (insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0;
    return (single || halfword) && ((insn >> 16) & 0xF) == 15;
}

CycleCounts counts_of(std::uint32_t insn, bool thumb)
{
    if (!thumb) {
        return arm_cycle_counts(insn);
    }
    if (insn <= 0xFFFF) {
        return thumb_cycle_counts(static_cast<std::uint16_t>(insn));
    }
    // A BL pair the engine takes as one instruction: both halves' cycles.
    const CycleCounts a = thumb_cycle_counts(static_cast<std::uint16_t>(insn >> 16));
    const CycleCounts b = thumb_cycle_counts(static_cast<std::uint16_t>(insn));
    return {static_cast<std::uint8_t>(a.code_s + b.code_s), static_cast<std::uint8_t>(a.code_n + b.code_n),
            0, 0, static_cast<std::uint8_t>(a.internal + b.internal), 4};
}

}  // namespace

void Runner::set_timing(Timing timing)
{
    timing_ = timing;
    engine_->clear_cache();
}

// Every run of the engine goes through these two, with the memory controller's costs of the
// moment: translations made before a write to it are dropped first.
ArmEngine::RunResult Runner::engine_run(std::uint64_t raw_budget)
{
    apply_memory_timing();
    ++run_serial_;
    const ArmEngine::RunResult r = engine_->run(raw_budget);
    account(r.ticks);
    return r;
}

ArmEngine::RunResult Runner::engine_step()
{
    apply_memory_timing();
    ++run_serial_;
    const ArmEngine::RunResult r = engine_->step();
    account(r.ticks);
    return r;
}

void Runner::account(std::uint64_t raw)
{
    if (timing_ == Timing::Instructions) {
        ticks_ += raw;
        instructions_ += raw;
        return;
    }
    const cycle_time::Counted c = cycle_time::decode(raw);
    ticks_ += c.cycles;
    instructions_ += c.instructions;
}

std::uint64_t Runner::cycles_in_run() const
{
    if (!engine_->in_run()) {
        return 0;
    }
    const std::uint64_t raw = engine_->ticks_in_run();
    return timing_ == Timing::Cycles ? raw >> cycle_time::kCycleShift : raw;
}

std::uint64_t Runner::raw_for(std::uint64_t cycles) const
{
    return timing_ == Timing::Cycles ? std::min(cycles, cycle_time::kMostCycles) << cycle_time::kCycleShift : cycles;
}

// What the engine is to count for the word `shown` at `address`.
std::uint64_t Runner::ticks_for(bool thumb, std::uint32_t address, std::uint32_t shown) const
{
    if (timing_ == Timing::Instructions) {
        return sites_.ticks(thumb, address, shown, 1);
    }
    if (sites_.ticks(thumb, address, shown, 1) == 0) {
        return 0;  // a branch to a trampoline, its marker or its branch back
    }
    if ((!thumb && shown == ArmEngine::kArmTrap) || (thumb && shown == ArmEngine::kThumbTrap)) {
        // The runner carries it out and adds its cycles then, from where its accesses went.
        return cycle_time::ticks(0);
    }
    if (cache_.on()) {
        return cycle_time::ticks(counts_of(shown, thumb).internal);  // the runner adds the accesses'
    }
    if (!thumb) {
        if (const auto at = sites_.place(address)) {
            // In a trampoline: the site's own instruction reaches the bank it was learnt to reach,
            // the ones copied after it are register work and branches.
            const std::uint32_t from = at->site + 4 * (at->part - 1);
            const auto bank = site_bank_.find(at->site);
            const unsigned data = bank != site_bank_.end() ? bank->second : MemoryTiming::kInternal;
            const CycleCounts c = counts_of(shown, false);
            const MemoryTiming::Cost code = memory_timing_.cost(from, 4);
            const MemoryTiming::Cost d = memory_timing_.bank_cost(data, c.data_size);
            return cycle_time::ticks(c.code_s * code.s + c.code_n * code.n + c.data_n * d.n + c.data_s * d.s +
                                     c.internal);
        }
    }
    // A transfer learnt by running it is charged at the bank it went to then, as the runner charged
    // it when it carried it out: its count is the same whichever of the two makes it.
    if (const auto learnt = site_bank_.find(address | (thumb ? 1U : 0U)); learnt != site_bank_.end()) {
        return cycle_time::ticks(bank_cycles(shown, thumb, address, learnt->second));
    }
    return cycle_time::ticks(instruction_cycles(shown, thumb, address, std::nullopt));
}

// An instruction's cycles when its condition holds, fetched from `address`, its data from
// `data_address` (or, when that is not known, RAM or its literal pool).
std::uint64_t Runner::instruction_cycles(std::uint32_t insn, bool thumb, std::uint32_t address,
                                         std::optional<std::uint32_t> data_address) const
{
    const std::uint32_t data = data_address.value_or(reads_literal(insn, thumb) ? address : Board::kRamBase);
    return bank_cycles(insn, thumb, address, memory_timing_.bank(data));
}

std::uint64_t Runner::bank_cycles(std::uint32_t insn, bool thumb, std::uint32_t address, unsigned data_bank) const
{
    const CycleCounts c = counts_of(insn, thumb);
    const MemoryTiming::Cost code = memory_timing_.cost(address, thumb ? 2 : 4);
    const MemoryTiming::Cost d = memory_timing_.bank_cost(data_bank, c.data_size);
    return c.code_s * code.s + c.code_n * code.n + c.data_n * d.n + c.data_s * d.s + c.internal;
}

// A trap that stood for no instruction of the firmware's (a stop before it runs).
void Runner::uncount_trap()
{
    --instructions_;
    if (timing_ == Timing::Instructions) {
        --ticks_;
    }
}

// The runner carried out the instruction at `at`: with cycle timing its cycles come now, from
// where its accesses went. A failed condition costs nothing, as the engine counts one: the same
// instruction is the runner's or the engine's depending on what the code view shows there
// (a breakpoint, a replay's stop, a site learnt anew), and its count must not depend on that.
void Runner::count_carried_out(std::uint32_t at, std::uint32_t insn, bool thumb, bool passed)
{
    if (timing_ == Timing::Instructions || !passed) {
        return;
    }
    ticks_ += instruction_cycles(insn, thumb, at, memory_->first_access());
}

void Runner::apply_memory_timing()
{
    if (!memory_timing_changed_) {
        return;
    }
    memory_timing_changed_ = false;
    memory_timing_.load(board_.bus);
    const bool was_on = cache_.on();
    constexpr std::uint32_t base = CacheModel::kSysconf;
    cache_.configure(board_.bus.peek(base).value_or(0), board_.bus.peek(base + 4).value_or(0),
                     board_.bus.peek(base + 8).value_or(0));
    if (cache_.on() != was_on) {
        map_writable(true);
    }
    engine_->clear_cache();
}

// With the cache on: one instruction, its fetches and data accesses looked up in the cache.
void Runner::run_cached_instruction()
{
    const bool thumb = system_->thumb();
    const std::uint32_t at = pc();
    const std::uint32_t insn = instruction_at(at, thumb);
    const std::uint32_t cpsr = system_->cpsr();
    const std::uint32_t shown = code_view(at, insn, thumb);
    const bool trap = shown == (thumb ? std::uint32_t{ArmEngine::kThumbTrap} : ArmEngine::kArmTrap);
    cache_accesses_.clear();
    stepping_ = true;
    run_slice(1);
    stepping_ = false;
    if (trap || timing_ != Timing::Cycles) {
        return;  // carried out by the runner, which counted it with the banks' costs
    }
    // A failed condition costs its fetch; a Thumb conditional branch not taken too.
    const bool thumb_branch = thumb && (insn & 0xF000) == 0xD000 && (insn & 0x0E00) != 0x0E00;
    const bool passed = thumb ? !thumb_branch || arm_condition_passes((insn & 0x0F00) << 20, cpsr)
                              : arm_condition_passes(insn, cpsr);
    const CycleCounts c = counts_of(insn, thumb);
    const unsigned size = thumb ? 2 : 4;
    const unsigned fetches = passed ? c.code_s + c.code_n : 1;
    const std::uint32_t next = pc();
    std::uint64_t cycles = 0;
    for (unsigned i = 0; i < fetches; ++i) {
        cycles += cached_cost(i == 0 ? at : next + size * (i - 1), size, false);
    }
    for (const DataAccess &d : cache_accesses_) {
        cycles += cached_cost(d.address, d.size, d.write);
    }
    ticks_ += cycles;
}

// A read the cache holds takes a cycle, one it does not fills the line from its bank; writes and
// what is not cacheable take the bank's N.
std::uint64_t Runner::cached_cost(std::uint32_t address, unsigned size, bool write)
{
    if (write || !cache_.cacheable(address)) {
        return memory_timing_.cost(address, size).n;
    }
    if (cache_.read(address)) {
        return 1;
    }
    return memory_timing_.cost(address & ~(CacheModel::kLineBytes - 1), CacheModel::kLineBytes).n;
}

// The handler that was entered has returned: the core has left its mode.
void Runner::end_handler()
{
    if (!handler_ || system_->mode() == handler_->mode) {
        return;
    }
    const std::uint64_t took = ticks_ - handler_->start;
    HandlerTime &h = handlers_[handler_->source];
    ++h.count;
    h.total += took;
    h.longest = std::max(h.longest, took);
    handler_cycles_ += took;
    handler_.reset();
}

}  // namespace kivo

namespace kivo {

// A second of virtual time has gone by since the last mark: its busy share.
void Runner::note_busy_share()
{
    const Time now = board_.now();
    if (now / kSecond == busy_mark_.at / kSecond) {
        return;
    }
    const BusyMark mark{now, ticks_, idle_cycles_, handler_cycles_};
    const double available = static_cast<double>(now - busy_mark_.at) / static_cast<double>(kSecond) * base_hz_;
    const double busy = static_cast<double>(mark.cycles - busy_mark_.cycles) -
                        static_cast<double>(mark.idle - busy_mark_.idle) -
                        static_cast<double>(mark.handlers - busy_mark_.handlers);
    if (available > 0) {
        busy_shares_.push_back(std::clamp(busy / available, 0.0, 1.0));
    }
    busy_mark_ = mark;
}

}  // namespace kivo
