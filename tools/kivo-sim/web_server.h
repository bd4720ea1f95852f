#pragma once
// The web front end: serves the page and the HTTP API on 127.0.0.1 and pushes frames, UART output
// and state changes as server-sent events. Handlers never touch the board: they post commands to
// the live board and read its snapshots.
//
// One page drives the board at a time: the first to claim it gets a token, which it sends with
// every request (X-Kivo-Token); others watch until the driver has not been seen for kClaimTimeout.
// A script with no token may drive while no page holds the board.
//
// Only requests addressed to the loopback name the server listens on are served (a page from
// another site, or a name rebound to 127.0.0.1, gets 403), a request that changes anything must
// not come from another origin, and JSON bodies must say they are JSON: a browser sends a
// cross-site form or text/plain body without asking, but not an application/json one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/kivo-sim/live_board.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kivo::sim {

class BoundedServer;

class WebServer {
public:
    static constexpr std::size_t kMaxBody = 4096;
    static constexpr unsigned kRequestsPerSecond = 50;  // driving requests one client address may make in a second
    static constexpr unsigned kMaxStreams = 8;
    static constexpr std::size_t kMaxPending = 64;           // commands the board has not applied yet
    static constexpr std::size_t kMaxSerialWaiting = 4096;   // bytes the serial line has not carried yet
    static constexpr auto kClaimTimeout = std::chrono::seconds(5);
    // How long a connection may take to send its request (head and body): the library's read
    // timeout starts again with every byte, so a client that sends one byte a second would hold a
    // worker for ever. While many connections are open, the time allowed is kCrowdedTime.
    static constexpr auto kRequestTime = std::chrono::seconds(5);
    static constexpr auto kCrowdedTime = std::chrono::milliseconds(500);
    static constexpr std::size_t kCrowd = 16;

    using Clock = std::chrono::steady_clock;
    // The claim timeout and the request rate are measured on `now` (tests give a clock of their own).
    explicit WebServer(LiveBoard &live, std::function<Clock::time_point()> now = Clock::now);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Binds 127.0.0.1:port (0: a free port) and serves in a thread of its own. Throws
    // std::runtime_error when the port cannot be had. Returns the port.
    std::uint16_t start(std::uint16_t port);
    void stop();

    // Answers one request in process, as the server does for one that came over the network with
    // this body (the event stream apart, which needs a connection).
    void handle(const httplib::Request &req, const std::string &body, httplib::Response &res);

private:
    struct Call {
        const httplib::Request &req;
        const std::string &body;
        httplib::Response &res;
    };
    using Handler = void (WebServer::*)(const Call &);
    enum class Body { None, Optional, Json };
    struct Route {
        const char *method;
        const char *path;
        Handler handler;
        Body body;
    };
    static const Route kRoutes[];

    void install();
    // Answers a request that may not be served at all (foreign host or origin, wrong method or
    // content type) and returns true; the body has not been read yet.
    bool refuse(const httplib::Request &req, httplib::Response &res) const;
    void serve(const Route &route, const Call &call);
    // Checks the run, the driver claim, the request rate and (for input) the queue of commands the
    // board has not applied; answers the request itself and returns false when it may not drive.
    // `after_stop`: the command is taken by a board that has stopped for good (a reset).
    bool may_drive(const Call &call, bool input, bool after_stop = false);
    bool within_rate(const Call &call);
    bool claimed() const;
    bool holds_claim(const std::string &token) const;
    void touch(const std::string &token);
    std::string state_json(const std::string &token);

    void on_index(const Call &call);
    void on_script(const Call &call);
    void on_style(const Call &call);
    void on_claim(const Call &call);
    void on_release(const Call &call);
    void on_key(const Call &call);
    void on_button(const Call &call);
    void on_serial(const Call &call);
    void on_run(const Call &call);
    void on_reset(const Call &call);
    void on_speed(const Call &call);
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
    void watch_connections();

    LiveBoard &live_;
    const std::function<Clock::time_point()> now_;
    std::unique_ptr<BoundedServer> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::string driver_token_;
    Clock::time_point driver_seen_{};
    struct Rate {
        Clock::time_point window{};
        unsigned count = 0;
    };
    std::map<std::string, Rate> rates_;  // by client address
    unsigned streams_ = 0;
    std::set<int> stream_ports_;  // the client ports of open event streams, which may stay open
    bool stopping_ = false;
    std::condition_variable stopping_cv_;
    std::thread watchdog_;
};

}  // namespace kivo::sim
