#pragma once
// The board running live for the web page and the serial back ends: the emulator in a thread of its
// own, paced to the wall clock (real time, ten times real time) or as fast as the host goes.
// Other threads never touch the board: they post commands, which the run loop applies between two
// slices of virtual time, and read the snapshots it publishes (LCD frame, state, UART output).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "board.h"
#include "cpu/runner.h"
#include "image/lcd_text.h"

namespace kivo::sim {

enum class Pace { Realtime, Fast10, Max };
const char *pace_name(Pace pace);
std::optional<Pace> parse_pace(const std::string &name);

// A serial back end on UART0 (pseudo-terminal, TCP, this terminal). Called from the run loop only.
class SerialLink {
public:
    virtual ~SerialLink() = default;
    // Passes what the other side typed to the UART, without running ahead of the line.
    virtual void poll(Uart &uart) = 0;
    virtual void output(std::uint8_t byte) = 0;
};

struct LiveState {
    Time virtual_time = 0;
    double ratio = 0;  // virtual seconds per real second, over the last half second
    bool left_led = false;
    bool right_led = false;
    std::uint8_t segments = 0xFF;
    std::optional<unsigned> speed_index;  // the wheel emulator's, while the image has one
    bool running = true;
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

class LiveBoard {
public:
    using Command = std::function<void(Board &)>;
    static constexpr std::size_t kUartKept = 64 * 1024;  // UART output kept for pages that join late

    LiveBoard(Board &board, Runner &runner, const ElfImage &image, Pace pace, std::optional<Time> until,
              SerialLink *link);
    ~LiveBoard();
    LiveBoard(const LiveBoard &) = delete;
    LiveBoard &operator=(const LiveBoard &) = delete;

    void start();
    // Ends the run loop and waits for it; the board is the caller's again afterwards.
    void finish();
    // True once the run loop has stopped for good (guest error, main returned, --until reached).
    bool ended() const { return ended_; }
    Runner::Stop last_stop() const { return last_stop_; }

    // Input edges (keys, push buttons) reach the board at least this much virtual time apart, so
    // that a press and a release sent together still make a stroke the firmware's debouncing sees.
    static constexpr Time kInputGap = 120 * kMillisecond;

    // Applied by the run loop before its next slice, in the order posted; an input command waits
    // until kInputGap after the one before it, and the commands after it wait with it.
    void post(Command command, bool input = false);
    void set_running(std::optional<bool> running, std::optional<Pace> pace);
    // Commands posted that the run loop has not applied yet.
    std::size_t pending() const;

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
    void loop();
    void apply_commands();
    void pace_after_slice();
    void publish(bool force);
    LiveState sample() const;
    void on_uart(std::uint8_t byte);

    Board &board_;
    Runner &runner_;
    std::optional<std::uint32_t> speed_index_address_;
    std::optional<Time> until_;
    SerialLink *link_;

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

    // Commands from other threads.
    mutable std::mutex commands_mutex_;
    std::condition_variable commands_cv_;
    struct Posted {
        Command command;
        bool input;
    };
    std::deque<Posted> commands_;
    std::optional<Time> last_input_;  // the run loop's
    bool quit_ = false;

    const std::optional<image::Font> font_;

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
    std::atomic<Runner::Stop> last_stop_{Runner::Stop::TimeReached};
    std::thread thread_;
};

}  // namespace kivo::sim
