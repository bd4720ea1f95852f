#pragma once
// How the engine's inline tick count carries both the cycles and the instructions that ran.
//
// The engine asks for each instruction's ticks when it translates it and adds a block's sum when
// the block has run (a sum it holds below 2^31); it compares the run's total with the run's
// budget. A block that begins with conditional instructions whose condition fails skips them and
// adds one tick for each, whatever their ticks were. With cycle timing a tick count is therefore
// two fields:
//     cycles << kCycleShift  |  instructions
// Each instruction that runs gives its cycles and one instruction; one that is skipped gives an
// instruction and no cycle. The budget is a number of cycles in the top field, so the run ends
// when the cycles reach it, as it would with a count of cycles alone. The low field must not carry
// into the cycles: a run is held to kMostCycles and goes at most a block (under 2^14 cycles)
// past it, so fewer than 81920 instructions run in it, and the skipped ones (ARM only: a Thumb
// conditional branch is charged its ticks either way) would have to outnumber those by more
// than half again. What is lost is the skipped instruction's time: the chip takes 1S for it (two
// cycles from the board's 16-bit SDRAM), the count none.
//
// With instruction timing a tick is an instruction and a cycle, as the engine counts them.

#include <cstdint>

namespace kivo::cycle_time {

inline constexpr unsigned kCycleShift = 17;
inline constexpr std::uint64_t kInstructionMask = (std::uint64_t{1} << kCycleShift) - 1;
// The most cycles a run is given (a block's ticks stay below 2^31, so its cycles below 2^14; the
// instructions must stay in their 17 bits, above). Runs of 2^14 cycles took a few hundredths more
// host time on the ride hour than these.
inline constexpr std::uint64_t kMostCycles = std::uint64_t{1} << 16;

inline constexpr std::uint64_t ticks(std::uint64_t cycles) { return cycles << kCycleShift | 1; }

struct Counted {
    std::uint64_t cycles;
    std::uint64_t instructions;
};

inline constexpr Counted decode(std::uint64_t raw) { return {raw >> kCycleShift, raw & kInstructionMask}; }

static_assert(decode(ticks(5) + ticks(2) + 1).cycles == 7 && decode(ticks(5) + ticks(2) + 1).instructions == 3);
static_assert(decode(kMostCycles << kCycleShift).cycles == kMostCycles);

}  // namespace kivo::cycle_time
