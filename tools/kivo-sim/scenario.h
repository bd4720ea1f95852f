#pragma once
// Scenarios: a line-based script that drives the virtual board (keys, push buttons, serial input,
// virtual time) and checks what the firmware shows (UART0 output, LCD text, LEDs). One command a
// line; '#' starts a comment; blank lines are skipped. Durations as parse_duration reads them.
//
//   wait DURATION                    at TIME
//   key K [hold DURATION|down|up]    button left|right [hold DURATION|down|up]
//   speed INDEX [nowait]             serial "TEXT"
//   expect-uart "TEXT" [within DURATION]                  expect-lcd X Y SIZE "TEXT"
//   expect-led left|right on|off     screenshot FILE      reset
//   recording                        not-replayable "WHY"                  wallpaper FILE
//
// Text is in double quotes with the escapes \n \r \t \\ \" and \xNN. A file whose first command
// is `recording` was written by kivo-sim --record: it must be printable text with every line
// ended, or it was damaged or cut short. `not-replayable` says why a recording cannot be replayed
// (the debugger wrote into the board): a script that holds one is refused.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/soc/time.h"

namespace kivo::sim {

struct ScenarioCommand {
    enum class Kind {
        Wait, At, Key, Button, KeyEdge, ButtonEdge, Speed, Serial, ExpectUart, ExpectLcd, ExpectLed, Screenshot,
        Reset, Recording, NotReplayable, Wallpaper,
    };
    Kind kind = Kind::Wait;
    unsigned line = 0;
    unsigned column = 0;  // of the command, or of the time of an `at`
    Time time = 0;        // wait, at, hold of key and button, within of expect-uart
    unsigned number = 0;  // key, speed index, text size of expect-lcd
    bool right = false;   // button, expect-led: the right one
    bool on = false;      // expect-led; key and button edges: down
    bool nowait = false;  // speed: the script goes on while the buttons are pressed
    unsigned x = 0, y = 0;
    std::string text;     // serial, expect-uart, expect-lcd, screenshot's and wallpaper's file
    std::vector<std::uint8_t> data;  // wallpaper: the file's bytes, read before the run
};

using Scenario = std::vector<ScenarioCommand>;

// A line the language does not accept.
class ScenarioSyntaxError : public std::runtime_error {
public:
    ScenarioSyntaxError(unsigned line, unsigned column, const std::string &what);
    unsigned line() const { return line_; }
    unsigned column() const { return column_; }
    // The complaint without the line number.
    const std::string &reason() const { return reason_; }

private:
    unsigned line_;
    unsigned column_;
    std::string reason_;
};

constexpr std::size_t kScenarioLineLimit = 4096;
constexpr Time kDefaultHold = 200 * kMillisecond;

// One line; nullopt for a blank or comment line. Throws ScenarioSyntaxError.
std::optional<ScenarioCommand> parse_scenario_line(const std::string &line, unsigned number);
// A whole script. Throws ScenarioSyntaxError for the first bad line, for an `at` earlier than the
// one before it (with no reset between) and for a script no run can play (not-replayable).
Scenario parse_scenario(const std::string &text);
// A command in the language's plain form, as parse_scenario_line reads it back (the line number
// apart): durations in seconds with the decimals they need, texts through quoted().
std::string scenario_line(const ScenarioCommand &command);
// "1.5s", "0s", "12.000015625s": exact to the picosecond, as parse_duration reads it.
std::string duration_text(Time t);

struct ScenarioOutcome {
    enum class Status {
        Done,          // every line done
        Failed,        // an expectation did not hold
        ScriptError,   // the script asks for something impossible at run time (`at` in the past, a file)
        GuestError,    // the firmware did something the board does not accept
        MainReturned,  // main returned to the boot program
        Interrupted,   // the run ended before the script did (Ctrl-C, the debugger's kill)
    };
    Status status = Status::Done;
    unsigned line = 0;
    std::string message;  // one line, for Failed and ScriptError
    unsigned commands_run = 0;  // the script's command lines carried out to the end
};

// Text for a one-line message: printable ASCII as it is, everything else as an escape.
std::string quoted(const std::string &text);
// "1.250 s" (to the millisecond, cut)
std::string format_time(Time t);

}  // namespace kivo::sim
