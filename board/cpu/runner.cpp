#include "board/cpu/runner.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_decode.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/cycle_time.h"
#include "board/cpu/image_loader.h"
#include "board/cpu/interrupt_entry.h"
#include "board/cpu/memory_map.h"
#include "board/cpu/runner_memory.h"

namespace kivo {

namespace {
constexpr std::uint32_t kVectorUndef = 0x04, kVectorSwi = 0x08;
constexpr std::uint32_t kPage = ArmEngine::kPageSize;
}  // namespace

Runner::Runner(Board &board)
    : board_(board),
      memory_(std::make_unique<RunnerMemory>(*this)),
      engine_(std::make_unique<ArmEngine>(*memory_)),
      system_(std::make_unique<Arm7System>(*engine_)),
      sites_([this](std::uint32_t address) {
          const std::uint32_t word = instruction_at(address, false);
          return CodeSites::CodeWord{word, memory_->readable(address, 4) != nullptr &&
                                               code_view(address, word, false) == word};
      })
{
    board_.intc.set_line_listener([this] {
        if (engine_->in_run()) {
            engine_->end_run_after_block();
        }
    });
    board_.clock.add_listener([this] {
        rebase_clock();
        if (engine_->in_run()) {
            engine_->end_run_after_block();
        }
    });
    board_.errors.set_listener([this](const GuestError &) {
        guest_error_ = true;
        if (engine_->in_run()) {
            engine_->abort_at_access();
        }
    });
    board_.errors.set_pc_source([this] { return current_pc(); });
    system_->set_mode_listener([this](std::uint32_t mode) {
        board_.cpu_taps.mode.set_at(access_time(), mode);
    });
    exception_listener_ = [](const CoreException &e) {
        std::fprintf(stderr, "kivo: %s at 0x%08x, %.6f s: the core takes the exception\n", e.what, e.address,
                     static_cast<double>(e.when) / kSecond);
    };
    rebase_clock();
}

Runner::~Runner() = default;

std::vector<std::uint8_t> Runner::default_wallpaper() { return kivo::default_wallpaper(); }

void Runner::load(const ElfImage &image, const std::vector<std::uint8_t> &wallpaper)
{
    ++code_writes_;
    place_image(board_, image, wallpaper);
    map_memory(image);
    sites_.clear();
    memory_->forget_entered_site();
    engine_->clear_cache();

    board_.reset();
    board_.errors.clear();
    ticks_ = 0;
    instructions_ = idle_cycles_ = 0;
    base_ticks_ = 0;
    base_time_ = board_.now();
    rebase_clock();
    guest_error_ = main_returned_ = stop_requested_ = false;
    fault_at_.reset();
    swi_pending_ = false;
    access_taken_over_.reset();
    irqs_taken_ = 0;
    std::fill(std::begin(irqs_by_source_), std::end(irqs_by_source_), 0);
    skipped_ = 0;
    core_exceptions_ = 0;
    site_bank_.clear();
    std::fill(std::begin(handlers_), std::end(handlers_), HandlerTime{});
    handler_cycles_ = 0;
    handler_.reset();
    busy_mark_ = BusyMark{board_.now(), 0, 0, 0};
    busy_shares_.clear();
    idle_interval_ = kIdleSampleMin;
    next_sample_ = 0;
    system_->reset();
    engine_->regs()[15] = Board::kRomBase;
    memory_timing_changed_ = true;
    apply_memory_timing();
}

std::vector<StackUse> Runner::stack_use() const { return kivo::stack_use(board_); }

void Runner::map_memory(const ElfImage &image)
{
    writable_.clear();
    for (const AddressRange &r : writable_ranges(image)) {
        writable_.push_back({r.begin & ~(kPage - 1), (r.end + kPage - 1) & ~(kPage - 1)});
    }
    for (std::uint32_t a = Board::kRamBase; a < Board::kRamBase + Board::kRamSize; a += kPage) {
        engine_->map_page(a, nullptr);
    }
    map_writable(true);
    update_watch_pages();
}

// The pages the image may write go into the page table (or out of it, while fast-forward follows
// the core and must see every write).
void Runner::map_writable(bool on)
{
    on = on && !cache_.on();  // with the cache on every access comes to the runner
    for (const AddressRange &r : writable_) {
        for (std::uint32_t a = r.begin; a < r.end; a += kPage) {
            // A watched page stays out: every access there comes to the runner.
            engine_->map_page(a, on && !in_watched_page(a) ? board_.ram_at(a, kPage) : nullptr);
        }
    }
}

std::uint32_t Runner::pc() const { return engine_->regs()[15]; }
std::uint32_t Runner::cpsr() const { return system_->cpsr(); }

std::uint32_t Runner::reg(CoreReg r) const
{
    switch (r) {
    case CoreReg::Cpsr: return system_->cpsr();
    case CoreReg::Spsr: return system_->spsr();
    default: return engine_->regs()[static_cast<unsigned>(r)];
    }
}

void Runner::set_reg(CoreReg r, std::uint32_t value)
{
    switch (r) {
    case CoreReg::Cpsr: system_->set_cpsr(value); break;
    case CoreReg::Spsr: system_->set_spsr(value); break;
    default: engine_->regs()[static_cast<unsigned>(r)] = value; break;
    }
}

std::uint32_t Runner::core_register(unsigned n) const
{
    return n == 16 ? system_->cpsr() : engine_->regs()[n & 15];
}

void Runner::set_core_register(unsigned n, std::uint32_t value)
{
    if (n == 16) {
        system_->set_cpsr(value);
    } else {
        engine_->regs()[n & 15] = value;
    }
}

std::uint32_t Runner::banked_register(std::uint32_t mode, unsigned n) const
{
    return n == 17 ? system_->saved_status(mode) : system_->banked(mode, n);
}

void Runner::set_banked_register(std::uint32_t mode, unsigned n, std::uint32_t value)
{
    if (n == 17) {
        const std::uint32_t cpsr = system_->cpsr();
        system_->set_cpsr((cpsr & ~psr::kModeMask) | mode);
        system_->set_spsr(value);
        system_->set_cpsr(cpsr);
    } else {
        system_->set_banked(mode, n, value);
    }
}

void Runner::patch_code(std::uint32_t address, std::uint32_t word)
{
    std::uint8_t *at = board_.ram_at(address, 4);
    if (at == nullptr) {
        throw std::invalid_argument("patch_code: address outside RAM");
    }
    std::memcpy(at, &word, 4);
    ++code_writes_;
    // Loads of constants from code may have been folded into translations anywhere.
    engine_->clear_cache();
}

void Runner::enter_abort(bool prefetch)
{
    // The return address is the faulting instruction + 4 (prefetch) or + 8 (data).
    enter_exception(psr::kAbt, prefetch ? 0x0C : 0x10, pc() + (prefetch ? 4 : 8));
}

void Runner::request_stop()
{
    stop_requested_ = true;
    if (engine_->in_run()) {
        engine_->end_run_after_block();
    }
}

// --- Time ---

Time Runner::time_at(std::uint64_t ticks) const
{
    const std::uint64_t done = ticks - base_ticks_;
    return base_time_ + base_clock_.time(done);
}

// The time of a device access in the middle of a run: the start of the block it is in.
Time Runner::access_time() const
{
    return time_at(ticks_ + cycles_in_run());
}

void Runner::sync_time() { board_.advance_to(access_time()); }

// MCLK changed: time already run stays at the old rate.
void Runner::rebase_clock()
{
    const std::uint64_t now = ticks_ + cycles_in_run();
    base_time_ = time_at(now);
    base_ticks_ = now;
    set_base_rate(board_.clock.mclk_hz());
}

void Runner::set_base_rate(std::uint32_t hz)
{
    base_hz_ = hz;
    base_clock_ = CycleClock(base_hz_);
    const std::uint64_t cycle = kSecond / base_hz_;
    ps_per_tick_ = kSecond % base_hz_ == 0 ? cycle : 0;
}

std::uint64_t Runner::ticks_until(Time when) const
{
    if (when <= time_at(base_ticks_)) {
        return base_ticks_;
    }
    const Time ahead = when - base_time_;
    if (ps_per_tick_ != 0) {
        return base_ticks_ + (ahead + ps_per_tick_ - 1) / ps_per_tick_;
    }
    const unsigned __int128 ps = ahead;
    return base_ticks_ + static_cast<std::uint64_t>((ps * base_hz_ + kSecond - 1) / kSecond);
}

// --- The run ---

// A guest error is reported once; a caller that wants to see what the firmware does next may
// run on. The end of main holds.
std::optional<Runner::Stop> Runner::ended_stop()
{
    if (guest_error_) {
        guest_error_ = false;
        return Stop::GuestError;
    }
    if (main_returned_) {
        return Stop::MainReturned;
    }
    return std::nullopt;
}

std::optional<Runner::Stop> Runner::pending_stop()
{
    if (const auto stop = ended_stop()) {
        return stop;
    }
    if (stop_requested_) {
        stop_requested_ = false;
        return Stop::Requested;
    }
    if (debug_stop_) {
        const Stop stop = *debug_stop_;
        debug_stop_.reset();
        return stop;
    }
    return std::nullopt;
}

bool Runner::interrupt_waiting() const
{
    const std::uint32_t cpsr = system_->cpsr();
    return (board_.intc.fiq_line() && (cpsr & psr::kFiqDisable) == 0) ||
           (board_.intc.irq_line() && (cpsr & psr::kIrqDisable) == 0);
}

void Runner::enter_exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t return_address)
{
    system_->enter(mode, vector, return_address);
}

