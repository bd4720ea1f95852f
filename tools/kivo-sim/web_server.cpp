#include "tools/kivo-sim/web_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "tools/image/lcd_text.h"
#include "tools/image/picture_file.h"
#include "tools/kivo-sim/http_connection.h"
#include "tools/kivo-sim/input_names.h"
#include "tools/kivo-sim/loopback.h"

namespace kivo {
extern const std::uint8_t kWebIndex[];
extern const std::size_t kWebIndexSize;
extern const std::uint8_t kWebScript[];
extern const std::size_t kWebScriptSize;
extern const std::uint8_t kWebStyle[];
extern const std::size_t kWebStyleSize;
}  // namespace kivo

namespace kivo::sim {

namespace {

using nlohmann::json;

constexpr auto kFrameGap = std::chrono::milliseconds(40);  // at most 25 frames a second
constexpr std::size_t kThreads = 32;
constexpr std::size_t kRateAddresses = 1024;  // client addresses whose one-second windows are open
constexpr auto kHeartbeat = std::chrono::seconds(5);

std::string base64(const std::string &bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

// Two pixels a byte, the left one in the high nibble, row by row.
std::string packed_levels(const LcdFrame &frame)
{
    std::string bytes(frame.level.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((frame.level[2 * i] << 4) | (frame.level[2 * i + 1] & 0xF));
    }
    return bytes;
}

void answer(httplib::Response &res, int status, const std::string &error)
{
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

std::string new_token()
{
    std::random_device random;
    char text[33];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(random()));
    }
    return text;
}

// The request's body as a JSON object, or an answer saying why not.
std::optional<json> body_object(const std::string &text, httplib::Response &res)
{
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded()) {
        answer(res, 400, "the body is not JSON");
        return std::nullopt;
    }
    if (!body.is_object()) {
        answer(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

std::optional<bool> down_of(const json &body, httplib::Response &res)
{
    const auto it = body.find("down");
    if (it == body.end() || !it->is_boolean()) {
        answer(res, 400, "\"down\" must be true or false");
        return std::nullopt;
    }
    return it->get<bool>();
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

void send_bytes(httplib::Response &res, const std::uint8_t *bytes, std::size_t size, const char *type)
{
    res.set_content(reinterpret_cast<const char *>(bytes), size, type);
    res.set_header("Cache-Control", "no-cache");
}

LcdPicture picture_of(const LcdFrame &frame)
{
    LcdPicture picture;
    picture.lit = frame.lit;
    picture.level = frame.level;
    return picture;
}

// A decimal query parameter up to max, or nothing when it is missing or not one.
std::optional<unsigned> number_param(const httplib::Request &req, const char *name, unsigned max)
{
    if (!req.has_param(name)) {
        return std::nullopt;
    }
    const std::string v = req.get_param_value(name);
    if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto n = static_cast<unsigned>(std::stoul(v));
    return n <= max ? std::optional<unsigned>(n) : std::nullopt;
}

}  // namespace

const WebServer::Route WebServer::kRoutes[] = {
    {"GET", "/", &WebServer::on_index, Body::None},
    {"GET", "/index.html", &WebServer::on_index, Body::None},
    {"GET", "/app.js", &WebServer::on_script, Body::None},
    {"GET", "/style.css", &WebServer::on_style, Body::None},
    {"POST", "/api/claim", &WebServer::on_claim, Body::Optional},
    {"POST", "/api/release", &WebServer::on_release, Body::Optional},
    {"POST", "/api/key", &WebServer::on_key, Body::Json},
    {"POST", "/api/button", &WebServer::on_button, Body::Json},
    {"POST", "/api/serial", &WebServer::on_serial, Body::Json},
    {"POST", "/api/run", &WebServer::on_run, Body::Json},
    {"POST", "/api/reset", &WebServer::on_reset, Body::Optional},
    {"POST", "/api/speed", &WebServer::on_speed, Body::Json},
    {"GET", "/api/state", &WebServer::on_state, Body::None},
    {"GET", "/api/lcd.png", &WebServer::on_lcd_png, Body::None},
    {"GET", "/api/lcd/text", &WebServer::on_lcd_text, Body::None},
    {"GET", "/api/events", &WebServer::on_events, Body::None},
};

WebServer::WebServer(LiveBoard &live, std::function<Clock::time_point()> now)
    : live_(live), now_(std::move(now)), server_(std::make_unique<BoundedServer>())
{
    install();
}

WebServer::~WebServer() { stop(); }

namespace {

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

}  // namespace

std::uint16_t WebServer::start(std::uint16_t port)
{
    int bound = port;
    if (port == 0) {
        bound = server_->bind_to_any_port("127.0.0.1");
    } else if (!server_->bind_to_port("127.0.0.1", port)) {
        bound = -1;
    }
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + bind_problem(port));
    }
    port_ = static_cast<std::uint16_t>(bound);
    server_->use_system_backlog();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    watchdog_ = std::thread([this] { watch_connections(); });
    return port_;
}

void WebServer::stop()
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

namespace {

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

// The library offers no deadline for a whole request, and its workers do not tell which socket
// they serve; the process's descriptor table does. Every connection carries one request, so one
// that has been open longer than a request takes (event streams apart) is cut short: shutting its
// socket down ends the worker's read at once and frees the worker.
void WebServer::watch_connections()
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

void WebServer::install()
{
    httplib::Server &s = *server_;
    // Every connection holds a thread while it is open: one request a connection, so that an idle
    // kept-alive connection holds none (on the loopback a new connection costs next to nothing).
    s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    s.set_payload_max_length(kMaxBody);
    s.set_keep_alive_max_count(1);
    s.set_read_timeout(2);
    // Runs once the headers are in, before any body is read.
    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return refuse(req, res) ? httplib::Server::HandlerResponse::Handled
                                : httplib::Server::HandlerResponse::Unhandled;
    });
    for (const Route &route : kRoutes) {
        if (std::string(route.method) == "GET") {
            s.Get(route.path, [this, &route](const httplib::Request &req, httplib::Response &res) {
                serve(route, {req, req.body, res});
            });
            continue;
        }
        s.Post(route.path, [this, &route](const httplib::Request &req, httplib::Response &res,
                                          const httplib::ContentReader &reader) {
            if (const auto body = read_body(req, res, reader, kMaxBody)) {
                serve(route, {req, *body, res});
            }
        });
    }
}

void WebServer::handle(const httplib::Request &req, const std::string &body, httplib::Response &res)
{
    if (refuse(req, res)) {
        return;
    }
    for (const Route &route : kRoutes) {
        if (req.method == route.method && req.path == route.path && route.handler != &WebServer::on_events) {
            if (body.size() > kMaxBody) {
                answer(res, 413, "the body is longer than " + std::to_string(kMaxBody) + " bytes");
                return;
            }
            serve(route, {req, body, res});
            if (res.status == -1) {
                res.status = 200;  // as the server answers a handler that set none
            }
            return;
        }
    }
    answer(res, 404, "no such page");
}

bool WebServer::refuse(const httplib::Request &req, httplib::Response &res) const
{
    const std::string port = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port && host != "[::1]:" + port) {
        answer(res, 403, "this server answers only for 127.0.0.1:" + port);
        return true;
    }
    const Route *route = nullptr;
    bool known_path = false;
    for (const Route &r : kRoutes) {
        known_path = known_path || req.path == r.path;
        if (req.path == r.path && (req.method == r.method || (req.method == "HEAD" && r.body == Body::None))) {
            route = &r;
        }
    }
    if (route == nullptr) {
        // Refused before any body is read, so a PUT without one is answered at once.
        answer(res, known_path ? 405 : 404, known_path ? "method not allowed here" : "no such page");
        return true;
    }
    if (route->body == Body::None) {
        return false;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
        answer(res, 403, "a page from another origin may not drive the board");
        return true;
    }
    const bool has_body = content_length(req) > 0 || req.has_header("Transfer-Encoding");
    const bool json_type = media_type(req.get_header_value("Content-Type")) == "application/json";
    if (!json_type && (route->body == Body::Json || has_body || req.has_header("Content-Type"))) {
        answer(res, 415, "the body must be sent as application/json");
        return true;
    }
    return false;
}

