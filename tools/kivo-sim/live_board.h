#pragma once
// One run of the virtual board, whichever front ends drive it: the session owns the board, the
// CPU runner, the pace and the run's outputs, and runs the board in one loop, in the thread that
// calls run(). Front ends act on the board only through typed commands (board_command.h): the
// page posts them from its own thread, the serial link and the debugger's port are served by the
// loop between two runs of the core, and the scenario player issues its commands when the loop
// gives it its turn. Front ends read what the loop publishes (LCD frame, state, UART output).
//
// A command posted without a time has one rule: input edges (keys, push buttons) reach the board
// at least kInputGap of virtual time apart, in the order posted; every other command (run, pause,
// speed, reset, serial text) is applied at the loop's next look and never waits behind an input
// edge. A paused board therefore still takes "run", and the edges it holds go in once virtual time
// moves again.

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
#include "board/cpu/history.h"
#include "board/cpu/runner.h"
#include "board/cpu/snapshot.h"
#include "tools/image/lcd_text.h"
#include "tools/kivo-sim/board_command.h"
#include "tools/kivo-sim/recorder.h"
#include "tools/kivo-sim/scenario.h"
#include "tools/kivo-sim/scenario_player.h"
#include "tools/kivo-sim/speed_presser.h"

namespace kivo::sim {

class SerialLink;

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
    // The page's recording while it runs: the inputs it holds and the virtual time since it began.
    struct Recording {
        unsigned inputs = 0;
        Time time = 0;
        bool operator==(const Recording &) const = default;
    };
    std::optional<Recording> recording;
    std::uint64_t recorded = 0;  // recordings the page has stopped; the last one can be fetched
    std::string recording_problem;  // why the last recording stopped by itself, if it did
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
    Runner::Timing timing = Runner::Timing::Cycles;
    bool observed = false;           // someone reads the snapshots (the web page)
    Trace *trace = nullptr;          // the board's signals go to it, across power-ons
    std::string wallpaper_name;      // the file the wallpaper came from; empty for the one that ships
    bool strict = false;             // an exception the core raises on its own stops the run
    const Snapshot *restore = nullptr;  // the board starts from it instead of power-on
    // The history GDB goes back in (history.h): kept while a debugger is attached, or always with
    // `snapshots`; never while a trace is written (it cannot go back).
    bool snapshots = false;
    std::size_t snapshot_memory = std::size_t{256} << 20;
    Time snapshot_every = 10 * kSecond;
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
    std::uint64_t cycles = 0;
    std::uint64_t skipped = 0;  // instructions fast-forward counted instead of running
    bool instruction_timing = false;
    std::array<Runner::HandlerTime, 32> handlers{};  // by interrupt source
    std::vector<double> busy_shares;  // the main loop's, one a second
    std::optional<Time> credit_line;  // when the firmware's credit line had gone out on UART0
    std::uint64_t core_exceptions = 0;
    unsigned watchdog_resets = 0;
    std::vector<StackUse> stack_use;        // the deepest use of each mode's stack
    std::vector<GuestError> unimplemented;  // each feature once, at its first use in the run
    // The history kept to go back in, at the end.
    struct HistoryHeld {
        std::size_t snapshots = 0;
        std::size_t bytes = 0;
        Time from = 0;
    };
    std::optional<HistoryHeld> history;
};

// How a session ended.
struct SessionEnd {
    Runner::Stop stop = Runner::Stop::TimeReached;
    bool script_ran = false;
    ScenarioOutcome outcome;
    double real_seconds = 0;
};

// What a debugger may do with the board while it holds it, in the run loop's thread: read the
// core (registers, memory as the debugger sees it, the watchpoint hit, the counts), set its
// breakpoints and watchpoints, step, and act on the board through the session's commands.
class DebugTarget {
public:
    virtual const Runner &core() const = 0;
    virtual Time now() const = 0;  // the board's virtual time
    virtual bool ended() const = 0;
    // One instruction. A stop other than Stepped has been told to the debugger (Debugger::stopped).
    virtual Runner::Stop step() = 0;
    // A memory or register write, a power-on, the run's end; false for a write with nothing behind it.
    virtual bool apply(Action action) = 0;
    virtual void set_breakpoint(std::uint32_t address, bool on) = 0;
    virtual void set_watchpoint(std::uint32_t address, std::uint32_t length, Runner::Watch kind, bool on) = 0;
    virtual void clear_points() = 0;
    // The whole board as a snapshot file at `path`; what to tell the user.
    virtual std::string save_snapshot(const std::string &path) = 0;
    // The run's history, to go back in; none when it is not kept (a trace is written).
    virtual History *history() = 0;

protected:
    ~DebugTarget() = default;
};

