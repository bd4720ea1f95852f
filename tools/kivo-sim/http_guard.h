#pragma once
// The web server's door, between the socket and the routes: it binds the port, takes each
// connection's request, and lets a request through to its route only when it may be served at all.
//
// Only requests addressed to the loopback name the server listens on are served (a page from
// another site, or a name rebound to 127.0.0.1, gets 403), a request that changes anything must
// not come from another origin, and JSON bodies must say they are JSON: a browser sends a
// cross-site form or text/plain body without asking, but not an application/json one (nor the
// application/octet-stream a route that takes a file asks for). Bodies are read whole up to
// kMaxBody (or the route's own limit), however they are framed; a POST that gives neither a length
// nor chunks has none, and a length past the limit, or one that is no number, is answered before a
// byte of the body is read. Each connection is held to the bounds of http_connection.h besides.
//
// One page drives the board at a time: the first to claim it gets a token, which it sends with
// every request (X-Kivo-Token); others watch until the driver has not been seen for kClaimTimeout.
// A script with no token may drive while no page holds the board. Requests that drive are counted
// per client address, and a connection that takes too long to send its request is cut short.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kivo::sim {

class BoundedServer;

// One request as a route sees it: the body is read whole (within the limit) before the route runs.
struct HttpCall {
    const httplib::Request &req;
    const std::string &body;
    httplib::Response &res;
};

struct HttpRoute {
    // File: the body is bytes, sent as application/octet-stream.
    enum class Body { None, Optional, Json, File };
    const char *method;
    const char *path;
    Body body;
    std::function<void(const HttpCall &)> serve;
    bool stream = false;  // answered over the connection as it goes (not in process)
    std::size_t max_body = 0;  // the most its body may hold; 0: HttpGuard::kMaxBody
};

// `{"ok":true}` for an empty error, else `{"error":"..."}`, with the status.
void answer_json(httplib::Response &res, int status, const std::string &error);
// The token a request carries: the X-Kivo-Token header, or ?token= (the event stream's way).
std::string token_of(const httplib::Request &req);

class HttpGuard {
public:
    static constexpr std::size_t kMaxBody = 4096;
    static constexpr unsigned kRequestsPerSecond = 50;  // driving requests one client address may make in a second
    static constexpr unsigned kMaxStreams = 8;
    static constexpr auto kClaimTimeout = std::chrono::seconds(5);
    // How long a connection may take to send its request (head and body): the library's read
    // timeout starts again with every byte, so a client that sends one byte a second would hold a
    // worker for ever. While many connections are open, the time allowed is kCrowdedTime.
    static constexpr auto kRequestTime = std::chrono::seconds(5);
    static constexpr auto kCrowdedTime = std::chrono::milliseconds(500);
    static constexpr std::size_t kCrowd = 16;

    using Clock = std::chrono::steady_clock;
    // The claim timeout and the request rate are measured on `now` (tests give a clock of their own).
    HttpGuard(std::vector<HttpRoute> routes, std::function<Clock::time_point()> now);
    ~HttpGuard();
    HttpGuard(const HttpGuard &) = delete;
    HttpGuard &operator=(const HttpGuard &) = delete;

    // Binds 127.0.0.1:port (0: a free port) and serves in a thread of its own. Throws
    // std::runtime_error with the system's reason when the port cannot be had. Returns the port.
    std::uint16_t start(std::uint16_t port);
    void stop();
    bool stopping() const;

    // Answers one request in process, as the server does for one that came over the network with
    // this body (the event stream apart, which needs a connection).
    void handle(const httplib::Request &req, const std::string &body, httplib::Response &res);

    // The driver's claim, for the claim and release routes; each answers the call.
    void claim(const HttpCall &call);
    void release(const HttpCall &call);
    // Whether the request may drive the board (the claim and the request rate); answers the call
    // itself and returns false when it may not.
    bool admit(const HttpCall &call);
    // Whether the token holds the claim, and whether anyone does.
    bool holds(const std::string &token) const;
    bool claimed() const;
    // A page that holds the claim and is heard from keeps it.
    void touch(const std::string &token);

    // An event stream on the client's port: false (answered 503) beyond kMaxStreams; an open
    // stream is not cut short by the connection watchdog.
    bool open_stream(const HttpCall &call);
    void close_stream(int client_port);

private:
    void install();
    // Answers a request that may not be served at all (foreign host or origin, wrong method or
    // content type) and returns true; the body has not been read yet.
    bool refuse(const httplib::Request &req, httplib::Response &res) const;
    bool within_rate(const HttpCall &call);
    bool claimed_locked() const;
    bool holds_locked(const std::string &token) const;
    void watch_connections();

    const std::vector<HttpRoute> routes_;
    const std::function<Clock::time_point()> now_;
    std::unique_ptr<BoundedServer> server_;
    std::thread thread_;
    std::atomic<bool> listen_over_{false};
    std::atomic<bool> file_busy_{false};  // a route's file body is being read or served
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::string driver_token_;
    Clock::time_point driver_seen_{};
    struct Rate {
        Clock::time_point window{};
        unsigned count = 0;
    };
    std::map<std::string, Rate> rates_;  // by client address, while its window is open
    unsigned streams_ = 0;
    std::set<int> stream_ports_;  // the client ports of open event streams, which may stay open
    bool stopping_ = false;
    std::condition_variable stopping_cv_;
    std::thread watchdog_;
};

}  // namespace kivo::sim
