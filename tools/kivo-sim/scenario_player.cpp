/*
 * Plays the script as a state machine: turn() starts the command at next_, and one that needs time
 * leaves a phase and usually a wake_ time behind, so that resume() picks it up later. next_ moves
 * on only when a command is done, so start() and resume() see the same command. The first outcome
 * stored ends the play, whether it comes from the script's end, a failed check or stop(). Between
 * turns a finished speed goal or a power-on may change the state that the next turn reads.
 */
#include "tools/kivo-sim/scenario_player.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "tools/image/picture_file.h"
#include "tools/kivo-sim/user_files.h"

namespace kivo::sim {

namespace {

using Kind = ScenarioCommand::Kind;
using Status = ScenarioOutcome::Status;

// While expect-uart waits for its text, it looks again each millisecond of virtual time.
constexpr Time kUartLook = kMillisecond;

const char *side(bool right) { return right ? "right" : "left"; }

// What the cells compared show, and the cells after them to the right edge of the screen, without
// the blanks that end the row: a text longer than the one expected shows whole.
std::string row_from(const LcdPicture &picture, const image::Font &font, const ScenarioCommand &c, std::string shown)
{
    const std::size_t compared = shown.size();
    const unsigned step = 8 * c.number;
    // A cell is 8 * size pixels wide: after three compared cells of size 2 from x 0, reading goes
    // on at x 48.
    for (unsigned x = c.x + static_cast<unsigned>(compared) * step; image::cell_on_screen(x, c.y, c.number); x += step) {
        const auto code = image::read_cell(picture, font, x, c.y, c.number);
        shown.push_back(code ? static_cast<char>(*code) : '?');
    }
    const std::size_t end = shown.find_last_not_of(' ');
    // Only blanks added by the loop are cut; the compared cells stay, blank or not. With "12"
    // expected and "123  " on the row, the result is "123".
    shown.resize(std::max(compared, end == std::string::npos ? 0 : end + 1));
    return shown;
}

}  // namespace

Time ScenarioPlayer::next_turn() const
{
    if (outcome_ || phase_ == Phase::Speed) {
        return kNever;
    }
    // In SpeedDone, wake_ is still 0 or the time of an earlier wait that has passed, which makes
    // the turn due at once.
    return phase_ == Phase::Start ? 0 : wake_;
}

void ScenarioPlayer::turn(ScenarioBoard &board)
{
    // The clock is read again after each step, so commands that take no time run in one turn, and
    // a wait of 0s ends in the turn that began it.
    while (!outcome_ && next_turn() <= board.now()) {
        if (next_ == scenario_.size()) {
            finish({});
            return;
        }
        const ScenarioCommand &c = scenario_[next_];
        const Step step = phase_ == Phase::Start ? start(board, c) : resume(board, c);
        if (step == Step::Done) {
            ++next_;
            phase_ = Phase::Start;
        } else if (step == Step::Failed) {
            return;
        }
    }
}

void ScenarioPlayer::finish(ScenarioOutcome outcome)
{
    // A command that failed or was cut off is still at next_ and is not counted: a failure in the
    // fourth command gives 3.
    outcome.commands_run = static_cast<unsigned>(next_);
    // stop() knows no line and passes 0, so the command under way gives its own. With every
    // command done there is none, and the line stays 0.
    if (outcome.status != Status::Done && outcome.line == 0 && next_ < scenario_.size()) {
        outcome.line = scenario_[next_].line;
    }
    outcome_ = std::move(outcome);
}

ScenarioPlayer::Step ScenarioPlayer::fail(const ScenarioCommand &c, Status status, std::string message)
{
    finish({status, c.line, std::move(message)});
    return Step::Failed;
}

void ScenarioPlayer::stop(Status status)
{
    // An outcome already stored stands: a guest error after a failed expectation does not replace
    // it.
    if (!outcome_) {
        finish({status, 0, {}});
    }
}

void ScenarioPlayer::speed_finished(const std::string &problem)
{
    // The end of a `nowait` goal finds no command waiting and is dropped here.
    if (waiting_for_speed()) {
        speed_problem_ = problem;
        phase_ = Phase::SpeedDone;  // the script goes on at its next turn, due at once
    }
}

void ScenarioPlayer::power_on(bool clock_restarted, Time before)
{
    uart_mark_ = 0;  // the new board's output starts afresh
    if (clock_restarted) {
        // Moves both times to the new clock, stopping at zero. A wait due at 5 s with the reset at
        // 3 s becomes due at 2 s; a time already past becomes 0.
        wake_ -= std::min(wake_, before);
        deadline_ -= std::min(deadline_, before);
    }
}

ScenarioPlayer::Step ScenarioPlayer::wait_until(Time when)
{
    wake_ = when;
    phase_ = Phase::Waiting;
    return Step::Wait;
}

ScenarioPlayer::Step ScenarioPlayer::start(ScenarioBoard &board, const ScenarioCommand &c)
{
    const Time now = board.now();
    switch (c.kind) {
    case Kind::Wait: return wait_until(now + c.time);
    case Kind::At:
        if (c.time < now) {
            return fail(c, Status::ScriptError, "at " + format_time(c.time) + ": the run is already at " + format_time(now));
        }
        return wait_until(c.time);
    case Kind::Key:
    case Kind::Button:
        if (c.kind == Kind::Key) {
            board.issue(KeyEdge{c.number, true});
        } else {
            board.issue(ButtonEdge{c.right ? PushButtons::Right : PushButtons::Left, true});
        }
        // The command stays under way while the key or button is down; resume() issues the release
        // once wake_ is reached.
        wake_ = now + c.time;
        phase_ = Phase::Holding;
        return Step::Wait;
    case Kind::KeyEdge: board.issue(KeyEdge{c.number, c.on}); return Step::Done;
    case Kind::ButtonEdge:
        board.issue(ButtonEdge{c.right ? PushButtons::Right : PushButtons::Left, c.on});
        return Step::Done;
    case Kind::Speed:
        if (c.nowait) {
            board.issue(SpeedGoal{c.number});  // a problem goes to stderr, as for the page's
            return Step::Done;
        }
        // The phase must be set before the goal is issued: speed_finished() can be called from
        // within issue(), and it ignores a goal nobody waits for, which would leave the script
        // waiting for good.
        phase_ = Phase::Speed;
        board.issue(SpeedGoal{c.number});  // may be finished at once (speed_finished)
        return Step::Wait;
    case Kind::Serial: board.issue(SerialBytes{c.text}); return Step::Done;
    case Kind::ExpectUart:
        // Set once here, so the later looks from resume() do not push the deadline back. Without
        // `within` the time is 0 and there is a single look.
        deadline_ = now + c.time;
        return expect_uart(board, c);
    case Kind::ExpectLcd: return expect_lcd(board, c);
    case Kind::ExpectLed: return expect_led(board, c);
    case Kind::Reset: board.issue(PowerOn{}); return Step::Done;
    case Kind::Screenshot: return screenshot(board, c);
    case Kind::Wallpaper: board.issue(Wallpaper{c.text, c.data}); return Step::Done;
    case Kind::Recording:
    case Kind::NotReplayable:  // refused before the run (parse_scenario)
        return Step::Done;
    }
    return Step::Done;
}

ScenarioPlayer::Step ScenarioPlayer::resume(ScenarioBoard &board, const ScenarioCommand &c)
{
    switch (phase_) {
    case Phase::Holding:
        if (c.kind == Kind::Key) {
            board.issue(KeyEdge{c.number, false});
        } else {
            board.issue(ButtonEdge{c.right ? PushButtons::Right : PushButtons::Left, false});
        }
        return Step::Done;
    case Phase::ExpectingUart: return expect_uart(board, c);
    case Phase::SpeedDone:
        // An empty problem means the goal was reached. Each awaited goal overwrites the text, so
        // an old one cannot leak into the next command.
        if (!speed_problem_.empty()) {
            return fail(c, Status::Failed, "speed " + std::to_string(c.number) + ": " + speed_problem_);
        }
        return Step::Done;
    default: return Step::Done;  // a wait that has come to its end
    }
}

ScenarioPlayer::Step ScenarioPlayer::expect_uart(ScenarioBoard &board, const ScenarioCommand &c)
{
    const std::string &out = board.uart_output();
    const std::size_t at = out.find(c.text, uart_mark_);
    if (at != std::string::npos) {
        // Each match uses up the output to its end: with "ok ok" sent, a first expect-uart "ok"
        // sets the mark to 2 and a second one finds the text at 3.
        uart_mark_ = at + c.text.size();
        return Step::Done;
    }
    if (board.now() < deadline_) {
        // The last look falls on the deadline itself: within 2.5 ms, the looks come at 0, 1, 2 and
        // 2.5 ms. As the search comes before this test, text that is there at the deadline still
        // counts.
        wake_ = std::min(deadline_, board.now() + kUartLook);
        phase_ = Phase::ExpectingUart;
        return Step::Wait;
    }
    constexpr std::size_t kShown = 60;
    // substr throws when its start lies beyond the end, hence the min.
    const std::string since = out.substr(std::min(uart_mark_, out.size()));
    std::string message = "expect-uart " + quoted(c.text) + (c.time != 0 ? " within " + format_time(c.time) : "") +
                          ": not sent; ";
    const char *from = uart_mark_ == 0 ? " since the start" : " since the previous match";
    if (since.empty()) {
        message += std::string("UART0 sent nothing") + from;
    } else if (since.size() > kShown) {
        message += std::string("UART0 sent ...") + quoted(since.substr(since.size() - kShown)) + from;
    } else {
        message += "UART0 sent " + quoted(since) + from;
    }
    return fail(c, Status::Failed, message);
}

ScenarioPlayer::Step ScenarioPlayer::expect_lcd(ScenarioBoard &board, const ScenarioCommand &c)
{
    const std::string what = "expect-lcd " + std::to_string(c.x) + " " + std::to_string(c.y) + " " +
                             std::to_string(c.number) + " " + quoted(c.text);
    // One picture serves both the comparison and the message, so a failure reports the very cells
    // that were compared.
    const LcdPicture picture = board.picture();
    if (!picture.lit) {
        return fail(c, Status::Failed, what + ": the LCD shows nothing (" + picture.why_not_lit + ")");
    }
    const std::optional<image::Font> &font = board.font();
    if (!font) {
        return fail(c, Status::Failed,
                    what + ": " + (board.font_problem().empty() ? "the font table is not in RAM" : board.font_problem()));
    }
    const image::TextMatch match = image::match_text(picture, *font, c.x, c.y, c.number, c.text);
    if (!match.matches) {
        return fail(c, Status::Failed, what + ": the LCD shows " + quoted(row_from(picture, *font, c, match.shown)));
    }
    return Step::Done;
}

ScenarioPlayer::Step ScenarioPlayer::expect_led(ScenarioBoard &board, const ScenarioCommand &c)
{
    // Looks once, at the present state; a script that expects a change has to wait first.
    const bool lit = board.led(c.right);
    if (lit != c.on) {
        return fail(c, Status::Failed,
                    std::string("expect-led ") + side(c.right) + (c.on ? " on" : " off") + ": the " + side(c.right) +
                        " LED is " + (lit ? "on" : "off"));
    }
    return Step::Done;
}

ScenarioPlayer::Step ScenarioPlayer::screenshot(ScenarioBoard &board, const ScenarioCommand &c)
{
    try {
        // Whatever throws here becomes a ScriptError on this line, so the run ends with an outcome
        // instead of an exception leaving turn().
        const std::vector<std::uint8_t> bytes = image::screenshot_bytes(c.text, board.picture());
        const std::string problem =
            write_user_file(c.text, {reinterpret_cast<const char *>(bytes.data()), bytes.size()}, "screenshot");
        if (!problem.empty()) {
            return fail(c, Status::ScriptError, "screenshot: cannot write " + c.text + ": " + problem);
        }
    } catch (const std::exception &e) {
        return fail(c, Status::ScriptError, std::string("screenshot: ") + e.what());
    }
    return Step::Done;
}

}  // namespace kivo::sim