// Takes a pending FIQ or IRQ if the core lets it in. True when one was taken.
bool Runner::take_exceptions()
{
    if (replaying_ && !forcing_) {
        // The request still wakes an idle core, at the time of the event that raised it.
        if (board_.intc.fiq_line() || board_.intc.irq_line()) {
            board_.clock.wake();
        }
        return false;
    }
    const Point at = point();
    const std::optional<InterruptEntry> entry = take_interrupt(board_, system_->cpsr());
    if (!entry) {
        return false;
    }
    if (interrupt_listener_ && !replaying_) {
        interrupt_listener_(at);
    }
    // The instruction at pc has not run: the handler returns to it with subs pc, lr, #4.
    const std::uint32_t mode = entry->fiq ? psr::kFiq : psr::kIrq;
    if (!handler_ && entry->source >= 0) {
        handler_ = OpenHandler{ticks_, mode, static_cast<unsigned>(entry->source)};
    }
    enter_exception(mode, entry->vector, pc() + 4);
    if (timing_ == Timing::Cycles) {
        // 2S+1N: the fetches at the vector.
        const MemoryTiming::Cost fetch = memory_timing_.cost(entry->vector, 4);
        ticks_ += fetch.n + 2U * fetch.s;
    }
    ++irqs_taken_;
    if (entry->source >= 0) {
        ++irqs_by_source_[entry->source];
    }
    return true;
}

