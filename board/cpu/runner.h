#pragma once
// Runs the ARM image on the virtual board: the ARM7TDMI on the ARM engine (arm_engine.h) with its
// system level (arm7_system.h), RAM in the engine's page table, ROM, the devices and everything
// else behind the runner's memory callbacks, and the boot program stand-in in ROM.
//
// What the engine would get wrong the code view hands over as a trap, carried out here as the
// chip does it: the system-level instructions (MSR/MRS of the control field and SPSR, exception
// returns, LDM/STM with ^), STR/STM of pc (address + 12), a Thumb BL half that is not one of a
// pair, and, as undefined instructions, the coprocessor and later-architecture encodings, which
// the ARM7TDMI does not have. Word and halfword transfers that are not aligned reach the
// callbacks, which give the ARM7TDMI's results.
//
// Virtual time comes from the ticks the engine counts inline, in MCLK cycles. With cycle timing
// (the default) each instruction takes what the ARM7TDMI's timing table gives it (cycle_counts.h)
// with the board's memory costs (memory_timing.h), decided when it is translated; with instruction
// timing each takes one cycle. See cycle_time.h for how the engine's count holds both the cycles
// and the instructions, and what it cannot tell. A device access sees the time of its own instruction:
// the instructions that access devices begin a block of their own (code_sites.h), whose start
// time the engine shows in the middle of a run. A device store that lets an interrupt in ends
// its block, so the interrupt is taken before the next instruction. An interrupt a device event
// raises, or an event an access schedules sooner than the run was to last, ends the run at the end
// of the block in which it comes. The same image and the same inputs give the same run, tick for
// tick.
//
// Memory the image may write: its writable segments (data, bss, frame buffer), the mode stacks and
// the slot table, to the 4 KB page. A write anywhere else in RAM or ROM, and any access where
// nothing is mapped, is a guest error and stops the run at the accessing instruction.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/board.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/cache_model.h"
#include "board/cpu/code_sites.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/image_loader.h"
#include "board/cpu/memory_timing.h"

namespace kivo {

class ArmEngine;
class Arm7System;
class RunnerMemory;

// A replay that is not where the run it replays was (Runner::run_to): the history it came from
// cannot be trusted.
class ReplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The core's registers by name: r0..r15 as 0..15, then CPSR and the present mode's SPSR.
enum class CoreReg : unsigned {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, Sp, Lr, Pc, Cpsr, Spsr
};

class Runner {
public:
    // What an instruction costs: its cycles on the chip with the board's memory, or one cycle.
    enum class Timing { Cycles, Instructions };

    enum class Stop {
        TimeReached,  // the run got to the time asked for
        GuestError,   // the firmware did something the board does not accept
        MainReturned, // main returned to the boot program
        Requested,    // request_stop() was called
        Breakpoint,   // the core is at an address a debugger asked to stop at, before it runs
        Watchpoint,   // an access a debugger watches has just been made (watch_hit() says which)
        Stepped,      // step() ran its instruction
    };

    // A debugger's watch on data: the kinds of access that stop the run.
    enum class Watch { Write, Read, Access };
    struct WatchHit {
        std::uint32_t address;  // the first byte accessed
        Watch kind;             // the kind of the watchpoint that saw it
    };

    // An exception the core raised on its own (an undefined instruction): the core takes it and
    // the firmware's handler runs, unless the runner is strict.
    struct CoreException {
        std::uint32_t address;
        Time when;
        const char *what;
    };

    explicit Runner(Board &board);
    ~Runner();
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    // The wallpaper that ships with the firmware (firmware/wallpaper.bmp).
    static std::vector<std::uint8_t> default_wallpaper();

    // Places the boot program, the image and the wallpaper (at 0x0C210000, where the firmware
    // looks for it), and resets the core and the board. Throws std::runtime_error when the image
    // lies outside RAM or the wallpaper would run into the image or the stacks.
    void load(const ElfImage &image, const std::vector<std::uint8_t> &wallpaper = default_wallpaper());

