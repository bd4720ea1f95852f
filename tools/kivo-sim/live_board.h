#pragma once
// One run of the virtual board, whichever front end drives it: the session owns the board, the
// CPU runner, the pace, a command queue and the run's outputs, and runs the board in the thread
// that calls run(). Front ends plug into it: a scenario drives virtual time through it, serial
// links are polled between two slices, and other threads (the web server, later a debugger) post
// commands, which the run loop applies between two slices, and read the snapshots it publishes
// (LCD frame, state, UART output).
//
// The queue has one rule: input edges (keys, push buttons) reach the board at least kInputGap of
// virtual time apart, in the order posted; every other command (run, pause, speed, reset, serial
// text) is applied at the next slice boundary and never waits behind an input edge. A paused board
// therefore still takes "run", and the edges it holds go in once virtual time moves again.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"
#include "board/cpu/snapshot.h"
#include "tools/image/lcd_text.h"
#include "tools/kivo-sim/scenario.h"

namespace kivo::sim {

class SerialLink;

enum class Pace { Realtime, Fast10, Max };
const char *pace_name(Pace pace);
std::optional<Pace> parse_pace(const std::string &name);

struct LiveState {
    Time virtual_time = 0;
    double ratio = 0;  // virtual seconds per real second, over the last half second
    bool left_led = false;
    bool right_led = false;
    std::uint8_t segments = 0xFF;
    std::optional<unsigned> speed_index;  // the wheel emulator's, while the image has one
    bool running = true;
    bool halted = false;  // held by a debugger: virtual time frozen, run and pause wait
    Pace pace = Pace::Realtime;
    std::string stopped;  // why the emulator stopped for good; empty while it can run
    std::string fatal;    // the firmware's fatal error message, once it printed one
    std::size_t serial_waiting = 0;  // bytes sent to UART0 that the line has not carried yet
    bool operator==(const LiveState &) const = default;
};

struct LcdFrame {
    std::uint64_t seq = 0;
    bool lit = false;
    std::array<std::uint8_t, LcdPicture::kWidth * LcdPicture::kHeight> level{};
};

// How a session runs, from the command line.
struct SessionSetup {
    Pace pace = Pace::Max;
    std::optional<Time> until;
    Time slice = 10 * kMillisecond;  // virtual time between two looks at commands, links and the clock
    bool stay_on_show = false;       // after the end, keep serving snapshots until quit
    bool fast_forward = true;
    bool observed = false;           // someone reads the snapshots (the web page)
    Trace *trace = nullptr;          // the board's signals go to it, across power-ons
    bool strict = false;             // an exception the core raises on its own stops the run
    const Snapshot *restore = nullptr;  // the board starts from it instead of power-on
    // Told the script's outcome as soon as the script has ended.
    std::function<void(const ScenarioOutcome &)> script_done;
};

// What --stats tells of a run: the board's and the core's counts, summed over the power-ons the
// watchdog's resets made (a reset asked for, from the page, a script or the debugger, starts them
// again, as it starts the count of --until again).
struct RunFigures {
    Time virtual_time = 0;
    Time start = 0;  // where virtual time stood when the run began (a snapshot's time, or 0)
    std::uint64_t instructions = 0;
    std::uint64_t skipped = 0;  // instructions fast-forward counted instead of running
    std::uint64_t core_exceptions = 0;
    unsigned watchdog_resets = 0;
    std::vector<StackUse> stack_use;        // the deepest use of each mode's stack
    std::vector<GuestError> unimplemented;  // each feature once, at its first use in the run
};

// How a session ended.
struct SessionEnd {
    Runner::Stop stop = Runner::Stop::TimeReached;
    bool script_ran = false;
    ScenarioOutcome outcome;
    double real_seconds = 0;
};

class LiveBoard;

// A debugger plugged into the run loop; called in the loop's thread only.
class Debugger {
public:
    virtual ~Debugger() = default;
    // Between two slices: takes what the debugger sent. True while it holds the board.
    virtual bool holds(LiveBoard &session) = 0;
    // While it holds the board: answers the debugger for up to `timeout`.
    virtual void serve(LiveBoard &session, std::chrono::milliseconds timeout) = 0;
    // The run stopped at a debugger's breakpoint or watchpoint, or for good (`why` says why).
    virtual void stopped(LiveBoard &session, Runner::Stop stop, const std::string &why) = 0;
};

// SIGINT and SIGTERM end every session of the process (quit()), also one that has not started
// yet: it ends at its first look at its commands, and writes what the run writes. Installed once
// by the program, before anything else (a signal inherited as ignored or blocked is taken too). A
// system call they interrupt is not restarted.
void install_stop_signals();

class LiveBoard {
public:
    using Command = std::function<void(Board &)>;
    static constexpr std::size_t kUartKept = 64 * 1024;  // UART output kept for pages that join late
    // Input edges (keys, push buttons) reach the board at least this much virtual time apart, so
    // that a press and a release sent together still make a stroke the firmware's debouncing sees.
    static constexpr Time kInputGap = 120 * kMillisecond;