// The core raised an exception of its own at `address`. It takes it, unless the runner is strict.
void Runner::raise_core_exception(std::uint32_t address, const char *what)
{
    engine_->regs()[15] = address;
    if (strict_) {
        board_.errors.report_at(address, address, what);
        return;
    }
    ++core_exceptions_;
    if (exception_listener_) {
        exception_listener_(CoreException{address, board_.now(), what});
    }
    enter_exception(psr::kUnd, kVectorUndef, address + (system_->thumb() ? 2 : 4));
}

// The instruction at `address` as memory holds it: a word, or in Thumb state the halfword.
std::uint32_t Runner::instruction_at(std::uint32_t address, bool thumb) const
{
    std::uint32_t word = 0;
    if (const std::uint8_t *p = memory_->readable(address & ~3U, 4)) {
        std::memcpy(&word, p, 4);
    }
    return thumb ? (word >> (8 * (address & 2))) & 0xFFFF : word;
}

// Runs the engine for up to `budget` ticks and carries out what it left to the runner.
void Runner::run_slice(std::uint64_t budget)
{
    if (timing_ == Timing::Cycles) {
        budget = std::min(budget, cycle_time::kMostCycles);
    }
    run_end_ = ticks_ + budget;
    scheduler_seen_ = board_.scheduler.version();
    if (!stepping_) {
        const ArmEngine::RunResult r = engine_run(raw_for(budget));
        after_engine(r.aborted);
        return;
    }
    // One instruction: a device site's branch and its trampoline's marker come with it.
    ArmEngine::RunResult r{};
    do {
        r = engine_step();
    } while (!r.halted && r.ticks == 0 && sites_.in_trampolines(engine_->regs()[15]));
    after_engine(r.aborted);
}