void WebServer::serve(const Route &route, const Call &call) { (this->*route.handler)(call); }

bool WebServer::claimed() const { return !driver_token_.empty() && now_() - driver_seen_ < kClaimTimeout; }

bool WebServer::holds_claim(const std::string &token) const { return !token.empty() && token == driver_token_ && claimed(); }

void WebServer::touch(const std::string &token)
{
    const std::lock_guard lock(mutex_);
    if (holds_claim(token)) {
        driver_seen_ = now_();
    }
}

// Counted per client address: a new token does not start a new allowance. An address's count
// lives as long as its one-second window: the table lets go of windows that have closed, and
// while it holds kRateAddresses open ones, a new address waits for one to close.
bool WebServer::within_rate(const Call &call)
{
    const auto now = now_();
    auto it = rates_.find(call.req.remote_addr);
    if (it == rates_.end()) {
        if (rates_.size() >= kRateAddresses) {
            std::erase_if(rates_, [&](const auto &r) { return now - r.second.window >= std::chrono::seconds(1); });
        }
        if (rates_.size() >= kRateAddresses) {
            answer(call.res, 429, "requests from too many client addresses in a second");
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
        answer(call.res, 429, "more than " + std::to_string(kRequestsPerSecond) + " requests in a second");
        return false;
    }
    return true;
}

bool WebServer::may_drive(const Call &call, bool input, bool after_stop)
{
    const LiveState state = live_.state();
    if (!state.stopped.empty() && !after_stop) {
        answer(call.res, 409, "the emulator has stopped: " + state.stopped);
        return false;
    }
    if (state.halted) {
        // The debugger owns the board until it continues; nothing is queued behind its back.
        answer(call.res, 409, "the board is halted by the debugger");
        return false;
    }
    const std::string token = token_of(call.req);
    {
        const std::lock_guard lock(mutex_);
        if (claimed() && !holds_claim(token)) {
            answer(call.res, 403, "another page drives the board; this one can only watch");
            return false;
        }
        if (!claimed() && !token.empty()) {
            answer(call.res, 403, "this page's hold on the board has lapsed; claim it again");
            return false;
        }
        if (claimed()) {
            driver_seen_ = now_();
        }
        if (!within_rate(call)) {
            return false;
        }
    }
    if (input && live_.pending() >= kMaxPending) {
        answer(call.res, 503, "the board is still busy with earlier input; try again later");
        return false;
    }
    return true;
}

std::string WebServer::state_json(const std::string &token)
{
    const LiveState s = live_.state();
    bool driver = false;
    bool held = false;
    {
        const std::lock_guard lock(mutex_);
        driver = holds_claim(token);
        held = claimed();
    }
    const Time ms = s.virtual_time / kMillisecond;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    json j{
        {"virtual_ms", ms},
        {"virtual_time", clock},
        {"ratio", s.ratio},
        {"leds", {{"left", s.left_led}, {"right", s.right_led}}},
        {"segments", s.segments},
        {"speed_index", s.speed_index ? json(*s.speed_index) : json(nullptr)},
        {"state", !s.stopped.empty() ? "stopped" : s.running ? "run" : "pause"},
        {"halted", s.halted},
        {"speed", pace_name(s.pace)},
        {"error", s.stopped.empty() ? json(nullptr) : json(s.stopped)},
        {"fatal", s.fatal.empty() ? json(nullptr) : json(s.fatal)},
        {"serial_waiting", s.serial_waiting},
        {"driver", driver},
        {"claimed", held},
    };
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void WebServer::on_index(const Call &call) { send_bytes(call.res, kWebIndex, kWebIndexSize, "text/html; charset=utf-8"); }

void WebServer::on_script(const Call &call)
{
    send_bytes(call.res, kWebScript, kWebScriptSize, "text/javascript; charset=utf-8");
}

void WebServer::on_style(const Call &call) { send_bytes(call.res, kWebStyle, kWebStyleSize, "text/css; charset=utf-8"); }

void WebServer::on_claim(const Call &call)
{
    if (!call.body.empty() && !body_object(call.body, call.res)) {
        return;
    }
    const std::string token = token_of(call.req);
    const std::lock_guard lock(mutex_);
    if (!within_rate(call)) {
        return;
    }
    if (claimed() && !holds_claim(token)) {
        call.res.set_content(json{{"role", "watcher"}}.dump(), "application/json");
        return;
    }
    if (!claimed()) {
        driver_token_ = new_token();
    }
    driver_seen_ = now_();
    call.res.set_content(json{{"role", "driver"}, {"token", driver_token_}}.dump(), "application/json");
}

void WebServer::on_release(const Call &call)
{
    if (!call.body.empty() && !body_object(call.body, call.res)) {
        return;
    }
    const std::lock_guard lock(mutex_);
    if (!within_rate(call)) {
        return;
    }
    if (!holds_claim(token_of(call.req))) {
        answer(call.res, 403, "this page does not hold the board");
        return;
    }
    driver_token_.clear();
    answer(call.res, 200, "");
}

void WebServer::on_key(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto key = body->find("key");
    const auto code = key != body->end() && key->is_string() ? key_named(key->get<std::string>()) : std::nullopt;
    if (!code) {
        answer(call.res, 400, "\"key\" must be one of 0 to 9 and A to F");
        return;
    }
    const auto down = down_of(*body, call.res);
    if (!down || !may_drive(call, true)) {
        return;
    }
    live_.post([c = *code, d = *down](Board &board) {
        if (d) {
            board.keypad.press(c);
        } else {
            board.keypad.release(c);
        }
    }, true);
    answer(call.res, 200, "");
}

void WebServer::on_button(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto button = body->find("button");
    const auto which = button != body->end() && button->is_string() ? button_named(button->get<std::string>())
                                                                     : std::nullopt;
    if (!which) {
        answer(call.res, 400, "\"button\" must be \"left\" or \"right\"");
        return;
    }
    const auto down = down_of(*body, call.res);
    if (!down || !may_drive(call, true)) {
        return;
    }
    live_.post([w = *which, d = *down](Board &board) {
        if (d) {
            board.buttons.press(w);
        } else {
            board.buttons.release(w);
        }
    }, true);
    answer(call.res, 200, "");
}

void WebServer::on_serial(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto text = body->find("text");
    if (text == body->end() || !text->is_string()) {
        answer(call.res, 400, "\"text\" must be a string");
        return;
    }
    if (!may_drive(call, true)) {
        return;
    }
    if (!live_.post_serial(text->get<std::string>() + "\n", kMaxSerialWaiting)) {
        answer(call.res, 503, "the firmware is not reading the serial line; earlier text is still waiting");
        return;
    }
    answer(call.res, 200, "");
}

void WebServer::on_run(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    std::optional<bool> running;
    std::optional<Pace> pace;
    if (const auto it = body->find("state"); it != body->end()) {
        const std::string v = it->is_string() ? it->get<std::string>() : "";
        if (v != "run" && v != "pause") {
            answer(call.res, 400, "\"state\" must be \"run\" or \"pause\"");
            return;
        }
        running = v == "run";
    }
    if (const auto it = body->find("speed"); it != body->end()) {
        pace = it->is_string() ? parse_pace(it->get<std::string>()) : std::nullopt;
        if (!pace) {
            answer(call.res, 400, "\"speed\" must be \"realtime\", \"10x\" or \"max\"");
            return;
        }
    }
    if (!running && !pace) {
        answer(call.res, 400, "give \"state\", \"speed\" or both");
        return;
    }
    if (!may_drive(call, false)) {
        return;
    }
    live_.set_running(running, pace);
    answer(call.res, 200, "");
}

void WebServer::on_reset(const Call &call)
{
    if (!may_drive(call, false, true)) {
        return;
    }
    live_.reset();
    answer(call.res, 200, "");
}

void WebServer::on_speed(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto index = body->find("index");
    if (index == body->end() || !index->is_number_unsigned() || index->get<std::uint64_t>() > SpeedPresser::kMaxIndex) {
        answer(call.res, 400, "\"index\" must be a whole number from 0 to " + std::to_string(SpeedPresser::kMaxIndex));
        return;
    }
    if (!live_.state().speed_index) {
        answer(call.res, 409, "this image has no speed index to set");
        return;
    }
    if (!may_drive(call, true)) {
        return;
    }
    live_.set_speed(static_cast<unsigned>(index->get<std::uint64_t>()));
    answer(call.res, 200, "");
}

void WebServer::on_state(const Call &call)
{
    touch(token_of(call.req));
    call.res.set_content(state_json(token_of(call.req)), "application/json");
}

void WebServer::on_lcd_png(const Call &call)
{
    const std::vector<std::uint8_t> png = image::png_bytes(picture_of(live_.frame()));
    call.res.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
    call.res.set_header("Cache-Control", "no-store");
}

// GET /api/lcd/text?x=X&y=Y&size=1|2|4&n=CELLS: what n cells from (X, Y) show, read back with the
// image's font ('?' for a cell no glyph matches).
void WebServer::on_lcd_text(const Call &call)
{
    const auto x = number_param(call.req, "x", 319);
    const auto y = number_param(call.req, "y", 239);
    const auto size = number_param(call.req, "size", 4);
    const auto n = number_param(call.req, "n", 40);
    if (!x || !y || !size || !n || (*size != 1 && *size != 2 && *size != 4)) {
        answer(call.res, 400, "x (0-319), y (0-239), size (1, 2 or 4) and n (0-40) are needed");
        return;
    }
    if (!live_.font()) {
        answer(call.res, 409, "the image has no font table to read the screen with");
        return;
    }
    const LcdPicture picture = picture_of(live_.frame());
    std::string text;
    for (unsigned k = 0; k < *n; ++k) {
        const unsigned cx = *x + k * 8 * *size;
        const auto code = image::read_cell(picture, *live_.font(), cx, *y, *size);
        text.push_back(code && *code >= 0x20 && *code < 0x7F ? static_cast<char>(*code) : '?');
    }
    call.res.set_content(json{{"text", text}}.dump(), "application/json");
    call.res.set_header("Cache-Control", "no-store");
}

// What an event stream sends next: waits a little for news, then the frame (at most kFrameGap
// after the last), the UART output and the state that are new to this stream.
std::string WebServer::next_events(EventCursor &cursor, const std::string &token)
{
    auto wait = std::chrono::milliseconds(500);
    if (live_.frame_seq() != cursor.frame) {
        const auto due = cursor.frame_sent + kFrameGap - Clock::now();
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(due));
    }
    if (wait.count() > 0) {
        live_.wait_for_news(cursor.news, wait);
    }
    cursor.news = live_.news();
    touch(token);
    std::string out;
    const auto now = Clock::now();
    if (live_.frame_seq() != cursor.frame && now >= cursor.frame_sent + kFrameGap) {
        const LcdFrame frame = live_.frame();
        cursor.frame = frame.seq;
        cursor.frame_sent = now;
        out += "event: frame\ndata: " +
               json{{"seq", frame.seq}, {"lit", frame.lit}, {"data", base64(packed_levels(frame))}}.dump() + "\n\n";
    }
    if (const std::string uart = live_.uart_since(cursor.uart); !uart.empty()) {
        out += "event: uart\ndata: " + json{{"b64", base64(uart)}}.dump() + "\n\n";
    }
    if (live_.state_seq() != cursor.state) {
        cursor.state = live_.state_seq();
        out += "event: state\ndata: " + state_json(token) + "\n\n";
    }
    if (out.empty() && now - cursor.sent >= kHeartbeat) {
        out = ":\n\n";
    }
    if (!out.empty()) {
        cursor.sent = now;
    }
    return out;
}

void WebServer::on_events(const Call &call)
{
    {
        const std::lock_guard lock(mutex_);
        if (streams_ >= kMaxStreams) {
            answer(call.res, 503, "too many pages are watching already");
            return;
        }
        ++streams_;
        stream_ports_.insert(call.req.remote_port);
    }
    auto cursor = std::make_shared<EventCursor>();
    const std::string token = token_of(call.req);
    call.res.set_header("Cache-Control", "no-store");
    call.res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor, token](std::size_t, httplib::DataSink &sink) {
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    return false;
                }
            }
            const std::string out = next_events(*cursor, token);
            return out.empty() || sink.write(out.data(), out.size());
        },
        [this, port = call.req.remote_port](bool) {
            const std::lock_guard lock(mutex_);
            --streams_;
            stream_ports_.erase(port);
        });
}

}  // namespace kivo::sim
