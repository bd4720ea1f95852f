#include "web_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "image/lcd_text.h"
#include "image/picture_file.h"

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
std::optional<json> body_object(const httplib::Request &req, httplib::Response &res)
{
    json body = json::parse(req.body, nullptr, false);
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

void serve_file(httplib::Server &server, const char *path, const std::uint8_t *bytes, std::size_t size,
                const char *type)
{
    server.Get(path, [bytes, size, type](const httplib::Request &, httplib::Response &res) {
        res.set_content(reinterpret_cast<const char *>(bytes), size, type);
        res.set_header("Cache-Control", "no-cache");
    });
}

}  // namespace

WebServer::WebServer(LiveBoard &live) : live_(live), server_(std::make_unique<httplib::Server>()) { routes(); }

WebServer::~WebServer() { stop(); }

std::uint16_t WebServer::start(std::uint16_t port)
{
    int bound = port;
    if (port == 0) {
        bound = server_->bind_to_any_port("127.0.0.1");
    } else if (!server_->bind_to_port("127.0.0.1", port)) {
        bound = -1;
    }
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return static_cast<std::uint16_t>(bound);
}

void WebServer::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool WebServer::holds_claim(const std::string &token)
{
    return !token.empty() && token == driver_token_ && Clock::now() - driver_seen_ < kClaimTimeout;
}

void WebServer::touch(const std::string &token)
{
    const std::lock_guard lock(mutex_);
    if (holds_claim(token)) {
        driver_seen_ = Clock::now();
    }
}

bool WebServer::may_drive(const httplib::Request &req, httplib::Response &res)
{
    if (const std::string stopped = live_.state().stopped; !stopped.empty()) {
        answer(res, 409, "the emulator has stopped: " + stopped);
        return false;
    }
    const std::string token = token_of(req);
    {
        const std::lock_guard lock(mutex_);
        const bool claimed = !driver_token_.empty() && Clock::now() - driver_seen_ < kClaimTimeout;
        if (claimed && !holds_claim(token)) {
            answer(res, 403, "another page drives the board; this one can only watch");
            return false;
        }
        if (!claimed && !token.empty()) {
            answer(res, 403, "this page's hold on the board has lapsed; claim it again");
            return false;
        }
        if (claimed) {
            driver_seen_ = Clock::now();
        }
        const auto now = Clock::now();
        if (rates_.size() > 64) {
            rates_.clear();
        }
        Rate &rate = rates_[token.empty() ? req.remote_addr : token];
        if (now - rate.window >= std::chrono::seconds(1)) {
            rate.window = now;
            rate.count = 0;
        }
        if (++rate.count > kEventsPerSecond) {
            answer(res, 429, "more than " + std::to_string(kEventsPerSecond) + " input requests in a second");
            return false;
        }
    }
    return true;
}

