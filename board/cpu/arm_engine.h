#pragma once
// The ARM JIT the core runs on, behind an interface of the board's own words: the only file that
// sees the engine's headers is arm_engine.cpp.
//
// The engine runs user-mode ARMv4T code, ARM and Thumb, with RAM pages in a page table and
// everything else through the host's callbacks. What it cannot do itself (the ARM7TDMI's modes,
// instructions that need the system level, a debugger's breakpoints) the host hands it as a trap
// encoding through the code view: the translator sees the trap, the host carries out the
// instruction, and the firmware's own reads of that word still see its bytes.
//
// Ticks are counted inline, one block at a time. Inside a run the host learns how many ticks the
// blocks completed so far took (ticks_in_run) and may end the run sooner than its budget: after
// the running block (end_run_after_block, limit_run) or at the accessing instruction itself
// (abort_at_access).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace kivo {

// What the engine asks of the board. Every call but code_word and ticks_for comes from inside a
// run; those two come while a block is translated.
class EngineHost {
public:
    enum class Fault { Undefined, NoCode };

    virtual ~EngineHost() = default;
    // The word the translator sees at `address` (a multiple of 4), in the state given: the
    // memory's bytes, with trap encodings in place of what the host carries out. Nothing where no
    // code can be.
    virtual std::optional<std::uint32_t> code_word(std::uint32_t address, bool thumb) = 0;
    virtual std::uint64_t ticks_for(bool thumb, std::uint32_t address, std::uint32_t instruction) = 0;
    // Memory the page table does not hold, and accesses to it that straddle their own size.
    virtual std::uint32_t read(std::uint32_t address, unsigned size) = 0;
    virtual void write(std::uint32_t address, std::uint32_t value, unsigned size) = 0;
    // Whether the bytes at `address` stay as they are while the image runs, so that a load of them
    // from a known address may be folded into the translation.
    virtual bool read_only(std::uint32_t address) = 0;
    // An instruction that is undefined to the engine ran (a trap, or an encoding it does not know).
    virtual void fault(std::uint32_t address, Fault kind) = 0;
    virtual void software_interrupt() = 0;
    // A trampoline's marker (a coprocessor operation only the code view shows) ran: `slot` is
    // the number its register fields hold.
    virtual void marker(std::uint32_t slot) = 0;
};

class ArmEngine {
public:
    static constexpr std::uint32_t kPageBits = 12;
    static constexpr std::uint32_t kPageSize = 1U << kPageBits;
    // What the code view shows in place of an instruction the host carries out: permanently
    // undefined encodings in both states.
    static constexpr std::uint32_t kArmTrap = 0xE7F000F0;
    static constexpr std::uint16_t kThumbTrap = 0xDE00;

    struct RunResult {
        std::uint64_t ticks;  // of everything that ran, a trap included
        bool halted;          // a callback ended the run (fault, SWI, abort, end_run_after_block)
        bool aborted;         // abort_at_access: pc is the accessing instruction's
    };

    explicit ArmEngine(EngineHost &host);
    ~ArmEngine();
    ArmEngine(const ArmEngine &) = delete;
    ArmEngine &operator=(const ArmEngine &) = delete;

    std::array<std::uint32_t, 16> &regs();
    const std::array<std::uint32_t, 16> &regs() const;
    std::uint32_t cpsr() const;
    void set_cpsr(std::uint32_t value);

    // Runs until at least `budget` ticks have run (to the end of that block) or a callback ends
    // the run.
    RunResult run(std::uint64_t budget);
    // Runs one instruction.
    RunResult step();

    // The host memory behind a page (4 KB, page-aligned address), or nullptr to send every access
    // there to the host's callbacks.
    void map_page(std::uint32_t address, std::uint8_t *host);
    std::uint8_t *page(std::uint32_t address) const;
    // Drops the translations of code in the range, or all of them.
    void invalidate(std::uint32_t address, std::uint32_t length);
    void clear_cache();

    // --- From inside a run (a host callback). ---
    // Ticks of the blocks that have completed since run() began; the running block's own count
    // is added when it ends.
    std::uint64_t ticks_in_run() const
    {
        const TickFrame *f = checked_frame();
        return run_.ticks + (f != nullptr ? static_cast<std::uint64_t>(f->to_run - f->remaining) : 0);
    }
    // The run ends at the end of the running block.
    void end_run_after_block();
    // The run ends at the end of the block during which `ticks` (from the run's start) are
    // reached, if that is sooner than its budget.
    void limit_run(std::uint64_t ticks);
    // The run ends right after the present memory access, with pc at the accessing instruction
    // and nothing after the access done (its writeback, later transfers of a multiple transfer).
    // The ticks of the block it is in up to that instruction are not counted.
    void abort_at_access();
    bool in_run() const { return run_.running; }
    // Whether the run is step(): each instruction its own block, so every callback sees its time.
    bool stepping() const { return run_.stepping; }

private:
    struct Impl;
    // The engine counts a run's ticks in two slots of its dispatcher's stack frame: what the run
    // was given and what remains, the running block's count taken off when it ends.
    struct TickFrame {
        std::int64_t remaining;
        std::int64_t to_run;
    };
    // The present run, read on every device access.
    struct RunState {
        std::uint64_t ticks = 0;  // reported by the engine so far (AddTicks)
        TickFrame *frame = nullptr;
        std::int64_t frame_budget = 0;  // what the frame's to_run must hold
        bool running = false;
        bool stepping = false;
    };
    const TickFrame *checked_frame() const
    {
        if (run_.stepping || run_.frame == nullptr) {
            return nullptr;
        }
        if (run_.frame->to_run != run_.frame_budget || run_.frame->remaining > run_.frame->to_run) {
            frame_mismatch();
        }
        return run_.frame;
    }
    [[noreturn]] static void frame_mismatch();

    RunState run_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivo
