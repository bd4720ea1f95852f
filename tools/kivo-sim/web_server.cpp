/*
 * Serves the emulator's page and its JSON API on top of a LiveBoard. routes() ties paths to
 * handlers, and guard_ is built from that table and decides who may drive. A handler that changes
 * the board checks the body it needs, asks may_drive(), then hands a command over with
 * live_.post(), or has the run loop do the work through live_.call() and waits for the outcome. An
 * event stream calls next_events() over and over with a cursor of its own, so a page gets what is
 * new to it.
 */
#include "tools/kivo-sim/web_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/image/lcd_text.h"
#include "tools/image/picture_file.h"
#include "tools/kivo-sim/input_names.h"
#include "tools/kivo-sim/speed_presser.h"

namespace kivo {
// Arrays of unknown length here, so sizeof cannot give their sizes and each comes with its own
// constant.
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
constexpr auto kHeartbeat = std::chrono::seconds(5);

// Three bytes become four digits; a tail of one or two is padded with '='. The bytes 0x4D 0x61
// make v 0x4D6100, whose six-bit groups 19, 22 and 4 give "TWE=". The casts to unsigned char
// matter: a negative char would spread its sign bits over the bytes above it.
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
        // Levels 3 and 10 pack to 0x3A; the mask keeps the right pixel out of the left one's
        // nibble.
        bytes[i] = static_cast<char>((frame.level[2 * i] << 4) | (frame.level[2 * i + 1] & 0xF));
    }
    return bytes;
}

// The request's body as a JSON object, or an answer saying why not.
std::optional<json> body_object(const std::string &text, httplib::Response &res)
{
    // With exceptions turned off, bad text gives a discarded value instead of a throw.
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded()) {
        answer_json(res, 400, "the body is not JSON");
        return std::nullopt;
    }
    if (!body.is_object()) {
        answer_json(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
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
    // At most three digits keeps stoul from overflowing and throwing; a sign, a space or a fourth
    // digit, even a leading zero, counts as no number.
    if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto n = static_cast<unsigned>(std::stoul(v));
    return n <= max ? std::optional<unsigned>(n) : std::nullopt;
}

// Virtual time as the page shows it: H:MM:SS.mmm.
std::string clock_text(Time t)
{
    // 3723004 ms reads 1:02:03.004; the hours are not wrapped at 24.
    const Time ms = t / kMillisecond;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return clock;
}

// The keypad's and the push buttons' edges, by the names scripts and the API give them.
std::optional<Action> key_edge(const std::string &name, bool down)
{
    const auto code = key_named(name);
    if (!code) {
        return std::nullopt;
    }
    return KeyEdge{*code, down};
}

std::optional<Action> button_edge(const std::string &name, bool down)
{
    const auto which = button_named(name);
    if (!which) {
        return std::nullopt;
    }
    return ButtonEdge{*which, down};
}

// What on_input() needs to serve keys and push buttons alike: the field that holds the name, the
// answer to an unknown name, and the lookup that makes the edge.
constexpr WebServer::InputKind kKey{"key", "\"key\" must be one of 0 to 9 and A to F", key_edge};
constexpr WebServer::InputKind kButton{"button", "\"button\" must be \"left\" or \"right\"", button_edge};

}  // namespace