    // Idle fast-forward (on by default): now and then the runner follows the core a block at a
    // time; when it comes back to the state it started from (every register, CPSR and pc) having
    // written nothing, read devices only where nothing changes before the next event and taken no
    // interrupt, the loop repeats exactly until that event, and the passes that fit before it are
    // counted without being run.
    void set_fast_forward(bool on) { fast_forward_ = on; }
    // Between two runs; the engine translates its code afresh.
    void set_timing(Timing timing);
    Timing timing() const { return timing_; }
    std::uint64_t instructions_skipped() const { return skipped_; }

    // Runs until virtual time reaches `until` or something stops the run.
    Stop run_until(Time until);
    // May be called from a device listener or another thread's callback into the board.
    void request_stop();

    // Strict: an exception the core raises on its own is a guest error and stops the run, before
    // the core takes it. Not strict (the default): the core takes it, the listener hears of it
    // (by default one line on stderr) and the run goes on.
    void set_strict(bool on) { strict_ = on; }
    void set_exception_listener(std::function<void(const CoreException &)> listener)
    {
        exception_listener_ = std::move(listener);
    }

    // Exceptions the core raised on its own since load.
    std::uint64_t core_exceptions() const { return core_exceptions_; }
    // Instructions known to access devices, which the code view hands over (see above), for
    // --stats.
    std::size_t hooked_instructions() const { return sites_.device_sites(); }

    std::uint64_t instructions() const { return instructions_; }
    // MCLK cycles run since load (fast-forward's included; none while the core is stopped).
    std::uint64_t cycles() const { return ticks_; }
    // Cycles fast-forward counted instead of running (the core stopped counts none).
    std::uint64_t idle_cycles() const { return idle_cycles_; }
    // Each interrupt handler's time, from the IRQ or FIQ entry to the return from its mode.
    struct HandlerTime {
        std::uint64_t count = 0;
        std::uint64_t total = 0;    // cycles
        std::uint64_t longest = 0;  // cycles
    };
    const HandlerTime &handler_time(unsigned source) const { return handlers_[source & 31]; }
    std::uint64_t handler_cycles() const { return handler_cycles_; }
    // The main loop's busy share of each second of virtual time since load: the cycles run outside
    // the interrupt handlers and not skipped as idle by fast-forward, over the second's MCLK
    // cycles (the passes fast-forward ran to find a loop count as busy: an upper bound). Taken
    // between two runs of the engine, so a second's edge is where the first run after it began.
    // Without fast-forward nothing is skipped and the share means nothing.
    const std::vector<double> &busy_shares() const { return busy_shares_; }
    // The memory controller's costs as the firmware has set them.
    const MemoryTiming &memory_timing() const { return memory_timing_; }
    std::uint32_t pc() const;
    std::uint32_t cpsr() const;
    std::uint32_t reg(CoreReg r) const;
    void set_reg(CoreReg r, std::uint32_t value);
    unsigned irqs_taken() const { return irqs_taken_; }
    // IRQs taken from one interrupt source since load.
    std::uint64_t irqs_from(unsigned source) const { return source < 32 ? irqs_by_source_[source] : 0; }

    // The deepest each processor mode's stack has been used since load.
    using StackUse = kivo::StackUse;
    std::vector<StackUse> stack_use() const;

