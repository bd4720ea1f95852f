#pragma once
// The web front end: serves the page and the HTTP API on 127.0.0.1 and pushes frames, UART output
// and state changes as server-sent events. Handlers never touch the board: they post typed
// commands to the session and read its snapshots. What may reach a handler at all (host, origin, body,
// claim, rate) is the HTTP guard's to decide (http_guard.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/kivo-sim/http_guard.h"
#include "tools/kivo-sim/live_board.h"

namespace kivo::sim {

class WebServer {
public:
    static constexpr std::size_t kMaxPending = 64;           // commands the board has not applied yet
    static constexpr std::size_t kMaxSerialWaiting = 4096;   // bytes the serial line has not carried yet
    // An uploaded snapshot file: every page of RAM and ROM that is not all zeros, the devices'
    // and the core's state besides (a booted bicycle computer's file is about 136 KB).
    static constexpr std::size_t kMaxSnapshotFile = Board::kRamSize + Board::kRomSize + (1U << 20);
    // How long a request waits for the run loop to serve it.
    static constexpr auto kLoopWait = std::chrono::seconds(20);

    using Clock = HttpGuard::Clock;
    // The claim timeout and the request rate are measured on `now` (tests give a clock of their own).
    explicit WebServer(LiveBoard &live, std::function<Clock::time_point()> now = Clock::now);
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Binds 127.0.0.1:port (0: a free port) and serves in a thread of its own. Throws
    // std::runtime_error when the port cannot be had. Returns the port.
    std::uint16_t start(std::uint16_t port) { return guard_.start(port); }
    void stop() { guard_.stop(); }

    // Answers one request in process, as the server does for one that came over the network with
    // this body (the event stream apart, which needs a connection).
    void handle(const httplib::Request &req, const std::string &body, httplib::Response &res)
    {
        guard_.handle(req, body, res);
    }

    // A board input the API presses and releases: the body's field that names it, what that
    // field may hold (for the answer to a bad one), and the edge a name gives.
    struct InputKind {
        const char *field;
        const char *names;
        std::optional<Action> (*edge)(const std::string &name, bool down);
    };

private:
    using Call = HttpCall;
    std::vector<HttpRoute> routes();
    // Checks the run, then the guard's claim and rate, and (for input) the queue of commands the
    // board has not applied; answers the request itself and returns false when it may not drive.
    // `after_stop`: the command is taken by a board that has stopped for good (a reset).
    bool may_drive(const Call &call, bool input, bool after_stop = false);
    std::string state_json(const std::string &token);

    void on_claim(const Call &call);
    void on_release(const Call &call);
    void on_input(const Call &call, const InputKind &kind);
    void on_serial(const Call &call);
    void on_run(const Call &call);
    void on_reset(const Call &call);
    void on_speed(const Call &call);
    void on_record(const Call &call);
    void on_recording(const Call &call);
    void on_back(const Call &call);
    void answer_jump(const Call &call, const std::function<LiveBoard::Jump()> &make);
    void on_snapshot_get(const Call &call);
    void on_snapshot_post(const Call &call);
    void on_state(const Call &call);
    void on_lcd_png(const Call &call);
    void on_lcd_text(const Call &call);
    void on_events(const Call &call);
    struct EventCursor {
        std::uint64_t news = ~0ULL;
        std::uint64_t frame = 0;
        std::uint64_t state = 0;
        std::uint64_t uart = 0;
        Clock::time_point frame_sent{};
        Clock::time_point sent{};
    };
    std::string next_events(EventCursor &cursor, const std::string &token);

    LiveBoard &live_;
    HttpGuard guard_;
};

}  // namespace kivo::sim