void Runner::after_engine(bool aborted)
{
    // The firmware never sees a trampoline: the core is at its site, or past it.
    engine_->regs()[15] = sites_.visible_pc(engine_->regs()[15]);
    if (access_taken_over_ && aborted) {
        const std::uint32_t at = pc();
        access_taken_over_.reset();
        carry_out_access(at);
    }
    access_taken_over_.reset();
    if (swi_pending_) {
        swi_pending_ = false;
        // pc is past the SWI: the handler returns there with movs pc, lr.
        enter_exception(psr::kSvc, kVectorSwi, pc());
    }
    if (fault_at_) {
        const std::uint32_t at = *fault_at_;
        fault_at_.reset();
        if (fault_no_code_) {
            engine_->regs()[15] = at;
            board_.errors.report_at(at, at, "instruction fetch where no code can be");
        } else {
            carry_out_trap(at);
        }
    }
}

// The engine stopped at a trap or an encoding it does not know.
void Runner::carry_out_trap(std::uint32_t at)
{
    const bool thumb = system_->thumb();
    engine_->regs()[15] = at;
    if (at == BOOT_MAIN_RETURNED || at == BOOT_UNCLAIMED_SLOT) {
        uncount_trap();  // the boot program's own code does not run
        if (at == BOOT_MAIN_RETURNED) {
            main_returned_ = true;
        } else {
            board_.errors.report_at(BOOT_SLOT_TABLE, at, "an exception went through a slot nobody filled");
        }
        return;
    }
    if (trap_point(at) && resume_past_ != at) {
        uncount_trap();  // stopped before it runs
        debug_stop_ = Stop::Breakpoint;
        return;
    }
    const std::uint32_t insn = instruction_at(at, thumb);
    const bool site = !trapped_here(at, insn, thumb);  // a device site, or one still to be learnt
    const bool passes = thumb || arm_condition_passes(insn, system_->cpsr());
    memory_->begin_count();
    sync_time();
    const Arm7System::Outcome out = system_->execute(at, insn, *memory_);
    if (out == Arm7System::Outcome::GuestError) {
        // It did not complete: the core stays at it, and the run ends before it, as a debugger
        // stepping back from the error finds it.
        uncount_trap();
        engine_->regs()[15] = at;
    } else {
        count_carried_out(at, insn, thumb, passes);
    }
    if (out == Arm7System::Outcome::Undefined) {
        raise_core_exception(at, "undefined instruction");
    }
    if (site) {
        learn_site(at, thumb, memory_->accessed(), memory_->device_accessed());
    }
    end_handler();
}