    // --- Debugger support, between two runs. ---
    // Core register n: 0..15 are r0..r15 (pc), 16 is CPSR (a write to it switches banks).
    std::uint32_t core_register(unsigned n) const;
    void set_core_register(unsigned n, std::uint32_t value);
    // A mode's own copy of r8..r14 (n 8..14) or its SPSR (n 17).
    std::uint32_t banked_register(std::uint32_t mode, unsigned n) const;
    void set_banked_register(std::uint32_t mode, unsigned n, std::uint32_t value);
    // Runs one instruction; when an interrupt is due after it and the core lets it in, the core
    // takes it, so the run stops at the vector. Stepped, or why the instruction did not complete.
    Stop step();
    // Breakpoints stop the run before the instruction at the address runs: the code view shows a
    // trap there, the firmware's reads still see its bytes. Watchpoints stop the run right after
    // the access: the pages they are in leave the page table, an access there that a watchpoint
    // sees is made by the runner, and the instructions that reach those pages begin blocks of
    // their own so that it is made at its instruction's time. Idle fast-forward is off meanwhile.
    void add_breakpoint(std::uint32_t address);
    bool remove_breakpoint(std::uint32_t address);
    void add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind);
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind);
    void clear_debug_points();
    const std::optional<WatchHit> &watch_hit() const { return watch_hit_; }
    // Memory as the debugger sees it: RAM, ROM and device registers (peeked: no read effect).
    // False where a byte has nothing behind it.
    bool debug_read(std::uint32_t address, std::uint8_t *out, std::uint32_t length) const;
    // Writes RAM or ROM (dropping the core's translations of code there) or device registers
    // (a write as the core would make it). False where a byte has nothing behind it.
    bool debug_write(std::uint32_t address, const std::uint8_t *data, std::uint32_t length);
    // Replaces a word of code in RAM (the core's translations of it are dropped).
    void patch_code(std::uint32_t address, std::uint32_t word);
    // What the core does when the memory system signals an abort on a fetch or a data access.
    void enter_abort(bool prefetch);

    // --- Snapshots, between two runs (board/cpu/snapshot.h puts them in a file). ---
    // The core and the runner's own state: the registers and banks, the tick count and the time
    // base it counts from, the counts kept since load, idle fast-forward's sampling, and the code
    // sites learnt (they decide where the engine's blocks end, and so where interrupts come in).
    // Refused (SnapshotError) once main has returned.
    void save(StateWriter &w) const;
    // Back to a saved state, after load() of the image it was saved from and the board's own
    // restore. The engine translates its code afresh; breakpoints and watchpoints stay the
    // debugger's, and one at the restored pc lets the core go on from it, as after add_breakpoint.
    // With `keep_code` (the code in memory being what the engine translated: code_writes() the
    // same as when the state was saved), translations stay if the code sites are the same.
    void restore(StateReader &r, bool keep_code = false);
    // Loads and debugger writes into memory since the runner was made: the code may have changed.
    std::uint64_t code_writes() const { return code_writes_; }
    // The RAM the image may write, in whole pages: between two loads or debugger writes the only
    // memory that changes.
    const std::vector<AddressRange> &writable() const { return writable_; }
    // The processor mode, CPSR bits 4..0 (for a trace attached after a restore).
    std::uint32_t mode() const;

    // --- Replay, for going back in time (board/cpu/history.h). ---
    // Where a run takes an interrupt depends on where its engine runs end, and they depend on
    // what the engine has translated, on breakpoints and on single steps: a replay cannot end its
    // runs where the first run did. So the first run tells where it took each interrupt, and a
    // replay takes them there and nowhere else. Everything else the core does follows from the
    // instructions and the times of the devices' events, which do not depend on where runs end.
    //
    // A point of the run: the instructions run (which tells the point: with cycle timing a
    // failed condition takes no cycle, so two points may share a cycle count), the cycle count
    // there, virtual time, and the pc of the next instruction. A point to run to may give, in
    // place of its cycle count, one that is at most an instruction's cycles more (a step back
    // knows only where it is now).
    // How far short of a point's cycle count a replay's runs stop before it steps or stops at
    // the point's pc: farther than a run goes past its budget and than any one instruction takes.
    static constexpr std::uint64_t kReplayMargin = 16384;
    struct Point {
        std::uint64_t instructions = 0;
        std::uint64_t cycles = 0;
        Time time = 0;
        std::uint32_t pc = 0;
    };
    // Told, just before the core takes an interrupt (not while replaying), where it takes it.
    void set_interrupt_listener(std::function<void(const Point &)> listener)
    {
        interrupt_listener_ = std::move(listener);
    }
    // While replaying, an interrupt request only wakes an idle core; take_interrupt_now() takes
    // it where the first run took it.
    void set_replaying(bool on) { replaying_ = on; }
    bool replaying() const { return replaying_; }
    // Runs on to exactly `to.instructions` (and, the core being idle there, `to.time`), `to.pc` being
    // the next instruction there when `pc_known`; never past `to.time`. TimeReached once there;
    // sooner at a debugger's breakpoint or watchpoint (a breakpoint the core is on runs first),
    // a guest error or main's return. Throws ReplayError when the run is not where the first
    // run was (the core at another pc at that instruction, or past it).
    Stop run_to(const Point &to, bool pc_known);
    // The first part of run_to() alone: on to as near `to` as a run goes without the chance of
    // passing it (TimeReached there, at once when it is that near already); sooner at what stops
    // run_to().
    Stop run_short_of(const Point &to);
    // At a point where the first run took an interrupt: takes it. Throws ReplayError when the
    // core does not (the replay has gone astray).
    void take_interrupt_now();
    Point point() const { return {instructions_, ticks_, board_.now(), pc()}; }
    // Whether a debugger's breakpoint is at `address`.
    bool breakpoint_at(std::uint32_t address) const;