    // Loads the image; uart_in goes to UART0's receiver from the start.
    LiveBoard(const ElfImage &image, std::vector<std::uint8_t> wallpaper, const std::string &uart_in, SessionSetup setup);
    ~LiveBoard();
    LiveBoard(const LiveBoard &) = delete;
    LiveBoard &operator=(const LiveBoard &) = delete;

    // Called from the run loop between slices; set before run().
    void set_link(SerialLink *link) { link_ = link; }
    void set_debugger(Debugger *debugger) { debugger_ = debugger; }

    // For the debugger, in the run loop's thread while it holds the board: the runner to step and
    // inspect, the board from power-on at once, and a stop the debugger's own step ran into.
    Runner &debug_runner() { return *runner_; }
    void power_cycle() { fresh_start(); }
    // The whole board as a snapshot file at `path` (Snapshot); what to tell the user.
    std::string save_snapshot(const std::string &path) const;
    void debug_stopped(Runner::Stop stop) { note_stop(stop); }
    // The debugger ends the run (GDB's kill): the run stops for good, as at --until.
    void debug_end()
    {
        if (!ended_) {
            end_run("ended by the debugger");
        }
    }

    // Runs the script (if any), then freely up to --until, in the calling thread, until the run
    // ends (or, when staying on show, until quit()).
    SessionEnd run(const Scenario *script);
    // Ends run() at its next slice boundary; from any thread.
    void quit();

    // The board and runner; only the run loop's thread may touch them while run() runs.
    Board &board() { return *board_; }
    const Runner &runner() const { return *runner_; }

    // Applied by the run loop at its next slice boundary, input edges kInputGap apart.
    void post(Command command, bool input = false);
    void set_running(std::optional<bool> running, std::optional<Pace> pace);
    // Commands posted that the run loop has not applied yet.
    std::size_t pending() const;
    // Bytes for UART0's receiver, unless with them more than `limit` would wait for the line: what
    // the UART holds and what waits in the queue (while paused or halted too). False when refused.
    bool post_serial(std::string bytes, std::size_t limit);
    // The board from power-on: RAM cleared, the image reloaded, virtual time from zero.
    void reset();
    // A debugger's hold: virtual time stands still and queued commands wait until it is lifted.
    void set_halted(bool halted);

    // Presses the push buttons, as a rider does, until the wheel emulator's speed index is
    // `index` (as the scenario's `speed` does); a problem goes to stderr. From any thread.
    void set_speed(unsigned index);

    // Every byte UART0 sent in this run, across resets (the transcript of the line).
    const std::string &transcript() const { return transcript_; }
    // The run's figures so far; in the run loop's thread (or once run() has returned).
    RunFigures figures() const;

    // True once the run has stopped for good (guest error, main returned, --until, script end).
    bool ended() const { return ended_; }

