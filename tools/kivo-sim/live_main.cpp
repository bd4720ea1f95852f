#include "live_main.h"

#include "run_outputs.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "image/picture_file.h"
#include "live_board.h"
#include "serial_link.h"
#include "web_server.h"

namespace kivo::sim {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int) { stop_signal = 1; }

}  // namespace

bool wants_live(const Options &options)
{
    return options.web.has_value() || options.serial == "pty" || options.serial.rfind("tcp:", 0) == 0;
}

int run_live(const Options &options, const ElfImage &image, Board &board, Runner &runner)
{
    std::unique_ptr<SerialLink> link;
    if (!options.serial.empty()) {
        link = open_serial_link(options.serial);
    }
    // A page starts in real time; without one the run goes as fast as the options say.
    const bool realtime = options.realtime || options.web.has_value();
    LiveBoard live(board, runner, image, realtime ? Pace::Realtime : Pace::Max, options.until, link.get());
    std::unique_ptr<WebServer> web;
    if (options.web) {
        web = std::make_unique<WebServer>(live);
        const std::uint16_t port = web->start(*options.web);
        std::fprintf(stderr, "kivo-sim: the board's page is at http://127.0.0.1:%u/ (Ctrl-C stops)\n",
                     static_cast<unsigned>(port));
    }
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    live.start();
    const auto started = std::chrono::steady_clock::now();
    // With a page the board stays on show after it stops, so the page can say why.
    while (stop_signal == 0 && (web || !live.ended())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (web) {
        web->stop();
    }
    live.finish();
    link.reset();
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (const int status = write_run_outputs(options, board, runner, real); status != 0) {
        return status;
    }
    const LiveState state = live.state();
    if (board.errors.any() || live.last_stop() == Runner::Stop::GuestError ||
        live.last_stop() == Runner::Stop::MainReturned) {
        std::fprintf(stderr, "kivo-sim: %s\n", state.stopped.c_str());
        return 1;
    }
    return 0;
}

}  // namespace kivo::sim
