// Prints how long going back in the run's history takes, one virtual minute back: a continue
// back from the present to a breakpoint hit a minute before (a key pressed then), a step back
// there (the first replays from the snapshot before; the next ones from the waypoint the first
// took), and a step back at the present, with the history's snapshots every 10 s as kivo-sim keeps
// them. Each is the fastest of a few tries, all in the same run.
//
//   build/host/kivo_bench_history [ARM_IMAGE_DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "board/cpu/history.h"
#include "board/cpu/runner.h"

namespace {

using Clock = std::chrono::steady_clock;
using kivo::History;
using kivo::kMillisecond;
using kivo::kSecond;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The ride on to `until` as kivo-sim runs it: a look (and a snapshot when one is due) every 200 ms.
bool ride_to(kivo::Board &board, kivo::Runner &runner, History &history, kivo::Time until)
{
    while (board.now() < until) {
        history.snapshot_if_due();
        if (runner.run_until(std::min(until, board.now() + 200 * kMillisecond)) != kivo::Runner::Stop::TimeReached) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : KIVO_ARM_IMAGE_DIR;
    const kivo::ElfImage image = kivo::ElfImage::load(dir + "/kivo.elf");
    kivo::Board board;
    kivo::Runner runner(board);
    runner.load(image);
    History history(board, runner, {10 * kSecond, std::size_t{256} << 20});
    history.begin();
    bool ok = true;
    // Faster, as a rider presses the right button: the wheel turns and its handler runs.
    for (unsigned n = 0; n < 10 && ok; ++n) {
        ok = ride_to(board, runner, history, board.now() + 200 * kMillisecond);
        history.input([&] { board.buttons.hold(kivo::PushButtons::Right, 50 * kMillisecond); });
    }
    ok = ok && ride_to(board, runner, history, 60 * kSecond);
    history.input([&] { board.keypad.press(0xE); });
    ok = ok && ride_to(board, runner, history, 60 * kSecond + 100 * kMillisecond);
    history.input([&] { board.keypad.release(0xE); });
    ok = ok && ride_to(board, runner, history, 120 * kSecond);
    const auto handler = image.symbol("_Z24keypad_seleccion_handlerv");
    if (!ok || !handler) {
        std::fprintf(stderr, "the ride stopped, or the image has no keypad_seleccion_handler()\n");
        return 1;
    }
    std::printf("history: %zu snapshots, %.1f MB; the present at %.3f s\n", history.snapshots(),
                static_cast<double>(history.bytes()) / (1 << 20), static_cast<double>(board.now()) / kSecond);
    runner.add_breakpoint(*handler);
    double back = 1e300, first_step = 1e300, next_steps = 1e300, at_present = 1e300;
    kivo::Time hit = 0;
    for (unsigned n = 0; n < 5; ++n) {
        auto start = Clock::now();
        const History::Result r = history.continue_back();
        back = std::min(back, ms_since(start));
        hit = board.now();
        if (r.outcome != History::Outcome::Arrived) {
            std::fprintf(stderr, "the continue back found no hit\n");
            return 1;
        }
        start = Clock::now();
        history.step_back();
        first_step = std::min(first_step, ms_since(start));
        start = Clock::now();
        for (unsigned k = 0; k < 100; ++k) {
            history.step_back();
        }
        next_steps = std::min(next_steps, ms_since(start) / 100);
        history.to_present();
        start = Clock::now();
        history.step_back();
        at_present = std::min(at_present, ms_since(start));
        history.to_present();
    }
    std::printf("continue back to the hit at %.3f s: %.1f ms\n", static_cast<double>(hit) / kSecond, back);
    std::printf("step back there: the first %.2f ms, the next ones %.3f ms each\n", first_step, next_steps);
    std::printf("step back at the present: %.2f ms\n", at_present);
    return 0;
}