    // Snapshots, from any thread.
    LiveState state() const;
    std::uint64_t state_seq() const;
    LcdFrame frame() const;
    // The image's font, to read text back from frames (read once at start; the table is constant).
    const std::optional<image::Font> &font() const { return font_; }
    std::uint64_t frame_seq() const;
    // UART output from byte `from` on (counted from the start of the run), and where it ends; the
    // bytes before the kept window are gone.
    std::string uart_since(std::uint64_t &from) const;
    // Waits until something newer than the given sequence numbers is published, or the timeout.
    void wait_for_news(std::uint64_t news_seen, std::chrono::milliseconds timeout) const;
    std::uint64_t news() const;

private:
    struct Posted {
        Command command;
        bool input;
        std::size_t serial_bytes = 0;  // for UART0's receiver (post_serial)
    };
    void power_on();
    // A reset asked for (page, script, debugger): the board from power-on, and the run's counts
    // from there.
    void fresh_start();
    // Between two slices: commands, links, pacing, snapshots; waits while the board may not run.
    // False when the session is to end now.
    bool between_slices();
    // While a debugger holds the board: serves it, virtual time standing still. True if it held.
    bool hold_for_debugger();
    bool may_run() const;
    bool quitting() const;
    void wait_for_commands();
    void restart();
    void apply_commands();
    // The bytes waiting for the line, once the loop has moved some from the queue to the UART.
    void count_serial_waiting(std::size_t applied);
    void pace_after_slice();
    void note_stop(Runner::Stop stop);
    void end_run(std::string why);
    void system_reset();
    void tell_unimplemented();
    void press_towards(const std::shared_ptr<SpeedPresser> &presser);
    Runner::Stop run_free();
    void publish(bool force);
    LiveState sample() const;
    void on_uart(std::uint8_t byte);

    const ElfImage &image_;
    const ImageDigest image_digest_;
    const std::vector<std::uint8_t> wallpaper_;
    const SessionSetup setup_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<Runner> runner_;
    std::optional<std::uint32_t> speed_index_address_;
    SerialLink *link_ = nullptr;
    Debugger *debugger_ = nullptr;
    std::unique_ptr<ScenarioExecutor> executor_;

    // Owned by the run loop.
    Pace pace_;
    bool running_ = true;
    std::string stopped_;
    std::string fatal_;
    std::string fatal_match_;  // how much of the fatal error prefix the output has matched
    bool in_fatal_line_ = false;
    std::string pending_uart_;
    std::chrono::steady_clock::time_point anchor_wall_;
    Time anchor_virtual_ = 0;
    std::chrono::steady_clock::time_point ratio_wall_;
    Time ratio_virtual_ = 0;
    double ratio_ = 0;
    std::chrono::steady_clock::time_point last_frame_check_;
    std::chrono::steady_clock::time_point last_state_;
    std::optional<Time> last_input_;
    Runner::Stop last_stop_ = Runner::Stop::TimeReached;
    bool system_reset_due_ = false;  // the watchdog asked for a reset in the slice that just ran
    Time before_system_resets_ = 0;  // virtual time run before the last system reset, for --until
    RunFigures before_;              // the figures of the power-ons before the last system reset
    std::string transcript_;
    std::size_t unimplemented_told_ = 0;

    // Commands from other threads.
    mutable std::mutex commands_mutex_;
    std::condition_variable commands_cv_;
    std::deque<Posted> commands_;
    std::size_t serial_queued_ = 0;   // bytes of post_serial in commands_
    std::size_t serial_on_board_ = 0; // UART0's host queue, as the loop last saw it
    bool quit_ = false;
    bool halted_ = false;

    std::optional<image::Font> font_;  // set once at start

    // Published snapshots.
    mutable std::mutex published_mutex_;
    mutable std::condition_variable published_cv_;
    std::uint64_t news_ = 0;
    LiveState state_;
    std::uint64_t state_seq_ = 0;
    LcdFrame frame_;
    std::string uart_log_;
    std::uint64_t uart_total_ = 0;

    std::atomic<bool> ended_{false};
};

}  // namespace kivo::sim