std::vector<HttpRoute> WebServer::routes()
{
    using Body = HttpRoute::Body;
    // The handler copies the pointer, size and type, since it runs after routes() has returned.
    const auto page = [](const std::uint8_t *bytes, std::size_t size, const char *type) {
        return [=](const Call &call) { send_bytes(call.res, bytes, size, type); };
    };
    const auto to = [this](void (WebServer::*handler)(const Call &)) {
        return [this, handler](const Call &call) { (this->*handler)(call); };
    };
    return {
        {"GET", "/", Body::None, page(kWebIndex, kWebIndexSize, "text/html; charset=utf-8")},
        {"GET", "/index.html", Body::None, page(kWebIndex, kWebIndexSize, "text/html; charset=utf-8")},
        {"GET", "/app.js", Body::None, page(kWebScript, kWebScriptSize, "text/javascript; charset=utf-8")},
        {"GET", "/style.css", Body::None, page(kWebStyle, kWebStyleSize, "text/css; charset=utf-8")},
        {"POST", "/api/claim", Body::Optional, to(&WebServer::on_claim)},
        {"POST", "/api/release", Body::Optional, to(&WebServer::on_release)},
        {"POST", "/api/key", Body::Json, [this](const Call &call) { on_input(call, kKey); }},
        {"POST", "/api/button", Body::Json, [this](const Call &call) { on_input(call, kButton); }},
        {"POST", "/api/serial", Body::Json, to(&WebServer::on_serial)},
        {"POST", "/api/run", Body::Json, to(&WebServer::on_run)},
        {"POST", "/api/reset", Body::Optional, to(&WebServer::on_reset)},
        {"POST", "/api/speed", Body::Json, to(&WebServer::on_speed)},
        {"POST", "/api/record", Body::Json, to(&WebServer::on_record)},
        {"GET", "/api/recording.scenario", Body::None, to(&WebServer::on_recording)},
        {"POST", "/api/back", Body::Json, to(&WebServer::on_back)},
        {"GET", "/api/snapshot", Body::None, to(&WebServer::on_snapshot_get)},
        {"POST", "/api/snapshot", Body::File, to(&WebServer::on_snapshot_post), false, kMaxSnapshotFile},
        {"GET", "/api/state", Body::None, to(&WebServer::on_state)},
        {"GET", "/api/lcd.png", Body::None, to(&WebServer::on_lcd_png)},
        {"GET", "/api/lcd/text", Body::None, to(&WebServer::on_lcd_text)},
        {"GET", "/api/events", Body::None, to(&WebServer::on_events), true},
    };
}

// routes() runs while guard_ is still being built: it may capture `this`, but must not use guard_.
WebServer::WebServer(LiveBoard &live, std::function<Clock::time_point()> now) : live_(live), guard_(routes(), std::move(now))
{
}

// Whether a change to the board may go ahead; the handlers simply return on false, so a refusal
// has to be answered in here. `input` marks keys, buttons, serial text and speed goals, which are
// held back once kMaxPending is reached; run control, resets, recording and jumps pass false and
// are taken even then. `after_stop` lets through what still makes sense on a stopped board: reset,
// recording, going back and restoring.
bool WebServer::may_drive(const Call &call, bool input, bool after_stop)
{
    const LiveState state = live_.state();
    if (!state.stopped.empty() && !after_stop) {
        answer_json(call.res, 409, "the emulator has stopped: " + state.stopped);
        return false;
    }
    if (state.halted) {
        // The debugger owns the board until it continues; nothing is queued behind its back.
        answer_json(call.res, 409, "the board is halted by the debugger");
        return false;
    }
    if (!guard_.admit(call)) {
        return false;
    }
    if (input && live_.pending() >= kMaxPending) {
        answer_json(call.res, 503, "the board is still busy with earlier input; try again later");
        return false;
    }
    return true;
}

// "driver" depends on the caller's token, so the text is made for one page and cannot be shared
// between streams.
std::string WebServer::state_json(const std::string &token)
{
    const LiveState s = live_.state();
    bool driver = false;
    bool held = false;
    driver = guard_.holds(token);
    held = guard_.claimed();
    const Time ms = s.virtual_time / kMillisecond;
    json recording = nullptr;
    if (s.recording) {
        recording = {{"inputs", s.recording->inputs},
                     {"virtual_ms", s.recording->time / kMillisecond},
                     {"virtual_time", clock_text(s.recording->time)}};
    }
    // A stopped run reads "stopped" whatever s.running says. Values that do not apply go out as
    // null rather than being left out.
    json j{
        {"virtual_ms", ms},
        {"virtual_time", clock_text(s.virtual_time)},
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
        {"recording", recording},
        {"recorded", s.recorded},
        {"recording_problem", s.recording_problem.empty() ? json(nullptr) : json(s.recording_problem)},
    };
    // Bytes that are not UTF-8 are replaced, where a plain dump() would throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void WebServer::on_claim(const Call &call)
{
    // A body is optional, but one that is sent must be a JSON object; body_object() has answered
    // if it is not.
    if (call.body.empty() || body_object(call.body, call.res)) {
        guard_.claim(call);
    }
}

void WebServer::on_release(const Call &call)
{
    if (call.body.empty() || body_object(call.body, call.res)) {
        guard_.release(call);
    }
}

// A key or a push button going down or up: {"key"|"button": NAME, "down": true|false}.
void WebServer::on_input(const Call &call, const InputKind &kind)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto name = body->find(kind.field);
    const auto down = body->find("down");
    const bool has_down = down != body->end() && down->is_boolean();
    // The name is looked up even when "down" is missing, with false in its place, so that a wrong
    // name is reported first; the edge made that way is never posted.
    const auto edge = name != body->end() && name->is_string()
                          ? kind.edge(name->get<std::string>(), has_down && down->get<bool>())
                          : std::nullopt;
    if (!edge) {
        answer_json(call.res, 400, kind.names);
        return;
    }
    if (!has_down) {
        answer_json(call.res, 400, "\"down\" must be true or false");
        return;
    }
    // Asked after the checks on the body, so a malformed request gets its 400 whoever drives.
    if (!may_drive(call, true)) {
        return;
    }
    live_.post({*edge, Source::Page});
    answer_json(call.res, 200, "");
}

