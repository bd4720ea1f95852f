// Prints the cycles the bicycle computer spends on its periodic work, on the virtual board at
// 64 MHz (the ARM7TDMI's cycles from the board's SDRAM; --timing instructions gave one a
// instruction): the wheel-tick handler from IRQ entry to its return, and
// one second's work of the main loop (the second's update and the redraw it asks for) on the
// menu and on the calorie screen. The image runs to a breakpoint at each routine's entry and
// return, and an instruction at a time through the handler: the figures are exact.
//
//   build/host/kivo_bench_app [ARM_IMAGE_DIR]


#include <cstdio>
#include <string>

#include "board/board.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"

namespace {

constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kIrqMode = 0x12;

struct Bench {
    kivo::Board board;
    kivo::Runner runner{board};
    kivo::ElfImage image;

    std::uint32_t sym(const char *name) const
    {
        const auto v = image.symbol(name);
        if (!v) {
            std::fprintf(stderr, "no symbol %s\n", name);
            std::exit(2);
        }
        return *v & ~1U;
    }
    // One instruction.
    bool step() { return runner.step() == kivo::Runner::Stop::Stepped; }
    // Runs until the core is about to run the instruction at `pc` (within ten virtual seconds).
    bool step_to(std::uint32_t pc)
    {
        if (runner.pc() == pc) {
            return true;
        }
        runner.add_breakpoint(pc);
        const kivo::Runner::Stop stop = runner.run_until(board.now() + 10 * kivo::kSecond);
        runner.remove_breakpoint(pc);
        return stop == kivo::Runner::Stop::Breakpoint;
    }
    // From the entry of a routine to its return to the caller.
    std::uint64_t routine()
    {
        const std::uint64_t start = runner.cycles();
        const std::uint32_t back = runner.reg(kivo::CoreReg::Lr) & ~1U;
        step_to(back);
        return runner.cycles() - start;
    }
};

// The wheel tick: from the handler's first instruction until the core has left IRQ mode.
std::uint64_t wheel_tick(Bench &b)
{
    if (!b.step_to(b.sym("wheelTickHandler"))) {
        return 0;
    }
    const std::uint64_t start = b.runner.cycles();
    while ((b.runner.cpsr() & kModeMask) == kIrqMode) {
        b.step();
    }
    return b.runner.cycles() - start;
}

// One second: the second's update, then the screen redraw it requested in the same pass.
std::uint64_t one_second(Bench &b)
{
    const std::uint32_t second = b.sym("un_segundo");
    const std::uint32_t change = b.sym("cambia_pantalla");
    if (!b.step_to(second)) {
        return 0;
    }
    std::uint64_t total = b.routine();
    // The loop tests the next flag a few instructions later.
    for (int k = 0; k < 4; ++k) {
        if (b.runner.pc() == change) {
            total += b.routine();
            break;
        }
        b.step();
    }
    return total;
}

void press(Bench &b, unsigned key)
{
    b.board.keypad.press(key);
    b.runner.run_until(b.board.now() + 60 * kivo::kMillisecond);
    b.board.keypad.release(key);
    b.runner.run_until(b.board.now() + 300 * kivo::kMillisecond);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : KIVO_ARM_IMAGE_DIR;
    Bench b;
    b.image = kivo::ElfImage::load(dir + "/kivo.elf");
    b.runner.load(b.image);
    b.runner.run_until(3 * kivo::kSecond);
    const std::uint64_t tick = wheel_tick(b);
    const std::uint64_t menu = one_second(b);
    press(b, 0xE);
    press(b, 0xE);  // the calorie screen
    b.runner.run_until(b.board.now() + 2 * kivo::kSecond);
    const std::uint64_t calories = one_second(b);
    if (b.board.errors.any()) {
        std::printf("guest error: %s\n", b.board.errors.all().front().describe().c_str());
        return 1;
    }
    const auto line = [](const char *what, std::uint64_t cycles) {
        std::printf("%-44s %10llu cycles  %8.1f us  %6.3f %% of 64 MHz\n", what,
                    static_cast<unsigned long long>(cycles), cycles / 64.0, cycles / 640000.0);
    };
    line("wheelTickHandler, IRQ entry to return", tick);
    line("one second of the main loop, menu", menu);
    line("one second of the main loop, calorie screen", calories);
    return 0;
}