std::string WebServer::state_json(const std::string &token)
{
    const LiveState s = live_.state();
    bool driver = false;
    bool claimed = false;
    {
        const std::lock_guard lock(mutex_);
        driver = holds_claim(token);
        claimed = !driver_token_.empty() && Clock::now() - driver_seen_ < kClaimTimeout;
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
        {"speed", pace_name(s.pace)},
        {"error", s.stopped.empty() ? json(nullptr) : json(s.stopped)},
        {"fatal", s.fatal.empty() ? json(nullptr) : json(s.fatal)},
        {"driver", driver},
        {"claimed", claimed},
    };
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void WebServer::routes()
{
    httplib::Server &s = *server_;
    // Every event stream and every kept-alive connection holds a thread.
    s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    s.set_payload_max_length(kMaxBody);
    s.set_keep_alive_timeout(2);
    serve_file(s, "/", kWebIndex, kWebIndexSize, "text/html; charset=utf-8");
    serve_file(s, "/index.html", kWebIndex, kWebIndexSize, "text/html; charset=utf-8");
    serve_file(s, "/app.js", kWebScript, kWebScriptSize, "text/javascript; charset=utf-8");
    serve_file(s, "/style.css", kWebStyle, kWebStyleSize, "text/css; charset=utf-8");

    s.Post("/api/claim", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string token = token_of(req);
        const std::lock_guard lock(mutex_);
        const bool claimed = !driver_token_.empty() && Clock::now() - driver_seen_ < kClaimTimeout;
        if (claimed && !holds_claim(token)) {
            res.set_content(json{{"role", "watcher"}}.dump(), "application/json");
            return;
        }
        if (!claimed) {
            driver_token_ = new_token();
        }
        driver_seen_ = Clock::now();
        res.set_content(json{{"role", "driver"}, {"token", driver_token_}}.dump(), "application/json");
    });
    s.Post("/api/release", [this](const httplib::Request &req, httplib::Response &res) {
        const std::lock_guard lock(mutex_);
        if (holds_claim(token_of(req))) {
            driver_token_.clear();
        }
        answer(res, 200, "");
    });

    s.Post("/api/key", [this](const httplib::Request &req, httplib::Response &res) {
        const auto body = body_object(req, res);
        if (!body) {
            return;
        }
        const auto key = body->find("key");
        unsigned code = 16;
        if (key != body->end() && key->is_string() && key->get<std::string>().size() == 1) {
            const char c = key->get<std::string>()[0];
            if (c >= '0' && c <= '9') {
                code = static_cast<unsigned>(c - '0');
            } else if (c >= 'A' && c <= 'F') {
                code = static_cast<unsigned>(c - 'A' + 10);
            } else if (c >= 'a' && c <= 'f') {
                code = static_cast<unsigned>(c - 'a' + 10);
            }
        }
        if (code >= Keypad::kKeys) {
            answer(res, 400, "\"key\" must be one of 0 to 9 and A to F");
            return;
        }
        const auto down = down_of(*body, res);
        if (!down || !may_drive(req, res)) {
            return;
        }
        live_.post([code, d = *down](Board &board) {
            if (d) {
                board.keypad.press(code);
            } else {
                board.keypad.release(code);
            }
        }, true);
        answer(res, 200, "");
    });

    s.Post("/api/button", [this](const httplib::Request &req, httplib::Response &res) {
        const auto body = body_object(req, res);
        if (!body) {
            return;
        }
        const auto button = body->find("button");
        const std::string name = button != body->end() && button->is_string() ? button->get<std::string>() : "";
        if (name != "left" && name != "right") {
            answer(res, 400, "\"button\" must be \"left\" or \"right\"");
            return;
        }
        const auto down = down_of(*body, res);
        if (!down || !may_drive(req, res)) {
            return;
        }
        const PushButtons::Button which = name == "left" ? PushButtons::Left : PushButtons::Right;
        live_.post([which, d = *down](Board &board) {
            if (d) {
                board.buttons.press(which);
            } else {
                board.buttons.release(which);
            }
        }, true);
        answer(res, 200, "");
    });

    s.Post("/api/serial", [this](const httplib::Request &req, httplib::Response &res) {
        const auto body = body_object(req, res);
        if (!body) {
            return;
        }
        const auto text = body->find("text");
        if (text == body->end() || !text->is_string()) {
            answer(res, 400, "\"text\" must be a string");
            return;
        }
        if (!may_drive(req, res)) {
            return;
        }
        live_.post([line = text->get<std::string>() + "\n"](Board &board) { board.uart0.send_from_host(line); });
        answer(res, 200, "");
    });

    s.Post("/api/run", [this](const httplib::Request &req, httplib::Response &res) {
        const auto body = body_object(req, res);
        if (!body) {
            return;
        }
        std::optional<bool> running;
        std::optional<Pace> pace;
        if (const auto it = body->find("state"); it != body->end()) {
            const std::string v = it->is_string() ? it->get<std::string>() : "";
            if (v != "run" && v != "pause") {
                answer(res, 400, "\"state\" must be \"run\" or \"pause\"");
                return;
            }
            running = v == "run";
        }
        if (const auto it = body->find("speed"); it != body->end()) {
            pace = it->is_string() ? parse_pace(it->get<std::string>()) : std::nullopt;
            if (!pace) {
                answer(res, 400, "\"speed\" must be \"realtime\", \"10x\" or \"max\"");
                return;
            }
        }
        if (!running && !pace) {
            answer(res, 400, "give \"state\", \"speed\" or both");
            return;
        }
        if (!may_drive(req, res)) {
            return;
        }
        live_.set_running(running, pace);
        answer(res, 200, "");
    });

    s.Get("/api/state", [this](const httplib::Request &req, httplib::Response &res) {
        touch(token_of(req));
        res.set_content(state_json(token_of(req)), "application/json");
    });

    s.Get("/api/lcd.png", [this](const httplib::Request &, httplib::Response &res) {
        const LcdFrame frame = live_.frame();
        LcdPicture picture;
        picture.lit = frame.lit;
        picture.level = frame.level;
        const std::vector<std::uint8_t> png = image::png_bytes(picture);
        res.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
        res.set_header("Cache-Control", "no-store");
    });

    // GET /api/lcd/text?x=X&y=Y&size=1|2|4&n=CELLS: what n cells from (X, Y) show, read back
    // with the image's font ('?' for a cell no glyph matches).
    s.Get("/api/lcd/text", [this](const httplib::Request &req, httplib::Response &res) {
        auto number = [&](const char *name, unsigned max) -> std::optional<unsigned> {
            if (!req.has_param(name)) {
                return std::nullopt;
            }
            const std::string v = req.get_param_value(name);
            if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) {
                return std::nullopt;
            }
            const unsigned n = static_cast<unsigned>(std::stoul(v));
            return n <= max ? std::optional<unsigned>(n) : std::nullopt;
        };
        const auto x = number("x", 319), y = number("y", 239), size = number("size", 4), n = number("n", 40);
        if (!x || !y || !size || !n || (*size != 1 && *size != 2 && *size != 4)) {
            answer(res, 400, "x (0-319), y (0-239), size (1, 2 or 4) and n (0-40) are needed");
            return;
        }
        if (!live_.font()) {
            answer(res, 409, "the image has no font table to read the screen with");
            return;
        }
        const LcdFrame frame = live_.frame();
        LcdPicture picture;
        picture.lit = frame.lit;
        picture.level = frame.level;
        std::string text;
        for (unsigned k = 0; k < *n; ++k) {
            const unsigned cx = *x + k * 8 * *size;
            const auto code = image::read_cell(picture, *live_.font(), cx, *y, *size);
            text.push_back(code && *code >= 0x20 && *code < 0x7F ? static_cast<char>(*code) : '?');
        }
        res.set_content(nlohmann::json{{"text", text}}.dump(), "application/json");
        res.set_header("Cache-Control", "no-store");
    });

    s.Get("/api/events", [this](const httplib::Request &req, httplib::Response &res) { stream_events(req, res); });
}

