// Prints how fast the virtual board runs the ARM image: virtual MCLK cycles per host second,
// and that as a multiple of the real board's 64 MHz, for a few kinds of busy loop, with idle
// fast-forward off (every instruction emulated) and on.
//
//   build/host/kivo_bench_speed [ARM_IMAGE_DIR] [VIRTUAL_SECONDS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "board/cpu/runner.h"

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : KIVO_ARM_IMAGE_DIR;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const struct {
        const char *image;
        const char *what;
    } loads[] = {
        {"poll_flags.elf", "main-loop shape: six RAM flags tested in turn"},
        {"poll_uart.elf", "console output: polling the UART's FIFO-full flag"},
        {"kivo.elf", "the bicycle computer's image as it is now"},
    };
    std::printf("%-16s %-4s %14s %12s %10s %9s  %s\n", "image", "ff", "instructions", "cycles/s", "x 64 MHz",
                "skipped", "load");
    for (const auto &load : loads) {
        for (const bool fast_forward : {false, true}) {
            kivo::Board board;
            kivo::Runner runner(board);
            runner.set_fast_forward(fast_forward);
            runner.load(kivo::ElfImage::load(dir + "/" + load.image));
            const auto start = std::chrono::steady_clock::now();
            const auto stop = runner.run_until(static_cast<kivo::Time>(seconds * kivo::kSecond));
            const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (stop != kivo::Runner::Stop::TimeReached) {
                std::printf("%-16s stopped early: %s\n", load.image,
                            board.errors.any() ? board.errors.all().front().describe().c_str() : "main returned");
                return 1;
            }
            const double cycles = static_cast<double>(runner.cycles());
            const double skipped = static_cast<double>(runner.instructions_skipped()) /
                                   static_cast<double>(runner.instructions());
            std::printf("%-16s %-4s %14llu %12.3e %10.1f %8.1f%%  %s\n", load.image, fast_forward ? "on" : "off",
                        static_cast<unsigned long long>(runner.instructions()), cycles / real, cycles / real / 64e6,
                        100.0 * skipped, load.what);
        }
    }
    return 0;
}
