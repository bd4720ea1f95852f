// Prints what a whole-board snapshot of the bicycle computer costs at moments of a ride: its size
// (and the RAM pages it holds), and the host time to save it and to restore it, into the board it
// was taken of and into a board made afresh (the engine and the board's memory made too).
//
//   build/host/kivo_bench_snapshot [ARM_IMAGE_DIR] [REPEATS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/cpu/runner.h"
#include "board/cpu/snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

// The 4 KB pages of RAM and ROM that hold anything but zeros: what a snapshot carries of them.
std::size_t pages_in_use(const kivo::Board &board)
{
    std::size_t n = 0;
    for (const kivo::ZeroedMemory *memory : {&board.ram, &board.rom}) {
        for (std::size_t at = 0; at < memory->size(); at += 4096) {
            const std::uint8_t *page = memory->data() + at;
            n += std::any_of(page, page + 4096, [](std::uint8_t b) { return b != 0; }) ? 1 : 0;
        }
    }
    return n;
}

template <typename F>
double fastest_ms(unsigned repeats, F &&work)
{
    double best = 1e300;
    for (unsigned n = 0; n < repeats; ++n) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : KIVO_ARM_IMAGE_DIR;
    const unsigned repeats = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 20;
    const kivo::ElfImage image = kivo::ElfImage::load(dir + "/kivo.elf");
    const kivo::ImageDigest digest = kivo::image_digest(image);
    kivo::Board board;
    kivo::Runner runner(board);
    runner.load(image);
    // Faster, as a rider presses the right button: the wheel turns and its handler runs.
    for (unsigned n = 0; n < 10; ++n) {
        runner.run_until(board.now() + 200 * kivo::kMillisecond);
        board.buttons.hold(kivo::PushButtons::Right, 50 * kivo::kMillisecond);
    }
    std::printf("%-10s %10s %6s %10s %12s %14s\n", "moment", "bytes", "pages", "save ms", "restore ms",
                "restore new ms");
    for (const double seconds : {3.0, 10.0, 60.0, 600.0, 3600.0}) {
        if (runner.run_until(static_cast<kivo::Time>(seconds * kivo::kSecond)) != kivo::Runner::Stop::TimeReached) {
            std::fprintf(stderr, "the ride stopped before %.0f s\n", seconds);
            return 1;
        }
        std::vector<std::uint8_t> bytes;
        const double save = fastest_ms(repeats, [&] { bytes = kivo::save_snapshot(board, runner, digest); });
        const kivo::Snapshot snapshot = kivo::Snapshot::check(bytes, digest);
        kivo::Board again;
        kivo::Runner again_runner(again);
        const double restore = fastest_ms(repeats, [&] { snapshot.restore(again, again_runner, image); });
        const double fresh = fastest_ms(repeats, [&] {
            auto b = std::make_unique<kivo::Board>();
            auto r = std::make_unique<kivo::Runner>(*b);
            snapshot.restore(*b, *r, image);
        });
        const std::size_t pages = pages_in_use(board);
        std::printf("%-10.0f %10zu %6zu %10.3f %12.3f %14.3f\n", seconds, bytes.size(), pages, save, restore, fresh);
    }
    return 0;
}
