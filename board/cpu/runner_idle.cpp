// Idle fast-forward. The firmware's main loop never sleeps: between two device events it goes
// round a loop that changes nothing. Now and then the runner follows the core one block at a
// time, with the RAM it may write out of the engine's page table so that every store comes to
// the runner. When the core comes back to a state it was in since it last changed anything
// (r0..r15, CPSR; the banks cannot change without a trap) having stored nothing, read only device
// registers whose value nothing changes before the next event, and carried out no trap, then the
// whole board is as it was: the same stretch repeats exactly until that event, so the passes that
// fit before it are counted without being run. An interrupt ends the following.
//
// The runner looks again soon after a skip (the loop is likely to be back once the event's
// handler has run), and less and less often while it finds no loop.

#include <algorithm>
#include <vector>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/runner.h"

namespace kivo {

void Runner::maybe_skip_idle(std::uint64_t slice_end)
{
    const std::uint64_t skipped = skipped_;
    const bool found = follow_idle_loop(slice_end);
    idle_interval_ = found ? kIdleSampleMin : std::min(2 * idle_interval_, kIdleSampleMax);
    // A loop skipped to the next event is likely to be back soon after it, once the handler the
    // event brings has run.
    next_sample_ = ticks_ + (skipped_ != skipped ? kIdleSampleAfterSkip : idle_interval_);
}

bool Runner::follow_idle_loop(std::uint64_t slice_end)
{
    // The states seen at block boundaries since the core last changed anything: coming back to
    // one of them closes the loop, wherever the following began.
    struct Seen {
        std::array<std::uint32_t, 16> regs;
        std::uint32_t cpsr;
        std::uint64_t ticks;
    };
    std::vector<Seen> seen;
    seen.reserve(kIdleMaxBlocks);
    seen.push_back({engine_->regs(), system_->cpsr(), ticks_});
    const unsigned irqs = irqs_taken_;
    followed_change_ = false;
    map_writable(false);
    std::uint64_t period = 0;
    for (unsigned block = 0; block < kIdleMaxBlocks && ticks_ < slice_end && period == 0; ++block) {
        run_end_ = ticks_ + 1;
        scheduler_seen_ = board_.scheduler.version();
        const ArmEngine::RunResult r = engine_->run(1);
        ticks_ += r.ticks;
        engine_->regs()[15] = sites_.visible_pc(engine_->regs()[15]);
        if (r.halted) {
            // A trap the runner carries out (an exception return, a status write) may change
            // anything; the following goes on from what it leaves. Anything else that ended the
            // run (an interrupt, a clock change, an error) ends the following.
            const bool trap = fault_at_.has_value() && !access_taken_over_ && !swi_pending_;
            after_engine(r.aborted);
            followed_change_ = true;
            if (!trap || guest_error_ || main_returned_ || debug_stop_ || board_.clock.core_idle()) {
                break;
            }
        }
        if (irqs_taken_ != irqs || interrupt_waiting() || stop_requested_ || guest_error_) {
            break;
        }
        if (followed_change_) {
            // Stored or changed a device: a loop that changes nothing may start from here.
            followed_change_ = false;
            seen.clear();
        } else {
            for (const Seen &s : seen) {
                if (s.regs == engine_->regs() && s.cpsr == system_->cpsr()) {
                    period = ticks_ - s.ticks;
                    break;
                }
            }
        }
        seen.push_back({engine_->regs(), system_->cpsr(), ticks_});
    }
    map_writable(true);
    // What the followed code did may have brought the next event closer.
    std::uint64_t end = slice_end;
    if (const auto next = board_.scheduler.next_event()) {
        end = std::min(end, ticks_until(*next));
    }
    if (period == 0 || ticks_ >= end) {
        return period != 0;
    }
    const std::uint64_t passes = (end - ticks_) / period;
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