// A debugger plugged into the run loop; called in the loop's thread only.
class Debugger {
public:
    virtual ~Debugger() = default;
    // At the loop's look: takes what the debugger sent. True while it holds the board.
    virtual bool holds(DebugTarget &target) = 0;
    // Whether a debugger is connected (the session keeps the run's history meanwhile).
    virtual bool attached() const { return false; }
    // While it holds the board: answers the debugger for up to `timeout`.
    virtual void serve(DebugTarget &target, std::chrono::milliseconds timeout) = 0;
    // The run stopped at a debugger's breakpoint or watchpoint, or for good (`why` says why).
    virtual void stopped(DebugTarget &target, Runner::Stop stop, const std::string &why) = 0;
};

// SIGINT and SIGTERM end every session of the process (quit()), also one that has not started
// yet: it ends at its first look at its commands, and writes what the run writes. Installed once
// by the program, before anything else (a signal inherited as ignored or blocked is taken too). A
// system call they interrupt is not restarted.
void install_stop_signals();

class LiveBoard {
public:
    static constexpr std::size_t kUartKept = 64 * 1024;  // UART output kept for pages that join late
    // Input edges (keys, push buttons) reach the board at least this much virtual time apart, so
    // that a press and a release sent together still make a stroke the firmware's debouncing sees.
    static constexpr Time kInputGap = 120 * kMillisecond;
    // A recording the page started stops by itself once it holds this much.
    static constexpr std::size_t kPageRecordingMax = 4 << 20;

    LiveBoard(const ElfImage &image, std::vector<std::uint8_t> wallpaper, SessionSetup setup);
    ~LiveBoard();
    LiveBoard(const LiveBoard &) = delete;
    LiveBoard &operator=(const LiveBoard &) = delete;

    // Served by the run loop; set before run().
    void set_link(SerialLink *link) { link_ = link; }
    void set_debugger(Debugger *debugger) { debugger_ = debugger; }
    // Told every command the session applies, and the session's end when run() returns; a
    // wallpaper given on the command line is its first input.
    void set_recorder(Recorder *recorder);

    // Plays the script (if any) and runs freely up to --until, in the calling thread, until the
    // run ends (or, when staying on show, until quit()).
    SessionEnd run(const Scenario *script);
    // Ends run() at its next look; from any thread.
    void quit();

    // The board as the run left it, for the run's outputs once run() has returned.
    const Board &board() const { return *board_; }
    const Runner &runner() const { return *runner_; }

    // Applied by the run loop at its next look (input edges kInputGap apart); from any thread.
    void post(Command command);
    // Commands posted that the run loop has not applied yet.
    std::size_t pending() const;
    // Bytes for UART0's receiver, unless with them more than `limit` would wait for the line: what
    // the UART holds and what waits in the queue (while paused or halted too). False when refused.
    bool post_serial(std::string bytes, Source source, std::size_t limit);
    // A debugger's hold: virtual time stands still and queued commands wait until it is lifted.
    void set_halted(bool halted);

    // Every byte UART0 sent in this run, across resets (the transcript of the line).
    const std::string &transcript() const { return transcript_; }
    // The run's figures so far; in the run loop's thread (or once run() has returned).
    RunFigures figures() const;
    // The whole board as a snapshot file at `path` (Snapshot); what to tell the user.
    std::string save_snapshot(const std::string &path) const;

    // True once the run has stopped for good (guest error, main returned, --until, script end).
    bool ended() const { return ended_; }

    // --- For the page, in the run loop's thread (through call()). ---
    // Runs `task` in the run loop at its next look between two runs (also while a debugger holds
    // the board) and waits for it, from any thread: false when no loop runs (before run(), after
    // it) or it did not come to it within `timeout` (it is then dropped; once begun it is waited
    // for).
    bool call(const std::function<void()> &task, std::chrono::milliseconds timeout);
    // Where going back or a snapshot took the board, or why it did not (`refused`: the session
    // cannot now; `bad`: the file is not one this board can take).
    struct Jump {
        std::string refused;
        std::string bad;
        Time to = 0;        // the board's virtual time there
        std::string note;   // what the page tells beside it
    };
    // Back `by` of virtual time in the history (its start, when it holds less), the future
    // forgotten, the run going on live from there; the page's UART output shows a line where the
    // jump was; a run that had stopped goes on. Refused while the debugger holds the board, while
    // a trace is written (no history is kept), while a recording is under way or a script plays
    // (they would no longer match).
    Jump go_back(Time by);
    // The whole board as a snapshot file (empty, with the reason, when it cannot be saved now).
    std::vector<std::uint8_t> snapshot_file(std::string &problem, Time &at) const;
    // The board from a snapshot file of this image, as with --restore (the history begun afresh);
    // a file refused, or one whose state cannot be had, leaves the board as it was. Refused as
    // go_back() is, and while a trace is written.
    Jump restore_file(std::vector<std::uint8_t> file);

