// The runner's and the core's state for a snapshot, and back.

#include <algorithm>
#include <vector>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_engine.h"
#include "board/cpu/runner.h"
#include "board/cpu/runner_memory.h"

namespace kivo {

std::uint32_t Runner::mode() const { return system_->mode(); }

// The fields go out in the exact order in which restore() reads them back, so a field added,
// dropped or moved here needs the same change there. Nothing in the runner's state changes.
void Runner::save(StateWriter &w) const
{
    // The flag is not among the fields written, and restore() sets it to false, so a run saved
    // after this point would come back as one still going.
    if (main_returned_) {
        throw SnapshotError("main has returned to the boot program: the run is over");
    }
    w.part("core", [&] { system_->save(w); });
    w.part("runner", [&] {
        w.u64(ticks_);
        w.u64(base_time_);
        w.u64(base_ticks_);
        w.u32(base_hz_);
        w.u64(core_exceptions_);
        w.u32(irqs_taken_);
        for (const std::uint64_t n : irqs_by_source_) {
            w.u64(n);
        }
        w.u64(skipped_);
        w.u64(idle_interval_);
        w.u64(next_sample_);
        w.u8(timing_ == Timing::Cycles ? 1 : 0);
        w.u64(instructions_);
        w.u64(idle_cycles_);
        w.u32(static_cast<std::uint32_t>(site_bank_.size()));
        // Sorted by site, so that equal tables give equal bytes whatever order the container holds
        // them in.
        std::vector<std::pair<std::uint32_t, std::uint8_t>> banks(site_bank_.begin(), site_bank_.end());
        std::sort(banks.begin(), banks.end());
        for (const auto &[site, bank] : banks) {
            w.u32(site);
            w.u8(bank);
        }
        cache_.save(w);
    });
    w.part("code sites", [&] { sites_.save(w); });
}

void Runner::restore(StateReader &r, bool keep_code)
{
    // The sites have to be written out before they are overwritten below; these bytes are what the
    // restored sites are compared with at the end.
    StateWriter sites_before;
    if (keep_code) {
        sites_.save(sites_before);
    }
    r.part("core", [&](StateReader &p) { system_->restore(p); });
    r.part("runner", [&](StateReader &p) {
        ticks_ = p.u64();
        base_time_ = p.u64();
        base_ticks_ = p.u64();
        const std::uint32_t hz = p.u32();
        // The rate is compared with the board's clock, so the board has to be restored before the
        // runner. The base tick count may equal the current one but never exceed it.
        if (hz != board_.clock.mclk_hz() || base_ticks_ > ticks_) {
            p.fail("a tick count that does not run at the board's clock");
        }
        set_base_rate(hz);
        core_exceptions_ = p.u64();
        irqs_taken_ = p.u32();
        for (std::uint64_t &n : irqs_by_source_) {
            n = p.u64();
        }
        skipped_ = p.u64();
        idle_interval_ = p.u64();
        next_sample_ = p.u64();
        if (idle_interval_ < kIdleSampleMin || idle_interval_ > kIdleSampleMax) {
            p.fail("idle fast-forward sampling at an interval it never takes");
        }
        if ((p.u8() != 0) != (timing_ == Timing::Cycles)) {
            p.fail("a run timed otherwise (--timing) than this one");
        }
        instructions_ = p.u64();
        idle_cycles_ = p.u64();
        site_bank_.clear();
        for (std::size_t n = p.count(1 << 24); n > 0; --n) {
            const std::uint32_t site = p.u32();
            const std::uint8_t bank = p.u8();
            // The check is inclusive: kInternal itself is a valid bank.
            if (bank > MemoryTiming::kInternal) {
                p.fail("a device site in a bank the board does not have");
            }
            site_bank_[site] = bank;
        }
        cache_.restore(p);
    });
    r.part("code sites", [&](StateReader &p) { sites_.restore(p); });
    sites_.watch_memory(watching());
    // What follows belongs to a run in progress and is not in the snapshot. Left over from the
    // earlier run, a pending fault or stop would act on the restored core.
    fault_at_.reset();
    swi_pending_ = false;
    access_taken_over_.reset();
    guest_error_ = main_returned_ = stop_requested_ = false;
    debug_stop_.reset();
    watch_hit_.reset();
    resume_past_.reset();
    // A core restored onto a breakpoint has already got to it; marking it lets the next run leave
    // instead of stopping there again. The search needs breakpoints_ sorted.
    if (std::binary_search(breakpoints_.begin(), breakpoints_.end(), pc())) {
        resume_past_ = pc();
    }
    memory_->forget_entered_site();
    // Copied before load() takes the costs from the restored bus, so that a change of timing can
    // be seen below.
    const MemoryTiming::Registers timing_before = memory_timing_.registers();
    memory_timing_.load(board_.bus);
    map_writable(true);
    // The translations hold the code view, which the code sites decide (and the trampolines they
    // number), and the memory's costs: kept only where those are the same.
    StateWriter sites_after;
    if (keep_code) {
        sites_.save(sites_after);
    }
    if (!keep_code || sites_after.data() != sites_before.data() || memory_timing_.registers() != timing_before) {
        engine_->clear_cache();
    }
}

}  // namespace kivo