void WebServer::on_serial(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto text = body->find("text");
    if (text == body->end() || !text->is_string()) {
        answer_json(call.res, 400, "\"text\" must be a string");
        return;
    }
    if (!may_drive(call, true)) {
        return;
    }
    // The line feed ends the line for the firmware, so an empty text sends just Enter. On false
    // the text was not taken, and the page has to send it again.
    if (!live_.post_serial(text->get<std::string>() + "\n", Source::Page, kMaxSerialWaiting)) {
        answer_json(call.res, 503, "the firmware is not reading the serial line; earlier text is still waiting");
        return;
    }
    answer_json(call.res, 200, "");
}

void WebServer::on_run(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    // Both stay empty until given, so a request may change one and leave the other. Both are
    // checked before the post: a good "state" beside a bad "speed" changes nothing.
    std::optional<bool> running;
    std::optional<Pace> pace;
    if (const auto it = body->find("state"); it != body->end()) {
        const std::string v = it->is_string() ? it->get<std::string>() : "";
        if (v != "run" && v != "pause") {
            answer_json(call.res, 400, "\"state\" must be \"run\" or \"pause\"");
            return;
        }
        running = v == "run";
    }
    if (const auto it = body->find("speed"); it != body->end()) {
        pace = it->is_string() ? parse_pace(it->get<std::string>()) : std::nullopt;
        if (!pace) {
            answer_json(call.res, 400, "\"speed\" must be \"realtime\", \"10x\" or \"max\"");
            return;
        }
    }
    if (!running && !pace) {
        answer_json(call.res, 400, "give \"state\", \"speed\" or both");
        return;
    }
    if (!may_drive(call, false)) {
        return;
    }
    live_.post({RunControl{running, pace}, Source::Page});
    answer_json(call.res, 200, "");
}

void WebServer::on_reset(const Call &call)
{
    // The body is not looked at. A reset is taken after a stop as well, since it brings the run
    // back.
    if (!may_drive(call, false, true)) {
        return;
    }
    live_.post({PowerOn{}, Source::Page});
    answer_json(call.res, 200, "");
}

void WebServer::on_speed(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto index = body->find("index");
    // Compared at 64 bits before it is narrowed: 4294967301 would pass as 5 in 32 bits. Negative
    // numbers and fractions, 5.0 included, fail the type test.
    if (index == body->end() || !index->is_number_unsigned() || index->get<std::uint64_t>() > SpeedPresser::kMaxIndex) {
        answer_json(call.res, 400, "\"index\" must be a whole number from 0 to " + std::to_string(SpeedPresser::kMaxIndex));
        return;
    }
    if (!live_.state().speed_index) {
        answer_json(call.res, 409, "this image has no speed index to set");
        return;
    }
    if (!may_drive(call, true)) {
        return;
    }
    // The answer does not wait for the presses: the goal is worked off on the board's clock, and
    // progress shows as "speed_index" in the state.
    live_.post({SpeedGoal{static_cast<unsigned>(index->get<std::uint64_t>())}, Source::Page});
    answer_json(call.res, 200, "");
}

// {"state": "start"|"stop"}: a recording from power-on, or its end, kept for GET
// /api/recording.scenario.
void WebServer::on_record(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto it = body->find("state");
    const std::string v = it != body->end() && it->is_string() ? it->get<std::string>() : "";
    if (v != "start" && v != "stop") {
        answer_json(call.res, 400, "\"state\" must be \"start\" or \"stop\"");
        return;
    }
    const bool start = v == "start";
    // Both are taken after the run has stopped: a start resets the board, which brings the run
    // back, and a stop keeps what the recording holds up to the end.
    if (!may_drive(call, false, true)) {
        return;
    }
    // One comparison covers both refusals: a start while a recording runs (true == true) and a
    // stop while none does (false == false).
    if (live_.state().recording.has_value() == start) {
        answer_json(call.res, 409, start ? "a recording is under way: stop it first" : "no recording is under way");
        return;
    }
    live_.post({RecordControl{start}, Source::Page});
    answer_json(call.res, 200, "");
}

