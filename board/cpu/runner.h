#pragma once
// Runs the ARM image on the virtual board: an ARMv4T core in Unicorn with RAM, ROM and the devices
// mapped, the boot program stand-in in ROM, and the exception entries Unicorn does not do itself
// (IRQ, FIQ, undefined instruction, software interrupt) done here as the ARM7TDMI does them.
//
// Where the engine's core is not an ARM7TDMI, the runner makes it one: each block of code is
// decoded the first time it runs, and the few instructions that need it get a hook of their own.
// Coprocessor and later-architecture instructions take the undefined-instruction exception;
// after an instruction that may clear I or F (or a store into the devices through a register
// loaded from a literal) a waiting interrupt is taken at once; flag-setting data-processing writes
// to pc restore CPSR; a stored pc is the instruction's address + 12; unaligned word and halfword
// transfers and swaps give the ARM7TDMI's results (see set_arm7tdmi_unaligned). Transfers whose
// address is aligned by what the block itself computes (sp, pc, a literal address, aligned sums of
// those) need no hook. Blocks without such instructions run as the engine translated them.
//
// Virtual time comes from retired instructions, counted per basic block: each instruction takes
// kCyclesPerInstruction cycles of MCLK. Before every device access the board's clock is brought up
// to the instruction count, so devices see the time of the access to within one basic block. An
// IRQ is taken at the first block boundary after the line rises, or right after an instruction
// that lets a waiting one in. The same image and the same inputs give the same run, instruction
// for instruction.
//
// Memory the image may write: its writable segments (data, bss, frame buffer), the mode stacks and
// the slot table, to the 4 KB page. A write anywhere else in RAM or ROM, and any access where
// nothing is mapped, is a guest error and stops the run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/image_loader.h"

struct uc_struct;

namespace kivo {

struct MmioWindow;

class Runner {
public:
    static constexpr unsigned kCyclesPerInstruction = 1;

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

    // Idle fast-forward (on by default): when the core runs a loop whose every pass starts from the
    // same registers, writes nothing, reads devices only where nothing changes before the next event
    // and takes no interrupt, the passes that fit
    // before the next device event are counted without being run. Nothing can differ from running
    // them: memory, devices and the registers are the same after each pass.
    void set_fast_forward(bool on) { fast_forward_ = on; }
    std::uint64_t instructions_skipped() const { return skipped_; }

    // Runs until virtual time reaches `until` or something stops the run.
    Stop run_until(Time until);
    // May be called from a device listener or another thread's callback into the board.
    void request_stop()
    {
        stop_requested_ = true;
        threshold_ = 0;
    }

    // Strict: an exception the core raises on its own is a guest error and stops the run, before
    // the core takes it. Not strict (the default): the core takes it, the listener hears of it
    // (by default one line on stderr) and the run goes on.
    void set_strict(bool on) { strict_ = on; }
    void set_exception_listener(std::function<void(const CoreException &)> listener)
    {
        exception_listener_ = std::move(listener);
    }
    // Unaligned accesses as the ARM7TDMI makes them (on by default): LDR loads the aligned word
    // rotated right by 8 times the address's low two bits; STR stores at the aligned address, STRH
    // at the even one; LDRH from an odd address gives the halfword below rotated right by 8,
    // LDRSH the byte, sign-extended; SWP reads as LDR and writes as STR. Only the transfers whose
    // address the block's own decoding cannot show to be aligned get a hook. Off, the engine
    // accesses the bytes at the address. Takes effect at the next load().
    void set_arm7tdmi_unaligned(bool on) { arm7_unaligned_ = on; }

    // Exceptions the core raised on its own since load.
    std::uint64_t core_exceptions() const { return core_exceptions_; }
    // Instructions of the image that have a hook of their own (see above), for --stats.
    std::size_t hooked_instructions() const { return special_hooks_.size(); }

