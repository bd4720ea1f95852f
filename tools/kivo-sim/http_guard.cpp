#include "tools/kivo-sim/http_guard.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>

#include "tools/kivo-sim/http_connection.h"
#include "tools/kivo-sim/loopback.h"

namespace kivo::sim {

namespace {

constexpr std::size_t kThreads = 32;
constexpr std::size_t kRateAddresses = 1024;  // client addresses whose one-second windows are open

std::string new_token()
{
    std::random_device random;
    char text[33];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(random()));
    }
    return text;
}

// The media type of a Content-Type value, without its parameters, in lower case.
std::string media_type(const std::string &value)
{
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.pop_back();
    }
    for (char &c : type) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return type;
}

// The Content-Length the request gives: 0 without one, the most there is for one that is no number.
std::uint64_t content_length(const httplib::Request &req)
{
    if (!req.has_header("Content-Length")) {
        return 0;
    }
    const std::string v = req.get_header_value("Content-Length");
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) {
        return UINT64_MAX;
    }
    return std::stoull(v);
}

std::size_t body_limit(const HttpRoute &route) { return route.max_body != 0 ? route.max_body : HttpGuard::kMaxBody; }

void answer_too_long(httplib::Response &res, std::size_t limit)
{
    answer_json(res, 413, "the body is longer than " + std::to_string(limit) + " bytes");
}

// The body of a POST, read through `reader` so that its limit holds however it is framed (chunked
// too), or nothing once `res` holds the answer. A request that gives neither a length nor chunks has
// no body (the library would wait for the client to close); a length past the limit, or one that
// is no number, is answered before a byte of the body is read.
std::optional<std::string> read_body(const httplib::Request &req, httplib::Response &res,
                                     const httplib::ContentReader &reader, std::size_t limit)
{
    std::string body;
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        return body;
    }
    const std::string length = req.get_header_value("Content-Length");
    if (req.has_header("Content-Length") &&
        (length.empty() || length.find_first_not_of("0123456789") != std::string::npos)) {
        answer_json(res, 400, "Content-Length must be a number of bytes");
        return std::nullopt;
    }
    if (content_length(req) > limit) {
        answer_too_long(res, limit);
        return std::nullopt;
    }
    if (req.has_header("Content-Length")) {
        body.reserve(content_length(req));
    }
    bool over = false;
    const bool read = reader([&](const char *data, std::size_t size) {
        over = body.size() + size > limit;
        if (!over) {
            body.append(data, size);
        }
        return !over;
    });
    if (over) {
        answer_too_long(res, limit);
        return std::nullopt;
    }
    if (!read) {
        answer_json(res, 400, "the body could not be read");
        return std::nullopt;
    }
    return body;
}

// Why the port cannot be bound (the server library keeps the reason to itself): the same bind,
// tried again for its errno.
std::string bind_problem(std::uint16_t port)
{
    const int fd = reusable_tcp_socket(0);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const bool bound = bind_loopback(fd, port);
    const int error = errno;
    ::close(fd);
    return bound ? "the port could not be bound" : std::strerror(error);
}

// The client port of a connection accepted on our port, or nothing for any other descriptor.
std::optional<int> client_port(int fd, std::uint16_t port)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
        return std::nullopt;
    }
    size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0) {
        return std::nullopt;  // the listening socket
    }
    return ntohs(peer.sin_port);
}

}  // namespace

void answer_json(httplib::Response &res, int status, const std::string &error)
{
    using nlohmann::json;
    res.status = status;
    res.set_content(error.empty() ? json{{"ok", true}}.dump() : json{{"error", error}}.dump(), "application/json");
}

std::string token_of(const httplib::Request &req)
{
    if (req.has_header("X-Kivo-Token")) {
        return req.get_header_value("X-Kivo-Token");
    }
    return req.has_param("token") ? req.get_param_value("token") : "";
}

HttpGuard::HttpGuard(std::vector<HttpRoute> routes, std::function<Clock::time_point()> now)
    : routes_(std::move(routes)), now_(std::move(now)), server_(std::make_unique<BoundedServer>())
{
    install();
}

HttpGuard::~HttpGuard() { stop(); }

std::uint16_t HttpGuard::start(std::uint16_t port)
{
    int bound = port;
    if (port == 0) {
        bound = server_->bind_to_any_port("127.0.0.1");
    } else if (!server_->bind_to_port("127.0.0.1", port)) {
        bound = -1;
    }
    if (bound <= 0) {
        throw std::runtime_error("--web: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 bind_problem(port));
    }
    port_ = static_cast<std::uint16_t>(bound);
    server_->use_system_backlog();
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listen_over_ = true;
    });
    // The library's stop does nothing until its loop has begun, so a run that ends at once (a
    // signal at start-up) would wait for ever to join it: the loop is under way before this returns.
    while (!server_->is_running() && !listen_over_) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    watchdog_ = std::thread([this] { watch_connections(); });
    return port_;
}