void WebServer::stream_events(const httplib::Request &req, httplib::Response &res)
{
    {
        const std::lock_guard lock(mutex_);
        if (streams_ >= kMaxStreams) {
            answer(res, 503, "too many pages are watching already");
            return;
        }
        ++streams_;
    }
    struct Cursor {
        std::uint64_t news = ~0ULL;
        std::uint64_t frame = 0;
        std::uint64_t state = 0;
        std::uint64_t uart = 0;
        Clock::time_point frame_sent{};
        Clock::time_point sent{};
    };
    auto cursor = std::make_shared<Cursor>();
    const std::string token = token_of(req);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor, token](std::size_t, httplib::DataSink &sink) {
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    return false;
                }
            }
            const auto frame_due = cursor->frame_sent + kFrameGap;
            auto wait = std::chrono::milliseconds(500);
            if (live_.frame_seq() != cursor->frame) {
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(frame_due - Clock::now()));
            }
            if (wait.count() > 0) {
                live_.wait_for_news(cursor->news, wait);
            }
            cursor->news = live_.news();
            touch(token);
            std::string out;
            const auto now = Clock::now();
            if (live_.frame_seq() != cursor->frame && now >= cursor->frame_sent + kFrameGap) {
                const LcdFrame frame = live_.frame();
                cursor->frame = frame.seq;
                cursor->frame_sent = now;
                out += "event: frame\ndata: " +
                       json{{"seq", frame.seq}, {"lit", frame.lit}, {"data", base64(packed_levels(frame))}}.dump() +
                       "\n\n";
            }
            std::string uart = live_.uart_since(cursor->uart);
            if (!uart.empty()) {
                out += "event: uart\ndata: " + json{{"b64", base64(uart)}}.dump() + "\n\n";
            }
            if (live_.state_seq() != cursor->state) {
                cursor->state = live_.state_seq();
                out += "event: state\ndata: " + state_json(token) + "\n\n";
            }
            if (out.empty() && now - cursor->sent >= kHeartbeat) {
                out = ":\n\n";
            }
            if (!out.empty()) {
                cursor->sent = now;
                return sink.write(out.data(), out.size());
            }
            return true;
        },
        [this](bool) {
            const std::lock_guard lock(mutex_);
            --streams_;
        });
}

}  // namespace kivo::sim
