// Cycles the ARM image spends on LCD drawing, measured on the virtual board: runs the
// lcd_bench test image, which brackets each drawing call with two writes to the segment latch,
// and counts the instructions between the writes (one cycle each at MCLK).
//
// usage: kivo-lcd-bench [IMAGE.elf]

#include <cstdio>
#include <map>
#include <string>

#include "board/board.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"

int main(int argc, char **argv)
{
    using namespace kivo;
    const std::string path = argc > 1 ? argv[1] : std::string(KIVO_ARM_IMAGE_DIR) + "/lcd_bench.elf";
    try {
        const ElfImage image = ElfImage::load(path);
        Board board;
        Runner runner(board);
        runner.load(image);
        std::map<unsigned, std::uint64_t> at;  // marker -> cycles run when it was written
        board.segments.set_listener([&] { at[board.segments.pattern()] = runner.cycles(); });
        const Time limit = board.now() + 2 * kSecond;
        while (board.uart0_output().find("bench done") == std::string::npos && board.now() < limit) {
            if (runner.run_until(board.now() + kMillisecond) != Runner::Stop::TimeReached) {
                break;
            }
        }
        if (board.errors.any() || at.size() != 8) {
            std::fprintf(stderr, "kivo-lcd-bench: the image did not run to its end%s%s\n",
                         board.errors.any() ? ": " : "",
                         board.errors.any() ? board.errors.all().front().describe().c_str() : "");
            return 1;
        }
        // The count is taken at the start of the basic block that holds each write, so the
        // figures are exact to a few instructions; the empty pair shows the markers' own cost.
        const std::uint64_t markers = at[2] - at[1];
        auto cost = [&](unsigned first) { return at[first + 1] - at[first] - markers; };
        const double mhz = board.clock.mclk_hz() / 1e6;
        std::printf("LCD drawing on the virtual board (the ARM7TDMI's cycles from SDRAM, MCLK %.0f MHz)\n", mhz);
        const struct {
            const char *what;
            unsigned first;
        } rows[] = {
            {"one quadruple-size cell, lcd_putchar_x4", 3},
            {"one 23-character string, lcd_puts", 5},
            {"a three-digit number, lcd_putint_x4", 7},
        };
        for (const auto &row : rows) {
            const std::uint64_t cycles = cost(row.first);
            std::printf("  %-42s %8llu cycles  %8.1f us\n", row.what, static_cast<unsigned long long>(cycles),
                        static_cast<double>(cycles) / mhz);
        }
        std::printf("  (markers alone: %llu cycles, taken off)\n", static_cast<unsigned long long>(markers));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-lcd-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
