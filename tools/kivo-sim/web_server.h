#pragma once
// The web front end: serves the page and the HTTP API on 127.0.0.1 and pushes frames, UART output
// and state changes as server-sent events. Handlers never touch the board: they post commands to
// the live board and read its snapshots.
//
// One page drives the board at a time: the first to claim it gets a token, which it sends with
// every request (X-Kivo-Token); others watch until the driver has not been seen for kClaimTimeout.
// A script with no token may drive while no page holds the board.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "live_board.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kivo::sim {

class WebServer {
public:
    static constexpr std::size_t kMaxBody = 4096;
    static constexpr unsigned kEventsPerSecond = 50;  // input requests one client may make in a second
    static constexpr unsigned kMaxStreams = 8;
    static constexpr auto kClaimTimeout = std::chrono::seconds(5);

    explicit WebServer(LiveBoard &live);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Binds 127.0.0.1:port (0: a free port) and serves in a thread of its own. Throws
    // std::runtime_error when the port cannot be had. Returns the port.
    std::uint16_t start(std::uint16_t port);
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    enum class Role { Driver, Watcher };

    void routes();
    // Checks the driver claim and the event rate; answers the request itself and returns false
    // when the request may not drive the board.
    bool may_drive(const httplib::Request &req, httplib::Response &res);
    bool holds_claim(const std::string &token);
    void touch(const std::string &token);
    void stream_events(const httplib::Request &req, httplib::Response &res);
    std::string state_json(const std::string &token);

    LiveBoard &live_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;

    std::mutex mutex_;
    std::string driver_token_;
    Clock::time_point driver_seen_{};
    struct Rate {
        Clock::time_point window{};
        unsigned count = 0;
    };
    std::map<std::string, Rate> rates_;
    unsigned streams_ = 0;
    bool stopping_ = false;
};

}  // namespace kivo::sim
