// kivo-sim: the bicycle computer's ARM image on the virtual board, from the command line.

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "board.h"
#include "cpu/runner.h"
#include "image/picture_file.h"
#include "image/wallpaper.h"
#include "live_main.h"
#include "options.h"
#include "run_outputs.h"
#include "scenario.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_signal(int) { interrupted = 1; }

// The terminal as a serial line: every key goes out at once, the firmware does its own echo (none).
class RawTerminal {
public:
    RawTerminal()
    {
        if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;
        }
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal()
    {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

std::string read_stdin_available(bool &eof)
{
    std::string bytes;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    while (!eof && poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP)) != 0) {
        char chunk[256];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            eof = true;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

int run(const kivo::sim::Options &options)
{
    using namespace kivo;
    ElfImage image;
    try {
        image = ElfImage::load(options.elf);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-sim: %s\n", e.what());
        return 2;
    }

    std::vector<std::uint8_t> wallpaper = Runner::default_wallpaper();
    if (!options.wallpaper.empty()) {
        std::ifstream in(options.wallpaper, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kivo-sim: cannot read %s\n", options.wallpaper.c_str());
            return 2;
        }
        wallpaper.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string problem = image::wallpaper_problem(wallpaper);
        if (!problem.empty()) {
            std::fprintf(stderr,
                         "kivo-sim: %s: %s; the wallpaper must be a 320 x 240 BMP of 4 bits a pixel "
                         "(kivo-wallpaper converts a PNG)\n",
                         options.wallpaper.c_str(), problem.c_str());
            return 2;
        }
    }

    sim::Scenario scenario;
    if (!options.script.empty()) {
        std::ifstream in(options.script, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kivo-sim: cannot read %s\n", options.script.c_str());
            return 2;
        }
        std::ostringstream content;
        content << in.rdbuf();
        try {
            scenario = sim::parse_scenario(content.str());
        } catch (const sim::ScenarioSyntaxError &e) {
            std::fprintf(stderr, "kivo-sim: %s:%u: %s\n", options.script.c_str(), e.line(), e.reason().c_str());
            return 2;
        }
    }

    Board board;
    Runner runner(board);
    runner.set_fast_forward(options.fast_forward);
    runner.load(image, wallpaper);

    if (!options.uart_in.empty()) {
        std::ifstream in(options.uart_in, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kivo-sim: cannot read %s\n", options.uart_in.c_str());
            return 2;
        }
        std::ostringstream content;
        content << in.rdbuf();
        board.uart0.send_from_host(content.str());
    }

    if (sim::wants_live(options)) {
        return sim::run_live(options, image, board, runner);
    }

    const bool console = options.serial == "stdio";
    std::unique_ptr<RawTerminal> terminal;
    if (console) {
        terminal = std::make_unique<RawTerminal>();
        board.set_uart0_listener([](std::uint8_t byte) {
            std::fputc(byte, stdout);
            std::fflush(stdout);
        });
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    // Short slices only where a person is waiting for output; the run is the same either way.
    const Time slice = (console || options.realtime) ? 10 * kMillisecond : 200 * kMillisecond;
    const auto started = std::chrono::steady_clock::now();
    bool stdin_eof = false;
    Runner::Stop stop = Runner::Stop::TimeReached;
    sim::ScenarioOutcome outcome;
    if (!options.script.empty()) {
        sim::ScenarioExecutor executor(board, runner, image);
        executor.set_pace([&] {
            if (options.realtime) {
                std::this_thread::sleep_until(started + std::chrono::nanoseconds(board.now() / kNanosecond));
            }
            return interrupted == 0;
        });
        outcome = executor.run(scenario);
        if (outcome.status == sim::ScenarioOutcome::Status::MainReturned) {
            stop = Runner::Stop::MainReturned;
        } else if (outcome.status == sim::ScenarioOutcome::Status::GuestError) {
            stop = Runner::Stop::GuestError;
        }
    }
    // After a script the run goes on only to a later --until.
    const bool go_on = options.script.empty() || (outcome.status == sim::ScenarioOutcome::Status::Done &&
                                                  options.until && *options.until > board.now());
    while (go_on && interrupted == 0) {
        Time next = board.now() + slice;
        if (options.until) {
            if (board.now() >= *options.until) {
                break;
            }
            next = std::min(next, *options.until);
        }
        if (console) {
            const std::string typed = read_stdin_available(stdin_eof);
            if (!typed.empty()) {
                board.uart0.send_from_host(typed);
            }
        }
        stop = runner.run_until(next);
        if (stop != Runner::Stop::TimeReached) {
            break;
        }
        if (options.realtime) {
            const auto due = started + std::chrono::nanoseconds(board.now() / kNanosecond);
            std::this_thread::sleep_until(due);
        }
    }
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    terminal.reset();

    if (const int status = sim::write_run_outputs(options, board, runner, real); status != 0) {
        return status;
    }
    if (stop == Runner::Stop::GuestError || board.errors.any()) {
        const auto &errors = board.errors.all();
        std::fprintf(stderr, "kivo-sim: %s", errors.empty() ? "guest error" : errors.front().describe().c_str());
        if (board.errors.count() > 1) {
            std::fprintf(stderr, " (and %zu more)", board.errors.count() - 1);
        }
        std::fputc('\n', stderr);
        return 1;
    }
    if (stop == Runner::Stop::MainReturned) {
        std::fprintf(stderr, "kivo-sim: main returned to the boot program\n");
        return 1;
    }
    if (outcome.status == sim::ScenarioOutcome::Status::Failed ||
        outcome.status == sim::ScenarioOutcome::Status::ScriptError) {
        std::fprintf(stderr, "kivo-sim: %s:%u: %s\n", options.script.c_str(), outcome.line, outcome.message.c_str());
        return outcome.status == sim::ScenarioOutcome::Status::Failed ? 1 : 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    kivo::sim::Options options;
    try {
        options = kivo::sim::parse_options(argc, argv, KIVO_DEFAULT_ELF);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-sim: %s\n%s", e.what(), kivo::sim::usage());
        return 2;
    }
    if (options.help) {
        std::fputs(kivo::sim::usage(), stdout);
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-sim: %s\n", e.what());
        return 2;
    }
}