    std::uint64_t instructions() const { return instructions_; }
    std::uint32_t pc() const { return pc_; }
    std::uint32_t cpsr() const;
    std::uint32_t reg(int unicorn_register) const;
    unsigned irqs_taken() const { return irqs_taken_; }
    // IRQs taken from one interrupt source since load.
    std::uint64_t irqs_from(unsigned source) const { return source < 32 ? irqs_by_source_[source] : 0; }

    // The deepest each processor mode's stack has been used since load.
    using StackUse = kivo::StackUse;
    std::vector<StackUse> stack_use() const;

    // For tests and debuggers, between two runs.
    void set_reg(int unicorn_register, std::uint32_t value);

    // --- Debugger support, between two runs. ---
    // Core register n: 0..15 are r0..r15 (pc), 16 is CPSR.
    std::uint32_t core_register(unsigned n) const;
    void set_core_register(unsigned n, std::uint32_t value);
    // Runs one instruction; when an interrupt is due after it and the core lets it in, the core
    // takes it, so the run stops at the vector. Stepped, or why the instruction did not complete.
    Stop step();
    // Breakpoints stop the run before the instruction at the address runs; they are hooks over
    // that instruction alone and leave the code's bytes as they are. Watchpoints stop the run
    // right after the access; they hook the accesses to those bytes only. With none set, the core
    // runs without any hook of theirs.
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

private:
    friend struct RunnerHooks;

    void map_memory(const ElfImage &image);
    void protect(std::uint32_t begin, std::uint32_t end, std::uint32_t perms);
    Time instruction_time() const;
    void sync_time();
    void rebase_clock();
    std::uint64_t instructions_until(Time when) const;
    bool take_exceptions();
    void enter_exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t return_address, bool mask_fiq);
    std::optional<Stop> ended_stop();
    void on_block(std::uint64_t address, std::uint32_t size);
    [[gnu::noinline]] void on_block_slow(std::uint32_t at, std::uint32_t size);
    // Which instruction words have begun a block that decode_block has seen: one bit a word of
    // ROM and RAM.
    static std::uint32_t decoded_word(std::uint32_t at)
    {
        return at >= Board::kRamBase ? Board::kRomSize / 4 + (at - Board::kRamBase) / 4 : at / 4;
    }
    bool is_decoded(std::uint32_t at) const
    {
        const std::uint32_t word = decoded_word(at);
        return (decoded_[word / 64] >> (word % 64) & 1) != 0;
    }
    void on_breakpoint(std::uint32_t address);
    void on_watched(std::uint32_t address, std::uint32_t size, bool write);
    void on_traced(std::uint32_t address);
    void update_trace_hook();
    bool decode_block(std::uint32_t address, std::uint32_t size);
    void forget_decoded();
    enum class Special {
        Undefined,
        MayUnmask,
        ExceptionReturn,
        AfterDeviceStore,
        WordLoad,
        WordStore,
        Halfword,
        Swap,
        StoresPc,
        AfterPcStore
    };
    struct SpecialHook {
        Runner *runner;
        std::uint32_t address;
        Special kind;
        std::size_t handle;
    };
    void on_special(std::uint32_t address, Special kind);
    void load_word(std::uint32_t at, std::uint32_t insn);
    void store_word(std::uint32_t at, std::uint32_t insn);
    void transfer_halfword(std::uint32_t at, std::uint32_t insn);
    void swap_word(std::uint32_t at, std::uint32_t insn);
    bool read_data(std::uint32_t address, unsigned size, std::uint32_t &value);
    bool write_data(std::uint32_t address, std::uint32_t value, unsigned size);
    std::uint32_t device_read(std::uint32_t address, unsigned size);
    void device_write(std::uint32_t address, std::uint32_t value, unsigned size);
    std::uint32_t transfer_address(std::uint32_t at, std::uint32_t insn, std::uint32_t base,
                                   std::uint32_t &indexed) const;
    std::uint32_t pc_store_address(std::uint32_t at, std::uint32_t insn) const;
    void fix_pc_store();
    void trace_mode_after(std::uint32_t insn);
    void raise_core_exception(std::uint32_t address, const char *what, std::uint32_t mode, std::uint32_t vector);
    void leave_block_at(std::uint32_t address, std::uint32_t next_pc);
    void lower_deadline();
    bool stops_before(std::uint32_t at);
    void on_boot_rom(std::uint32_t at);
    void update_threshold();
    void check_lines_at_next_block();
    void watch_idle(std::uint32_t at, std::uint32_t size);
    void back_off_idle_sampling(bool found);
    void arm_idle_check(std::uint32_t head, std::uint32_t size);
    void try_skip_idle_passes();
    bool skip_idle_passes();
    bool code_only_changes_registers(std::uint32_t address, std::uint32_t size) const;