// An access the runner took over at the instruction itself: a halfword load at an odd address,
// a device access from an instruction not yet known to make one, or an access a watchpoint sees.
// The engine counts none of the ticks of the block it was in: the access is made at the time the
// block began (exact for an instruction that begins its block, as a device site does), and the
// instruction's own ticks are added here.
void Runner::carry_out_access(std::uint32_t at)
{
    const bool thumb = system_->thumb();
    const std::uint32_t insn = instruction_at(at, thumb);
    const bool device_site = memory_->take_device_site();
    system_->undo_early_writeback(at, insn);
    memory_->begin_count();
    sync_time();
    const Arm7System::Outcome out = system_->execute(at, insn, *memory_);
    if (out == Arm7System::Outcome::Undefined) {
        board_.errors.report_at(at, at, "an access the core cannot make here");
    } else if (out == Arm7System::Outcome::GuestError) {
        engine_->regs()[15] = at;  // not completed, not counted (as in carry_out_trap)
    } else {
        ++instructions_;
        ticks_ += timing_ == Timing::Cycles ? instruction_cycles(insn, thumb, at, memory_->first_access()) : 1;
    }
    if (device_site) {
        learn_site(at, thumb, true, true);
    }
}

void Runner::learn_site(std::uint32_t address, bool thumb, bool accessed, bool device)
{
    if (accessed && memory_->first_access()) {
        site_bank_[address | (thumb ? 1U : 0U)] = static_cast<std::uint8_t>(memory_timing_.bank(*memory_->first_access()));
    }
    if (sites_.learn(address, thumb, accessed, device)) {
        engine_->invalidate(address, 4);
    }
}

// The instruction the core is at, also from a device access in the middle of a run.
std::uint32_t Runner::current_pc() const
{
    if (const auto site = memory_->entered_site()) {
        return *site;
    }
    return sites_.visible_pc(engine_->regs()[15]);
}

Runner::Stop Runner::run_until(Time until)
{
    while (true) {
        sync_time();
        note_busy_share();
        if (const auto stop = pending_stop()) {
            return *stop;
        }
        if (board_.now() >= until) {
            return Stop::TimeReached;
        }
        take_exceptions();
        const auto next = board_.scheduler.next_event();
        const Time slice_end = next ? std::min(*next, until) : until;

        if (board_.clock.core_idle()) {
            // The core is stopped: nothing runs until the next device event.
            board_.advance_to(slice_end);
            base_time_ = board_.now();
            base_ticks_ = ticks_;
            continue;
        }
        if (ticks_ >= tick_limit_) {
            return Stop::TimeReached;  // a replay's run_to() is there
        }
        if (resume_past_ && *resume_past_ == pc()) {
            if (const Stop s = step_over_breakpoint(); s != Stop::Stepped) {
                return s;
            }
            continue;
        }
        apply_memory_timing();
        if (cache_.on() && timing_ == Timing::Cycles) {
            run_cached_instruction();
            continue;
        }
        const std::uint64_t end = std::min(std::max(ticks_until(slice_end), ticks_ + 1), tick_limit_);
        if (fast_forward_ && !watching()) {
            if (ticks_ >= next_sample_) {
                maybe_skip_idle(end);
                continue;
            }
            // The run stops where fast-forward is to look at the core again.
            run_slice(std::min(end, next_sample_) - ticks_);
            continue;
        }
        run_slice(end - ticks_);
    }
}

Runner::Stop Runner::step()
{
    sync_time();
    if (const auto stop = ended_stop()) {
        return *stop;
    }
    if (board_.clock.core_idle()) {
        // The core is stopped: its next instruction is the interrupt that wakes it.
        if (const auto next = board_.scheduler.next_event()) {
            board_.advance_to(*next);
        }
        base_time_ = board_.now();
        base_ticks_ = ticks_;
        take_exceptions();
        return Stop::Stepped;
    }
    run_one_instruction();
    debug_stop_.reset();
    sync_time();
    if (guest_error_) {
        guest_error_ = false;
        return Stop::GuestError;
    }
    take_exceptions();
    return Stop::Stepped;
}

}  // namespace kivo
