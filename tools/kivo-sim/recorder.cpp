/*
 * Writes a session down as a scenario, passing text to a sink piece by piece. The constructor
 * sends the header, input() turns a command into lines through lines_of, and finish() adds the
 * final time and the expectations for the screen and UART0. Both go through write(), which
 * compares the time with at_, the last time written, and puts a time line first when it differs.
 * Once finish() has run, finished_ makes later calls do nothing.
 */
#include "tools/kivo-sim/recorder.h"

#include <cstdio>
#include <type_traits>
#include <variant>

#include "tools/kivo-sim/scenario.h"

namespace kivo::sim {

namespace {

using Kind = ScenarioCommand::Kind;

// The other fields keep their defaults; the caller fills in those its kind uses before
// scenario_line turns the command into text.
ScenarioCommand command_of(Kind kind)
{
    ScenarioCommand c;
    c.kind = kind;
    return c;
}

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Numbers below 16 become r0 to r15, and a mode other than 0 is added in hex: n 13 with mode 0x12
// gives "r13 of mode 0x00000012".
std::string register_name(const RegisterWrite &w)
{
    std::string name = w.n == 16 ? "cpsr" : w.n == 17 ? "spsr" : "r";
    if (w.n < 16) {
        name += std::to_string(w.n);
    }
    if (w.mode != 0) {
        name += " of mode ";
        name += hex(w.mode);
    }
    return name;
}

// The lines that say a command; none for one that changes nothing the board does.
std::vector<std::string> lines_of(const Command &command)
{
    // Stays empty for an action that none of the branches below names, and input() then writes
    // nothing, not even a time line.
    std::vector<std::string> lines;
    std::visit(
        [&](const auto &a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, KeyEdge>) {
                ScenarioCommand c = command_of(Kind::KeyEdge);
                c.number = a.key;
                c.on = a.down;
                lines.push_back(scenario_line(c));
            } else if constexpr (std::is_same_v<A, ButtonEdge>) {
                ScenarioCommand c = command_of(Kind::ButtonEdge);
                c.right = a.button == PushButtons::Right;
                c.on = a.down;
                lines.push_back(scenario_line(c));
            } else if constexpr (std::is_same_v<A, SerialBytes>) {
                // A long input is cut into pieces of at most kSerialChunk bytes, in order. They
                // reach write() together, so one time line covers them all; empty input gives no
                // line.
                for (std::size_t at = 0; at < a.bytes.size(); at += Recorder::kSerialChunk) {
                    ScenarioCommand c = command_of(Kind::Serial);
                    c.text = a.bytes.substr(at, Recorder::kSerialChunk);
                    lines.push_back(scenario_line(c));
                }
            } else if constexpr (std::is_same_v<A, SpeedGoal>) {
                // The replay goes on while the buttons are pressed, as the session did: what came
                // meanwhile has its own times.
                ScenarioCommand c = command_of(Kind::Speed);
                c.number = a.index;
                c.nowait = true;
                lines.push_back(scenario_line(c));
            } else if constexpr (std::is_same_v<A, PowerOn>) {
                lines.push_back(scenario_line(command_of(Kind::Reset)));
            } else if constexpr (std::is_same_v<A, Wallpaper>) {
                ScenarioCommand c = command_of(Kind::Wallpaper);
                c.text = a.name;  // the file's name: the recording holds text, not the picture
                lines.push_back(scenario_line(c));
            } else if constexpr (std::is_same_v<A, MemoryWrite>) {
                // Only the count and the address are kept, not the bytes themselves, so the line
                // tells a reader what happened but cannot repeat it.
                ScenarioCommand c = command_of(Kind::NotReplayable);
                c.text = "the debugger wrote " + std::to_string(a.bytes.size()) + " bytes at " + hex(a.address) +
                         " (at " + duration_text(*command.at) + ")";
                lines.push_back(scenario_line(c));
            } else if constexpr (std::is_same_v<A, RegisterWrite>) {
                ScenarioCommand c = command_of(Kind::NotReplayable);
                c.text = "the debugger set " + register_name(a) + " to " + hex(a.value) + " (at " +
                         duration_text(*command.at) + ")";
                lines.push_back(scenario_line(c));
            }
            // Run, pause and the pace change nothing the board does; the end is finish()'s.
        },
        command.action);
    return lines;
}

// Text for a comment: a recording holds printable ASCII only.
std::string printable(std::string text)
{
    for (char &c : text) {
        // Works whether char is signed or not: a byte from 0x80 up is either negative, so below
        // 0x20, or above 0x7E. A line feed becomes '?' too, so the text cannot break out of its
        // comment line.
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    return text;
}

// A comment for what the replay need not do, so that a reader sees where the session paused.
std::string comment_of(const RunControl &control)
{
    std::string text = "#";
    if (control.running) {
        text += *control.running ? " run" : " pause";
    }
    if (control.pace) {
        text += std::string(" pace ") + pace_name(*control.pace);
    }
    return text;
}

}  // namespace

// Gives the last line with something in it, including the line feeds after it: "a\nb\n\n" yields
// "b\n\n". Output of nothing but line feeds is returned as it is, up to max. A line that is too
// long loses its beginning, so with max 4 "credit\n" becomes "dit\n".
std::string last_uart_line(const std::string &output, std::size_t max)
{
    // The line feeds that end the output go with the last line that has something in it.
    const std::size_t last = output.find_last_not_of('\n');
    if (last == std::string::npos) {
        return output.substr(0, max);
    }
    const std::size_t newline = output.rfind('\n', last);
    std::string line = output.substr(newline == std::string::npos ? 0 : newline + 1);
    if (line.size() > max) {
        line.erase(0, line.size() - max);
    }
    return line;
}

Recorder::Recorder(Sink sink, const std::string &image) : sink_(std::move(sink))
{
    sink_("# A session on " + printable(image) + ", recorded by kivo-sim: every input at the virtual time it took effect.\n"
          "# Replay it with kivo-sim --script FILE IMAGE; drop it into tests/scenarios to keep it as a test.\n" +
          scenario_line(command_of(Kind::Recording)) + "\n");
}

// Inputs at the same time share one time line: for inputs at 2 s, 2 s and 3 s, two are written.
// Time line and commands go to the sink in a single call, so they arrive together.
void Recorder::write(Time t, const std::vector<std::string> &lines)
{
    std::string text;
    if (t != at_) {
        ScenarioCommand at = command_of(Kind::At);
        at.time = t;
        text += scenario_line(at) + "\n";
        at_ = t;
    }
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    sink_(text);
}

void Recorder::input(const Command &command)
{
    if (finished_) {
        return;
    }
    // A command without a time counts as happening at the last time written, and so gets no time
    // line of its own.
    const Time t = command.at.value_or(at_);
    if (const auto *control = std::get_if<RunControl>(&command.action)) {
        // Returns before inputs_ and last_input_ are touched: a pause or a change of pace is noted
        // for the reader but is not counted as an input.
        write(t, {comment_of(*control)});
        return;
    }
    const std::vector<std::string> lines = lines_of(command);
    if (lines.empty()) {
        return;
    }
    write(t, lines);
    ++inputs_;
    last_input_ = t;
    if (std::holds_alternative<PowerOn>(command.action) || std::holds_alternative<Wallpaper>(command.action)) {
        // Must follow write(), since the command itself took effect on the old clock. Were at_
        // left at 5 s, an input at 5 s on the new clock would get no time line and would replay
        // too early.
        at_ = 0;  // the run's clock starts again
        last_input_ = 0;
    }
}

void Recorder::finish(const Ending &ending)
{
    if (finished_) {
        return;
    }
    std::vector<std::string> lines{"# the session ended here: " + printable(ending.why)};
    for (const image::ScreenText &text : ending.screen) {
        ScenarioCommand c = command_of(Kind::ExpectLcd);
        c.x = text.x;
        c.y = text.y;
        // The number field carries the text's scale here, where a key edge uses it for the key and
        // a speed goal for its index.
        c.number = text.scale;
        c.text = text.text;
        lines.push_back(scenario_line(c));
    }
    // A session in which UART0 sent nothing gets no expectation for it.
    if (const std::string last = last_uart_line(ending.uart, kLastLineMax); !last.empty()) {
        ScenarioCommand c = command_of(Kind::ExpectUart);
        c.text = last;
        lines.push_back(scenario_line(c));
    }
    write(ending.at, lines);  // the replay stops at the end time
    finished_ = true;
}

}  // namespace kivo::sim