void HttpGuard::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (watchdog_.joinable()) {
        watchdog_.join();
    }
}

bool HttpGuard::stopping() const
{
    const std::lock_guard lock(mutex_);
    return stopping_;
}

// The library offers no deadline for a whole request, and its workers do not tell which socket
// they serve; the process's descriptor table does. Every connection carries one request, so one
// that has been open longer than a request takes (event streams apart) is cut short: shutting its
// socket down ends the worker's read at once and frees the worker.
void HttpGuard::watch_connections()
{
    struct Seen {
        int port;
        Clock::time_point since;
    };
    std::map<int, Seen> seen;
    std::unique_lock lock(mutex_);
    while (!stopping_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
        const std::set<int> streams = stream_ports_;
        lock.unlock();
        std::map<int, Seen> now_open;
        if (DIR *dir = opendir("/proc/self/fd")) {
            while (const dirent *entry = readdir(dir)) {
                const int fd = std::atoi(entry->d_name);
                const auto port = entry->d_name[0] == '.' ? std::nullopt : client_port(fd, port_);
                if (port && streams.count(*port) == 0) {
                    const auto it = seen.find(fd);
                    now_open[fd] = it != seen.end() && it->second.port == *port ? it->second : Seen{*port, Clock::now()};
                }
            }
            closedir(dir);
        }
        const auto limit = now_open.size() > kCrowd ? std::chrono::duration_cast<std::chrono::milliseconds>(kCrowdedTime)
                                                    : std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTime);
        for (const auto &[fd, open] : now_open) {
            if (Clock::now() - open.since > limit && client_port(fd, port_) == open.port) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        seen = std::move(now_open);
        lock.lock();
    }
}

void HttpGuard::install()
{
    httplib::Server &s = *server_;
    // The library's own socket options take SO_REUSEPORT, with which a second server on the same
    // port binds as well and the system shares the connections out between the two. SO_REUSEADDR
    // alone takes a port a previous run left in TIME_WAIT and still refuses one that is listening.
    s.set_socket_options([](int fd) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    // Every connection holds a thread while it is open: one request a connection, so that an idle
    // kept-alive connection holds none (on the loopback a new connection costs next to nothing).
    s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    std::size_t most = kMaxBody;
    for (const HttpRoute &route : routes_) {
        most = std::max(most, body_limit(route));
        if (route.max_body != 0) {
            server_->set_body_limit(route.method, route.path, route.max_body);
        }
    }
    s.set_payload_max_length(most);
    s.set_keep_alive_max_count(1);
    s.set_read_timeout(2);
    // Runs once the headers are in, before any body is read.
    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return refuse(req, res) ? httplib::Server::HandlerResponse::Handled
                                : httplib::Server::HandlerResponse::Unhandled;
    });
    for (const HttpRoute &route : routes_) {
        if (std::string(route.method) == "GET") {
            s.Get(route.path, [&route](const httplib::Request &req, httplib::Response &res) {
                route.serve({req, req.body, res});
            });
            continue;
        }
        // The body is read here, so that its limit holds for chunked bodies too. A file's may take
        // megabytes: one is read and served at a time, so that many at once do not grow the server.
        s.Post(route.path, [this, &route](const httplib::Request &req, httplib::Response &res,
                                          const httplib::ContentReader &reader) {
            const bool file = route.max_body != 0;
            if (file && file_busy_.exchange(true)) {
                answer_json(res, 503, "another file is being sent to the board; try again once it is in");
                return;
            }
            struct Done {
                std::atomic<bool> *busy;
                ~Done()
                {
                    if (busy != nullptr) {
                        *busy = false;
                    }
                }
            } done{file ? &file_busy_ : nullptr};
            if (const auto body = read_body(req, res, reader, body_limit(route))) {
                route.serve({req, *body, res});
            }
        });
    }
}

void HttpGuard::handle(const httplib::Request &req, const std::string &body, httplib::Response &res)
{
    if (refuse(req, res)) {
        return;
    }
    for (const HttpRoute &route : routes_) {
        if (req.method == route.method && req.path == route.path && !route.stream) {
            if (body.size() > body_limit(route)) {
                answer_too_long(res, body_limit(route));
                return;
            }
            route.serve({req, body, res});
            if (res.status == -1) {
                res.status = 200;  // as the server answers a handler that set none
            }
            return;
        }
    }
    answer_json(res, 404, "no such page");
}