void WebServer::on_recording(const Call &call)
{
    const std::string text = live_.recorded();
    if (text.empty()) {
        answer_json(call.res, 404, "no recording has been stopped yet");
        return;
    }
    call.res.set_content(text, "text/plain; charset=utf-8");
    call.res.set_header("Content-Disposition", "attachment; filename=\"kivo-session.scenario\"");
    // The next recording comes under the same path, so a cached copy would be an old one.
    call.res.set_header("Cache-Control", "no-store");
}

// {"seconds": S}: the board as it was S seconds of virtual time ago (0 < S <= 3600), from the
// history the session keeps; answered once the board is there. Also after the run has stopped:
// the way to look at what led to a fault.
void WebServer::on_back(const Call &call)
{
    const auto body = body_object(call.body, call.res);
    if (!body) {
        return;
    }
    const auto it = body->find("seconds");
    // Missing or not a number becomes 0, which the range test refuses.
    const double seconds = it != body->end() && it->is_number() ? it->get<double>() : 0;
    if (!(seconds > 0 && seconds <= 3600)) {
        answer_json(call.res, 400, "\"seconds\" must be a number above 0 and up to 3600");
        return;
    }
    if (!may_drive(call, false, true)) {
        return;
    }
    // 0.5 becomes half of kSecond; the cast drops any fraction of a Time unit.
    const Time by = static_cast<Time>(seconds * static_cast<double>(kSecond));
    answer_jump(call, [&] { return live_.go_back(by); });
}

// Has the run loop take the board to another moment, and answers with where it went, or why not.
void WebServer::answer_jump(const Call &call, const std::function<LiveBoard::Jump()> &make)
{
    LiveBoard::Jump jump;
    // `make` runs in the run loop, not in this handler, and fills the local jump. It is read only
    // when call() returned true; otherwise there is no result to answer with.
    if (!live_.call([&] { jump = make(); }, kLoopWait)) {
        answer_json(call.res, 503, "the run loop did not take it (not running, or busy for too long)");
        return;
    }
    // `bad` is the request's fault and gives 400; `refused` gives 409. With both set, `bad` wins.
    if (!jump.bad.empty() || !jump.refused.empty()) {
        answer_json(call.res, jump.bad.empty() ? 409 : 400, jump.bad.empty() ? jump.refused : jump.bad);
        return;
    }
    call.res.set_content(json{{"ok", true},
                              {"virtual_ms", jump.to / kMillisecond},
                              {"virtual_time", clock_text(jump.to)},
                              {"note", jump.note}}
                             .dump(),
                         "application/json");
}

// The whole board as the snapshot file `monitor snapshot save` writes, taken between two runs.
// Any page may have it, as it may have the screen.
void WebServer::on_snapshot_get(const Call &call)
{
    std::vector<std::uint8_t> file;
    std::string problem;
    Time at = 0;
    // File, reason and time come out of one call, so they belong to the same moment.
    if (!live_.call([&] { file = live_.snapshot_file(problem, at); }, kLoopWait)) {
        answer_json(call.res, 503, "the run loop did not take it (not running, or busy for too long)");
        return;
    }
    if (file.empty()) {
        answer_json(call.res, 409, "the board cannot be saved now: " + problem);
        return;
    }
    call.res.set_content(reinterpret_cast<const char *>(file.data()), file.size(), "application/octet-stream");
    call.res.set_header("Content-Disposition",
                        "attachment; filename=\"kivo-" + std::to_string(at / kMillisecond) + "ms.snap\"");
    call.res.set_header("Cache-Control", "no-store");
}

// A snapshot file as the body: the board goes on from it, as with --restore. It replaces the
// board, so it is the driving page's (or a script's while no page drives), as a reset is.
void WebServer::on_snapshot_post(const Call &call)
{
    if (call.body.empty()) {
        answer_json(call.res, 400, "the body must be a snapshot file");
        return;
    }
    if (!may_drive(call, false, true)) {
        return;
    }
    // Moved on into restore_file() below, so `make` must run no more than once.
    std::vector<std::uint8_t> file(call.body.begin(), call.body.end());
    answer_jump(call, [&] { return live_.restore_file(std::move(file)); });
}