private:
    friend class RunnerMemory;

    // Time.
    Time time_at(std::uint64_t ticks) const;
    Time instruction_time() const { return time_at(ticks_); }
    Time access_time() const;
    void sync_time();
    void rebase_clock();
    void set_base_rate(std::uint32_t hz);
    std::uint64_t ticks_until(Time when) const;

    // The run.
    void map_memory(const ElfImage &image);
    ArmEngine::RunResult engine_run(std::uint64_t cycles);
    ArmEngine::RunResult engine_step();
    void account(std::uint64_t raw);
    std::uint64_t cycles_in_run() const;
    std::uint64_t raw_for(std::uint64_t cycles) const;
    std::uint64_t ticks_for(bool thumb, std::uint32_t address, std::uint32_t shown) const;
    std::uint64_t instruction_cycles(std::uint32_t insn, bool thumb, std::uint32_t address,
                                     std::optional<std::uint32_t> data_address) const;
    std::uint64_t bank_cycles(std::uint32_t insn, bool thumb, std::uint32_t address, unsigned data_bank) const;
    void uncount_trap();
    void count_carried_out(std::uint32_t at, std::uint32_t insn, bool thumb, bool passed);
    void apply_memory_timing();
    void run_cached_instruction();
    std::uint64_t cached_cost(std::uint32_t address, unsigned size, bool write);
    void end_handler();
    void map_writable(bool on);
    std::optional<Stop> ended_stop();
    std::optional<Stop> pending_stop();
    void run_slice(std::uint64_t budget);
    void after_engine(bool aborted);
    void carry_out_trap(std::uint32_t at);
    void carry_out_access(std::uint32_t at);
    bool take_exceptions();
    bool interrupt_waiting() const;
    void enter_exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t return_address);
    void raise_core_exception(std::uint32_t address, const char *what);
    std::uint32_t instruction_at(std::uint32_t address, bool thumb) const;
    std::uint32_t code_view(std::uint32_t address, std::uint32_t insn, bool thumb) const;
    bool trapped_here(std::uint32_t address, std::uint32_t insn, bool thumb) const;
    void learn_site(std::uint32_t address, bool thumb, bool accessed, bool device);
    void invalidate_code(std::uint32_t address);
    std::uint32_t current_pc() const;

    // Idle fast-forward.
    void maybe_skip_idle(std::uint64_t slice_end);
    bool follow_idle_loop(std::uint64_t slice_end);

    // Replay.
    bool trap_point(std::uint32_t address) const { return stop_at_ == address || breakpoint_at(address); }
    void stop_at(std::optional<std::uint32_t> address);
    Stop run_toward(const Point &to, std::uint64_t limit);

    // Debugger.
    bool watching() const { return !watchpoints_.empty(); }
    bool watch_hit_at(std::uint32_t address, unsigned size, bool write, WatchHit *hit = nullptr) const;
    bool in_watched_page(std::uint32_t address) const;
    void on_watched(std::uint32_t address, unsigned size, bool write);
    void update_watch_pages();
    Stop step_over_breakpoint();
    void run_one_instruction();

    Board &board_;
    std::unique_ptr<RunnerMemory> memory_;
    std::unique_ptr<ArmEngine> engine_;
    std::unique_ptr<Arm7System> system_;

    std::uint64_t ticks_ = 0;  // MCLK cycles since load
    std::uint64_t instructions_ = 0;
    std::uint64_t idle_cycles_ = 0;
    std::uint64_t run_serial_ = 0;  // engine runs since load: tells one run's blocks from another's
    MemoryTiming memory_timing_;
    // The cache, while SYSCFG has it on: the core runs an instruction at a time, every data access
    // of the engine's comes to the runner (noted here), and each fetch and access is looked up.
    CacheModel cache_;
    struct DataAccess {
        std::uint32_t address;
        unsigned size;
        bool write;
    };
    std::vector<DataAccess> cache_accesses_;
    // The bank each learnt site's first access went to, device or memory (by site key).
    std::unordered_map<std::uint32_t, std::uint8_t> site_bank_;
    HandlerTime handlers_[32] = {};
    std::uint64_t handler_cycles_ = 0;
    struct OpenHandler {
        std::uint64_t start;
        std::uint32_t mode;
        unsigned source;
    };
    std::optional<OpenHandler> handler_;
    struct BusyMark {
        Time at = 0;
        std::uint64_t cycles = 0;
        std::uint64_t idle = 0;
        std::uint64_t handlers = 0;
    };
    BusyMark busy_mark_;
    std::vector<double> busy_shares_;
    void note_busy_share();
    // Time at which the tick count was `base_ticks_`, at MCLK `base_hz_`.
    Time base_time_ = 0;
    std::uint64_t base_ticks_ = 0;
    std::uint32_t base_hz_ = 0;
    Timing timing_ = Timing::Cycles;
    CycleClock base_clock_;
    // Picoseconds a tick takes when that is a whole number (64 MHz: 15625), else 0.
    std::uint64_t ps_per_tick_ = 0;
    std::uint64_t run_end_ = 0;     // the tick count the present run is to reach
    std::uint64_t scheduler_seen_ = 0;

    // What the last engine run left to do.
    std::optional<std::uint32_t> fault_at_;
    bool fault_no_code_ = false;
    bool swi_pending_ = false;
    std::optional<std::uint32_t> access_taken_over_;  // an access aborted for the runner to make
    unsigned irqs_taken_ = 0;

    std::uint64_t core_exceptions_ = 0;
    std::function<void(const CoreException &)> exception_listener_;
    std::function<void(const Point &)> interrupt_listener_;
    std::uint64_t irqs_by_source_[32] = {};
    std::vector<AddressRange> writable_;  // RAM the image may write, in whole pages
    CodeSites sites_;  // the instructions that access devices, and their trampolines

    // Debugger's stops.
    std::vector<std::uint32_t> breakpoints_;  // sorted
    struct Watchpoint {
        std::uint32_t address;
        std::uint32_t length;
        Watch kind;
    };
    std::vector<Watchpoint> watchpoints_;
    std::vector<std::uint32_t> watched_pages_;  // page numbers, sorted
    std::uint64_t watched_begin_ = UINT64_MAX;   // the span of all watchpoints
    std::uint64_t watched_end_ = 0;
    std::optional<std::uint32_t> resume_past_;  // a breakpoint the core starts on runs once
    // Replay: a trap at stop_at_ ends the run before the instruction there, as a breakpoint does;
    // the run ends at tick_limit_; an interrupt is taken only where told (replaying_, forcing_).
    std::optional<std::uint32_t> stop_at_;
    std::uint64_t tick_limit_ = UINT64_MAX;
    std::uint64_t code_writes_ = 0;
    std::optional<Stop> debug_stop_;
    std::optional<WatchHit> watch_hit_;

    // Idle fast-forward.
    static constexpr std::uint64_t kIdleSampleMin = 4096;
    static constexpr std::uint64_t kIdleSampleMax = 1U << 20;
    static constexpr std::uint64_t kIdleSampleAfterSkip = 64;
    static constexpr unsigned kIdleMaxBlocks = 128;
    std::uint64_t idle_interval_ = kIdleSampleMin;
    std::uint64_t next_sample_ = 0;
    Time followed_steady_until_ = kNever;  // until when the device reads it made return the same
    std::uint64_t skipped_ = 0;

    bool stop_requested_ = false;
    bool guest_error_ = false;
    bool main_returned_ = false;
    bool strict_ = false;
    bool stepping_ = false;
    bool fast_forward_ = true;
    bool memory_timing_changed_ = false;  // the memory controller or SYSCFG was written
    bool replaying_ = false;
    bool forcing_ = false;
    bool followed_change_ = false;  // fast-forward: what the followed code did cannot repeat unchanged
};

}  // namespace kivo
