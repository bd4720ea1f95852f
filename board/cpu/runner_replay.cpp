// The runner's side of a replay: runs that end at exactly the tick asked for, and the interrupts
// taken where the first run took them.
//
// The engine ends a run at the end of a block, and a block it has linked to the one before may
// run on past the budget; no run can be told to end at one instruction. A replay gets there
// another way. When it knows the instruction the core is to be at (the pc the first run
// recorded), the code view shows a trap there, as for a breakpoint: the run stops every time the
// core gets to it, and goes on from it until the tick count is the one asked for. When it does not
// (a debugger's step back lands on any instruction), it runs to kReplayMargin cycles short of the
// point's cycle count, farther than a run goes past its budget and than any one instruction takes,
// and single-steps the rest. So it does too for instructions that take no cycle (a failed
// condition the engine skips): time stands still over them, and a run would not start.

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/runner.h"

namespace kivo {

namespace {

std::string hex(std::uint32_t v)
{
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

}  // namespace

bool Runner::breakpoint_at(std::uint32_t address) const
{
    return std::binary_search(breakpoints_.begin(), breakpoints_.end(), address);
}

void Runner::stop_at(std::optional<std::uint32_t> address)
{
    if (stop_at_ == address) {
        return;
    }
    const std::optional<std::uint32_t> before = stop_at_;
    stop_at_ = address;
    if (before) {
        invalidate_code(*before);
    }
    if (address) {
        invalidate_code(*address);
    }
}

// One run_until() toward `to`, ending at the tick count `limit`; a breakpoint or the stop the
// core is on runs first.
Runner::Stop Runner::run_toward(const Point &to, std::uint64_t limit)
{
    tick_limit_ = limit;
    if (trap_point(pc())) {
        resume_past_ = pc();
    }
    const Stop stop = run_until(to.time);
    tick_limit_ = UINT64_MAX;
    return stop;
}

Runner::Stop Runner::run_short_of(const Point &to)
{
    if (to.cycles <= ticks_ + kReplayMargin) {
        return Stop::TimeReached;
    }
    stop_at(std::nullopt);
    return run_toward(to, to.cycles - kReplayMargin);
}

Runner::Stop Runner::run_to(const Point &to, bool pc_known)
{
    struct Unstop {
        Runner &r;
        ~Unstop() { r.stop_at(std::nullopt); }
    } unstop{*this};
    const std::uint64_t from = instructions_;
    while (instructions_ < to.instructions) {
        Stop stop = Stop::TimeReached;
        if (to.cycles > ticks_ + kReplayMargin) {
            // Far from it: the core may pass the instruction many times (an idle loop), and idle
            // fast-forward skips such passes.
            stop = run_short_of(to);
        } else if (pc_known && to.cycles > ticks_) {
            stop_at(to.pc);
            stop = run_toward(to, to.cycles);
        } else if (board_.clock.core_idle()) {
            stop = run_toward(to, ticks_);  // until an interrupt request wakes the core
        } else {
            stop = step();
        }
        if (instructions_ > to.instructions) {
            throw ReplayError("the replay ran past instruction " + std::to_string(to.instructions) + " (to " +
                              std::to_string(instructions_) + ")");
        }
        if (stop == Stop::Breakpoint && !breakpoint_at(pc())) {
            continue;  // the replay's own stop, before its point
        }
        if (stop != Stop::TimeReached && stop != Stop::Stepped) {
            return stop;
        }
        if (instructions_ < to.instructions && board_.now() >= to.time && board_.clock.core_idle()) {
            throw ReplayError("the core is idle at instruction " + std::to_string(instructions_) +
                              " when the first run went on");
        }
    }
    if (pc_known && pc() != to.pc) {
        throw ReplayError("at instruction " + std::to_string(to.instructions) + " the core is at " + hex(pc()) +
                          " where the first run was at " + hex(to.pc));
    }
    if (board_.clock.core_idle() && board_.now() < to.time) {
        return run_toward(to, ticks_);
    }
    // A run that ends right at a breakpoint has got to it as one that stops there.
    if (instructions_ != from && breakpoint_at(pc())) {
        return Stop::Breakpoint;
    }
    return Stop::TimeReached;
}

void Runner::take_interrupt_now()
{
    sync_time();
    forcing_ = true;
    const bool taken = take_exceptions();
    forcing_ = false;
    if (!taken) {
        throw ReplayError("no interrupt for the core to take at instruction " + std::to_string(instructions_) + ", where the " +
                          "first run took one");
    }
}

}  // namespace kivo