void WebServer::on_state(const Call &call)
{
    guard_.touch(token_of(call.req));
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
    // number_param() lets a size of 3 through, so it is refused here. An n of 0 is allowed and
    // gives empty text.
    if (!x || !y || !size || !n || (*size != 1 && *size != 2 && *size != 4)) {
        answer_json(call.res, 400, "x (0-319), y (0-239), size (1, 2 or 4) and n (0-40) are needed");
        return;
    }
    if (!live_.font()) {
        answer_json(call.res, 409, "the image has no font table to read the screen with");
        return;
    }
    const LcdPicture picture = picture_of(live_.frame());
    std::string text;
    for (unsigned k = 0; k < *n; ++k) {
        // A cell is 8 pixels wide times the size: with x 16 and size 2, cell 3 starts at 64.
        const unsigned cx = *x + k * 8 * *size;
        const auto code = image::read_cell(picture, *live_.font(), cx, *y, *size);
        // Keeping to printable ASCII also means that dump() cannot fail on the text.
        text.push_back(code && *code >= 0x20 && *code < 0x7F ? static_cast<char>(*code) : '?');
    }
    call.res.set_content(json{{"text", text}}.dump(), "application/json");
    call.res.set_header("Cache-Control", "no-store");
}

// What an event stream sends next: waits a little for news, then the frame (at most kFrameGap
// after the last), the UART output and the state that are new to this stream.
std::string WebServer::next_events(EventCursor &cursor, const std::string &token)
{
    // The longest wait for news, after which the call returns even with nothing to send, so that
    // the stream's provider gets to look at guard_.stopping() again.
    auto wait = std::chrono::milliseconds(500);
    if (live_.frame_seq() != cursor.frame) {
        // A frame is waiting, so sleep no longer than the gap asks: with the last one sent 10 ms
        // ago, the next is due in 30. An overdue frame gives a negative wait, which is skipped.
        const auto due = cursor.frame_sent + kFrameGap - Clock::now();
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(due));
    }
    if (wait.count() > 0) {
        live_.wait_for_news(cursor.news, wait);
    }
    // Read before the frame, the UART output and the state: what arrives while they are gathered
    // counts as news at the next call. Read after them, it could sit unseen until the wait runs
    // out.
    cursor.news = live_.news();
    guard_.touch(token);
    std::string out;
    const auto now = Clock::now();
    if (live_.frame_seq() != cursor.frame && now >= cursor.frame_sent + kFrameGap) {
        const LcdFrame frame = live_.frame();
        // The copied frame's own number, as a newer one may have come since the test above.
        cursor.frame = frame.seq;
        cursor.frame_sent = now;
        out += "event: frame\ndata: " +
               json{{"seq", frame.seq}, {"lit", frame.lit}, {"data", base64(packed_levels(frame))}}.dump() + "\n\n";
    }
    // base64 because UART bytes need not be UTF-8, on which dump() would throw.
    if (const std::string uart = live_.uart_since(cursor.uart); !uart.empty()) {
        out += "event: uart\ndata: " + json{{"b64", base64(uart)}}.dump() + "\n\n";
    }
    if (live_.state_seq() != cursor.state) {
        // Taken before the state is read: a change in between is then sent twice rather than
        // missed.
        cursor.state = live_.state_seq();
        out += "event: state\ndata: " + state_json(token) + "\n\n";
    }
    // A line that starts with a colon is a comment in an event stream, and clients ignore it. It
    // goes out when the stream has been silent for kHeartbeat, and a write that fails then shows
    // that the client is gone.
    if (out.empty() && now - cursor.sent >= kHeartbeat) {
        out = ":\n\n";
    }
    if (!out.empty()) {
        cursor.sent = now;
    }
    return out;
}

// Gives httplib a provider that it calls again and again until one call returns false. The
// provider outlives this method, so the cursor is shared and the token and port are copied.
// close_stream() runs when httplib is done with the response, as the counterpart of open_stream().
void WebServer::on_events(const Call &call)
{
    if (!guard_.open_stream(call)) {
        return;
    }
    auto cursor = std::make_shared<EventCursor>();
    const std::string token = token_of(call.req);
    call.res.set_header("Cache-Control", "no-store");
    call.res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor, token](std::size_t, httplib::DataSink &sink) {
            if (guard_.stopping()) {
                return false;
            }
            const std::string out = next_events(*cursor, token);
            // Nothing to send is no failure: true without a write keeps the stream open, and
            // httplib asks again. A failed write ends it.
            return out.empty() || sink.write(out.data(), out.size());
        },
        [this, port = call.req.remote_port](bool) { guard_.close_stream(port); });
}

}  // namespace kivo::sim