bool HttpGuard::refuse(const httplib::Request &req, httplib::Response &res) const
{
    const std::string port = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
        answer_json(res, 403, "this server answers only for 127.0.0.1:" + port);
        return true;
    }
    const HttpRoute *route = nullptr;
    bool known_path = false;
    for (const HttpRoute &r : routes_) {
        known_path = known_path || req.path == r.path;
        if (req.path == r.path && (req.method == r.method || (req.method == "HEAD" && r.body == HttpRoute::Body::None))) {
            route = &r;
        }
    }
    if (route == nullptr) {
        // Refused before any body is read, so a PUT without one is answered at once.
        answer_json(res, known_path ? 405 : 404, known_path ? "method not allowed here" : "no such page");
        return true;
    }
    if (route->body == HttpRoute::Body::None) {
        return false;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
        answer_json(res, 403, "a page from another origin may not drive the board");
        return true;
    }
    const bool has_body = content_length(req) > 0 || req.has_header("Transfer-Encoding");
    const std::string type = media_type(req.get_header_value("Content-Type"));
    if (route->body == HttpRoute::Body::File) {
        if (type != "application/octet-stream") {
            answer_json(res, 415, "the body must be sent as application/octet-stream");
            return true;
        }
        return false;
    }
    if (type != "application/json" && (route->body == HttpRoute::Body::Json || has_body || req.has_header("Content-Type"))) {
        answer_json(res, 415, "the body must be sent as application/json");
        return true;
    }
    return false;
}

bool HttpGuard::claimed_locked() const { return !driver_token_.empty() && now_() - driver_seen_ < kClaimTimeout; }

bool HttpGuard::holds_locked(const std::string &token) const
{
    return !token.empty() && token == driver_token_ && claimed_locked();
}

bool HttpGuard::claimed() const
{
    const std::lock_guard lock(mutex_);
    return claimed_locked();
}

bool HttpGuard::holds(const std::string &token) const
{
    const std::lock_guard lock(mutex_);
    return holds_locked(token);
}

void HttpGuard::touch(const std::string &token)
{
    const std::lock_guard lock(mutex_);
    if (holds_locked(token)) {
        driver_seen_ = now_();
    }
}

// Counted per client address: a new token does not start a new allowance. An address's count
// lives as long as its one-second window: the table lets go of windows that have closed, and
// while it holds kRateAddresses open ones, a new address waits for one to close.
bool HttpGuard::within_rate(const HttpCall &call)
{
    const auto now = now_();
    auto it = rates_.find(call.req.remote_addr);
    if (it == rates_.end()) {
        if (rates_.size() >= kRateAddresses) {
            std::erase_if(rates_, [&](const auto &r) { return now - r.second.window >= std::chrono::seconds(1); });
        }
        if (rates_.size() >= kRateAddresses) {
            answer_json(call.res, 429, "requests from too many client addresses in a second");
            return false;
        }
        it = rates_.emplace(call.req.remote_addr, Rate{}).first;
    }
    Rate &rate = it->second;
    if (now - rate.window >= std::chrono::seconds(1)) {
        rate.window = now;
        rate.count = 0;
    }
    if (++rate.count > kRequestsPerSecond) {
        answer_json(call.res, 429, "more than " + std::to_string(kRequestsPerSecond) + " requests in a second");
        return false;
    }
    return true;
}

bool HttpGuard::admit(const HttpCall &call)
{
    const std::string token = token_of(call.req);
    const std::lock_guard lock(mutex_);
    if (claimed_locked() && !holds_locked(token)) {
        answer_json(call.res, 403, "another page drives the board; this one can only watch");
        return false;
    }
    if (!claimed_locked() && !token.empty()) {
        answer_json(call.res, 403, "this page's hold on the board has lapsed; claim it again");
        return false;
    }
    if (claimed_locked()) {
        driver_seen_ = now_();
    }
    return within_rate(call);
}

void HttpGuard::claim(const HttpCall &call)
{
    using nlohmann::json;
    const std::string token = token_of(call.req);
    const std::lock_guard lock(mutex_);
    if (!within_rate(call)) {
        return;
    }
    if (claimed_locked() && !holds_locked(token)) {
        call.res.set_content(json{{"role", "watcher"}}.dump(), "application/json");
        return;
    }
    if (!claimed_locked()) {
        driver_token_ = new_token();
    }
    driver_seen_ = now_();
    call.res.set_content(json{{"role", "driver"}, {"token", driver_token_}}.dump(), "application/json");
}

void HttpGuard::release(const HttpCall &call)
{
    const std::lock_guard lock(mutex_);
    if (!within_rate(call)) {
        return;
    }
    if (!holds_locked(token_of(call.req))) {
        answer_json(call.res, 403, "this page does not hold the board");
        return;
    }
    driver_token_.clear();
    answer_json(call.res, 200, "");
}

bool HttpGuard::open_stream(const HttpCall &call)
{
    const std::lock_guard lock(mutex_);
    if (streams_ >= kMaxStreams) {
        answer_json(call.res, 503, "too many pages are watching already");
        return false;
    }
    ++streams_;
    stream_ports_.insert(call.req.remote_port);
    return true;
}

void HttpGuard::close_stream(int client_port)
{
    const std::lock_guard lock(mutex_);
    --streams_;
    stream_ports_.erase(client_port);
}

}  // namespace kivo::sim
