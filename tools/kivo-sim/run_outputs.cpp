#include "run_outputs.h"

#include <cstdio>
#include <exception>
#include <fstream>

#include "image/picture_file.h"

namespace kivo::sim {

int write_run_outputs(const Options &options, Board &board, const Runner &runner, double real_seconds)
{
    if (!options.uart_out.empty()) {
        std::ofstream out(options.uart_out, std::ios::binary);
        out << board.uart0_output();
        if (!out) {
            std::fprintf(stderr, "kivo-sim: cannot write %s\n", options.uart_out.c_str());
            return 2;
        }
    }
    if (!options.lcd_out.empty()) {
        const LcdPicture picture = board.lcd.picture();
        if (!picture.lit) {
            std::fprintf(stderr, "kivo-sim: the LCD shows nothing (%s); %s is all white\n",
                         picture.why_not_lit.c_str(), options.lcd_out.c_str());
        }
        try {
            image::write_screenshot(options.lcd_out, picture);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kivo-sim: %s\n", e.what());
            return 2;
        }
    }
    if (options.stats) {
        const double virt = static_cast<double>(board.now()) / static_cast<double>(kSecond);
        std::fprintf(stderr, "kivo-sim: %.6f s virtual in %.3f s real (%.1fx), %llu instructions (%llu skipped idle)\n",
                     virt, real_seconds, real_seconds > 0 ? virt / real_seconds : 0.0,
                     static_cast<unsigned long long>(runner.instructions()),
                     static_cast<unsigned long long>(runner.instructions_skipped()));
        std::fprintf(stderr, "kivo-sim: deepest stack use:");
        for (const auto &s : runner.stack_use()) {
            std::fprintf(stderr, " %s %u/%u B", s.mode, s.used, s.size);
        }
        std::fputc('\n', stderr);
    }
    return 0;
}

}  // namespace kivo::sim
