// Idle fast-forward. The firmware's main loop never sleeps: between two device events it goes
// round a loop that changes nothing. Now and then the runner follows the core one block at a
// time, with the RAM it may write out of the engine's page table so that every store comes to
// the runner. When the core comes back to a state it was in since it last changed anything
// (r0..r15, CPSR; the banks cannot change without a trap) having stored nothing, read only device
// registers whose value nothing changes before the next event, and carried out no trap, then the
// whole board is as it was: the same stretch repeats exactly until that event, so the passes that
// fit before it are counted without being run. An interrupt ends the following. A register that
// changes by itself at known times (a timer's count between two steps) may be read as well: the
// passes skipped end before it next changes, so a loop waiting on a timer runs one pass a step.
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
        std::uint64_t instructions;
        Time steady_until;  // of the device reads of the block that ended here
    };
    std::vector<Seen> seen;
    seen.reserve(kIdleMaxBlocks);
    seen.push_back({engine_->regs(), system_->cpsr(), ticks_, instructions_, kNever});
    Time loop_steady_until = kNever;
    const unsigned irqs = irqs_taken_;
    followed_change_ = false;
    map_writable(false);
    std::uint64_t period = 0;
    std::uint64_t period_instructions = 0;
    bool closed = false;
    for (unsigned block = 0; block < kIdleMaxBlocks && ticks_ < slice_end && !closed; ++block) {
        run_end_ = ticks_ + 1;
        scheduler_seen_ = board_.scheduler.version();
        followed_steady_until_ = kNever;
        const ArmEngine::RunResult r = engine_run(1);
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
            for (auto s = seen.begin(); s != seen.end(); ++s) {
                if (s->regs == engine_->regs() && s->cpsr == system_->cpsr()) {
                    closed = true;
                    period = ticks_ - s->ticks;
                    period_instructions = instructions_ - s->instructions;
                    // The loop's reads are those of the blocks after that state, and this one.
                    loop_steady_until = followed_steady_until_;
                    for (auto later = s + 1; later != seen.end(); ++later) {
                        loop_steady_until = std::min(loop_steady_until, later->steady_until);
                    }
                    break;
                }
            }
        }
        seen.push_back({engine_->regs(), system_->cpsr(), ticks_, instructions_, followed_steady_until_});
    }
    map_writable(true);
    // What the followed code did may have brought the next event closer.
    std::uint64_t end = slice_end;
    if (const auto next = board_.scheduler.next_event()) {
        end = std::min(end, ticks_until(*next));
    }
    if (period == 0) {
        return false;
    }
    if (loop_steady_until != kNever) {
        // A register the loop reads changes then: no pass skipped may read past it. A loop that
        // sees a new value on every pass is not idle.
        const std::uint64_t steady_end = ticks_until(loop_steady_until);
        if (steady_end < ticks_ + period) {
            return false;
        }
        end = std::min(end, steady_end);
    }
    if (ticks_ >= end) {
        return true;
    }
    const std::uint64_t passes = (end - ticks_) / period;
    if (passes == 0) {
        return true;
    }
    const Time skip_from = instruction_time();
    ticks_ += passes * period;
    instructions_ += passes * period_instructions;
    skipped_ += passes * period_instructions;
    idle_cycles_ += passes * period;
    if (board_.cpu_taps.skipping) {
        board_.cpu_taps.skipping.set_at(skip_from, 1);
        board_.cpu_taps.skipping.set_at(instruction_time(), 0);
    }
    return true;
}

}  // namespace kivo