    Board &board_;
    uc_struct *uc_ = nullptr;
    std::uint32_t pc_ = 0;
    std::uint64_t instructions_ = 0;
    std::uint64_t stop_at_ = 0;
    // The block hook goes past its one compare when the instruction count reaches this.
    std::uint64_t threshold_ = 0;
    // Time at which the instruction count was `base_instructions_`, at MCLK `base_hz_`.
    Time base_time_ = 0;
    std::uint64_t base_instructions_ = 0;
    std::uint32_t base_hz_ = 0;
    std::uint32_t restore_cpsr_ = 0;
    // Picoseconds an instruction takes when that is a whole number (64 MHz: 15625), else 0.
    std::uint64_t ps_per_instruction_ = 0;
    std::uint64_t scheduler_seen_ = ~0ULL;
    std::optional<std::uint32_t> pc_store_;  // where a store of pc put it, to be fixed
    std::uint64_t core_exceptions_ = 0;

    std::function<void(const CoreException &)> exception_listener_;
    unsigned irqs_taken_ = 0;
    std::uint64_t irqs_by_source_[32] = {};
    std::uint32_t block_address_ = 0;
    std::uint32_t block_end_ = 0;
    // One bit per word of ROM and RAM: the block starting there has been decoded.
    std::vector<std::uint64_t> decoded_;
    std::vector<std::unique_ptr<SpecialHook>> special_hooks_;
    std::vector<std::unique_ptr<MmioWindow>> windows_;
    std::vector<AddressRange> writable_;  // RAM the image may write, in whole pages

    // Debugger's stops.
    struct Breakpoint {
        std::uint32_t address;
        std::size_t handle;
    };
    struct Watchpoint {
        std::uint32_t address;
        std::uint32_t length;
        Watch kind;
        std::size_t handle;
    };
    std::vector<Breakpoint> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    std::optional<Stop> debug_stop_;
    std::optional<WatchHit> watch_hit_;
    std::optional<std::size_t> trace_hook_;  // on every instruction while a watchpoint is set

    // Idle fast-forward: one loop head under watch at a time, chosen every idle_interval_
    // instructions, which grows while no idle loop is found.
    static constexpr std::uint64_t kIdleSampleMin = 1024;
    static constexpr std::uint64_t kIdleSampleMax = 16384;
    static constexpr std::size_t kIdleMaxBlocks = 64;
    static constexpr int kIdleRegisters = 16;  // r0..r14 and CPSR
    std::uint64_t idle_interval_ = kIdleSampleMin;
    std::uint64_t next_sample_ = 0;
    std::uint32_t idle_head_ = 0;
    std::uint64_t idle_head_count_ = 0;
    std::uint64_t idle_device_accesses_ = 0;
    unsigned idle_irqs_ = 0;
    std::uint32_t idle_registers_[kIdleRegisters] = {};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> idle_blocks_;  // address, size
    std::uint64_t device_accesses_ = 0;  // writes and reads that may change or see something new
    std::uint64_t skipped_ = 0;

    bool stop_requested_ = false;
    bool check_lines_ = false;
    bool guest_error_ = false;
    bool main_returned_ = false;
    bool strict_ = false;
    bool arm7_unaligned_ = true;
    bool restore_pending_ = false;
    bool watch_pending_ = false;  // an access was seen; the run stops before the next instruction
    bool stepping_ = false;
    bool fast_forward_ = true;
    bool idle_armed_ = false;
};

}  // namespace kivo
