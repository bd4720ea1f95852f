// The runner's side of a replay: runs that end at exactly the tick asked for, and the interrupts
// taken where the first run took them.
//
// The engine ends a run at the end of a block, and a block it has linked to the one before may
// run on past the budget; no run can be told to end at one instruction. A replay gets there
// another way. When it knows the instruction the core is to be at (the pc the first run
// recorded), the code view shows a trap there, as for a breakpoint: the run stops every time the
// core gets to it, and goes on from it until the tick count is the one asked for. When it does not
// (a debugger's step back lands on any instruction), it runs to kMargin ticks short of the tick,
// farther than a run goes past its budget, and single-steps the rest.

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/runner.h"

namespace kivo {

namespace {

constexpr std::uint64_t kMargin = 4096;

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

Runner::Stop Runner::run_to(const Point &to, bool pc_known)
{
    struct Unstop {
        Runner &r;
        ~Unstop() { r.stop_at(std::nullopt); }
    } unstop{*this};
    const std::uint64_t from = ticks_;
    while (ticks_ < to.ticks) {
        Stop stop = Stop::TimeReached;
        if (to.ticks - ticks_ > kMargin) {
            // Far from it: the core may pass the instruction many times (an idle loop), and idle
            // fast-forward skips such passes.
            stop_at(std::nullopt);
            stop = run_toward(to, to.ticks - kMargin);
        } else if (pc_known) {
            stop_at(to.pc);
            stop = run_toward(to, to.ticks);
        } else if (board_.clock.core_idle()) {
            stop = run_toward(to, ticks_);  // until an interrupt request wakes the core
        } else {
            stop = step();
        }
        if (ticks_ > to.ticks) {
            throw ReplayError("the replay ran past tick " + std::to_string(to.ticks) + " (to " +
                              std::to_string(ticks_) + ")");
        }
        if (stop == Stop::Breakpoint && !breakpoint_at(pc())) {
            continue;  // the replay's own stop, before its tick
        }
        if (stop != Stop::TimeReached && stop != Stop::Stepped) {
            return stop;
        }
        if (ticks_ < to.ticks && board_.now() >= to.time && board_.clock.core_idle()) {
            throw ReplayError("the core is idle at tick " + std::to_string(ticks_) + " when the first run went on");
        }
    }
    if (pc_known && pc() != to.pc) {
        throw ReplayError("at tick " + std::to_string(to.ticks) + " the core is at " + hex(pc()) +
                          " where the first run was at " + hex(to.pc));
    }
    if (board_.clock.core_idle() && board_.now() < to.time) {
        return run_toward(to, ticks_);
    }
    // A run that ends right at a breakpoint has got to it as one that stops there.
    if (ticks_ != from && breakpoint_at(pc())) {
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
        throw ReplayError("no interrupt for the core to take at tick " + std::to_string(ticks_) + ", where the " +
                          "first run took one");
    }
}

}  // namespace kivo