    // Snapshots, from any thread.
    LiveState state() const;
    std::uint64_t state_seq() const;
    LcdFrame frame() const;
    // The image's font, to read text back from frames (read once at start; the table is constant).
    const std::optional<image::Font> &font() const { return font_; }
    // The last recording the page stopped (empty before the first).
    std::string recorded() const;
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
        std::size_t serial_bytes = 0;  // for UART0's receiver (post_serial)
    };
    // How the run stops for good.
    enum class End { GuestError, MainReturned, Until, ScriptEnded, Debugger, Interrupted };
    class PlayerView;
    class DebugPort;

    // The one door: every command reaches the board here, in the loop's thread, at the run's
    // present time. False for a debugger's write with nothing behind it, or made in the past.
    bool apply(Command command);
    // What an input does to the board, kept in the history's log when it is kept.
    void board_input(const std::function<void()> &input);
    // The history kept or not, as the page, the debugger and --snapshots want; a snapshot when one
    // is due.
    void keep_history();
    // Back from the past, before the run goes on live.
    void leave_past();
    // The page's calls, at a look; at the end, each one still waiting is told the session is over.
    void serve_calls();
    void close_calls();
    // Why the board cannot jump now (empty when it can).
    std::string why_not_jump(bool back) const;
    // After going back or a restore: the run's pacing, inputs and messages from the new moment on,
    // and `mark` on the page's UART output.
    void after_jump(const std::string &mark);
    void apply_speed_goal(const SpeedGoal &goal, Source source);
    void speed_turn();
    void speed_finished(const SpeedPresser::Finished &finished);
    bool apply_register(const RegisterWrite &write);
    void set_pace(const RunControl &control);

    // The run's virtual time: the board's, plus what ran before the watchdog's resets.
    Time run_time() const { return before_system_resets_ + board_->now(); }
    void power_on();
    // A reset asked for (page, script, debugger): the board from power-on, and the run's counts
    // from there.
    void fresh_start();
    void restart(bool clock_restarted);
    // The loop's look between two runs of the core: the debugger, commands, the link, pacing,
    // snapshots; waits while the board may not run. False when the session is to end now.
    bool look();
    void take_link_input();
    // While a debugger holds the board: serves it, virtual time standing still. True if it held.
    bool hold_for_debugger();
    bool may_run() const;
    bool quitting() const;
    void wait_for_commands();
    void apply_commands();
    // The bytes waiting for the line, once the loop has moved some from the queue to the UART.
    void count_serial_waiting(std::size_t applied);
    void pace_after_slice();
    // Where the next run of the core is to end, on the board's clock.
    Time next_stop() const;
    void play_turn();
    void script_ended();
    // The one place the kind of a stop is worked out.
    void note_stop(Runner::Stop stop);
    void end_run(End end, std::string why);
    // How the run ended, for a recording: the time, what the LCD and UART0 showed.
    Recorder::Ending ending(const std::string &why) const;
    // Every recording under way is told of the command.
    void record(const Command &command);
    void control_recording(const RecordControl &control);
    void stop_page_recording(const std::string &why);
    // The wallpaper the board has, for a recording that starts now.
    void record_wallpaper(Recorder &recorder) const;
    void system_reset();
    void tell_unimplemented();
    void publish(bool force);
    LiveState sample() const;
    void on_uart(std::uint8_t byte);
    void note_credit_line();

    const ElfImage &image_;
    const ImageDigest image_digest_;
    std::vector<std::uint8_t> wallpaper_;
    const SessionSetup setup_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<Runner> runner_;
    std::unique_ptr<History> history_;
    std::optional<std::uint32_t> speed_index_address_;
    std::string speed_index_problem_;
    std::string font_problem_;
    SerialLink *link_ = nullptr;
    Debugger *debugger_ = nullptr;
    std::unique_ptr<PlayerView> player_view_;
    std::unique_ptr<DebugPort> debug_port_;
    std::optional<ScenarioPlayer> player_;
    SpeedPresser presser_;
    Recorder *recorder_ = nullptr;
    std::optional<Recorder::Ending> ending_;  // of the last end of the run
    // The page's recording, kept in memory for the page to download, up to kPageRecordingMax.
    std::unique_ptr<Recorder> page_recorder_;
    std::string page_recording_;
    Time page_recording_from_ = 0;
    std::string wallpaper_name_;  // of the wallpaper the board has now; empty for the one that ships
    std::string page_recording_problem_;

    // Owned by the run loop.
    Pace pace_;
    bool running_ = true;
    bool in_fatal_line_ = false;
    bool link_streaming_ = false;  // the link gave bytes at the last look and has more
    std::string stopped_;
    std::string fatal_;
    std::string fatal_match_;  // how much of the fatal error prefix the output has matched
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
    bool system_reset_due_ = false;  // the watchdog asked for a reset in the run that just ended
    Time before_system_resets_ = 0;  // virtual time run before the last system reset, for --until
    RunFigures before_;              // the figures of the power-ons before the last system reset
    std::optional<Time> credit_line_;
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
    struct Call;
    std::deque<std::shared_ptr<Call>> calls_;
    bool calls_closed_ = true;  // until run() serves them, and once it has returned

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
    std::string recorded_;  // the last recording the page stopped
    std::uint64_t recordings_ = 0;

    std::atomic<bool> ended_{false};
};

}  // namespace kivo::sim
