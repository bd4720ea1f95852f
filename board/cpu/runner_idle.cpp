// Idle fast-forward. The firmware's main loop never sleeps: between two device events it goes
// round a loop that changes nothing. Now and then the runner follows the core one block at a
// time, with the RAM it may write out of the engine's page table so that every store comes to
// the runner. When the core comes back to the very state it started from (r0..r15, CPSR; the
// banks cannot change without a trap) having stored nothing, read only device registers whose
// value nothing changes before the next event, and taken no trap, SWI or interrupt, then the
// whole board is as it was: the same stretch repeats exactly until that event, so the passes that
// fit before it are counted without being run.

#include <algorithm>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/runner.h"

namespace kivo {

void Runner::maybe_skip_idle(std::uint64_t slice_end)
{
    const bool found = follow_idle_loop(slice_end);
    idle_interval_ = found ? kIdleSampleMin : std::min(2 * idle_interval_, kIdleSampleMax);
    next_sample_ = ticks_ + idle_interval_;
}

bool Runner::follow_idle_loop(std::uint64_t slice_end)
{
    const std::array<std::uint32_t, 16> start = engine_->regs();
    const std::uint32_t start_cpsr = system_->cpsr();
    const std::uint64_t from = ticks_;
    const unsigned irqs = irqs_taken_;
    following_ = true;
    followed_change_ = false;
    map_writable(false);
    bool back = false;
    for (unsigned block = 0; block < kIdleMaxBlocks && ticks_ < slice_end; ++block) {
        run_end_ = ticks_ + 1;
        scheduler_seen_ = board_.scheduler.version();
        const ArmEngine::RunResult r = engine_->run(1);
        ticks_ += r.ticks;
        if (r.halted) {
            after_engine(r.aborted);
            break;
        }
        if (followed_change_ || irqs_taken_ != irqs || interrupt_waiting() || stop_requested_ || guest_error_) {
            break;
        }
        if (engine_->regs() == start && system_->cpsr() == start_cpsr) {
            back = true;
            break;
        }
    }
    map_writable(true);
    following_ = false;
    if (!back || ticks_ >= slice_end) {
        return back;
    }
    const std::uint64_t period = ticks_ - from;
    const std::uint64_t passes = (slice_end - ticks_) / period;
    if (passes == 0) {
        return true;
    }
    const Time skip_from = instruction_time();
    ticks_ += passes * period;
    skipped_ += passes * period / kCyclesPerInstruction;
    if (board_.cpu_taps.skipping) {
        board_.cpu_taps.skipping.set_at(skip_from, 1);
        board_.cpu_taps.skipping.set_at(instruction_time(), 0);
    }
    return true;
}

}  // namespace kivo
