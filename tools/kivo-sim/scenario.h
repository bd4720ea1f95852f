#pragma once
// Scenarios: a line-based script that drives the virtual board (keys, push buttons, serial input,
// virtual time) and checks what the firmware shows (UART0 output, LCD text, LEDs). One command a
// line; '#' starts a comment; blank lines are skipped. Durations as parse_duration reads them.
//
//   wait DURATION                    at TIME
//   key K [hold DURATION]            button left|right [hold DURATION]      speed INDEX
//   serial "TEXT"                    expect-uart "TEXT" [within DURATION]
//   expect-lcd X Y SIZE "TEXT"       expect-led left|right on|off           screenshot FILE
//   reset
//
// Text is in double quotes with the escapes \n \r \t \\ \" and \xNN.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "tools/image/lcd_text.h"
#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"
#include "tools/kivo-sim/firmware_probe.h"

namespace kivo::sim {

struct ScenarioCommand {
    enum class Kind { Wait, At, Key, Button, Speed, Serial, ExpectUart, ExpectLcd, ExpectLed, Screenshot, Reset };
    Kind kind = Kind::Wait;
    unsigned line = 0;
    Time time = 0;        // wait, at, hold of key and button, within of expect-uart
    unsigned number = 0;  // key, speed index, text size of expect-lcd
    bool right = false;   // button, expect-led: the right one
    bool on = false;      // expect-led
    unsigned x = 0, y = 0;
    std::string text;     // serial, expect-uart, expect-lcd, screenshot's file
};

using Scenario = std::vector<ScenarioCommand>;

// A line the language does not accept.
class ScenarioSyntaxError : public std::runtime_error {
public:
    ScenarioSyntaxError(unsigned line, const std::string &what);
    unsigned line() const { return line_; }
    // The complaint without the line number.
    const std::string &reason() const { return reason_; }

private:
    unsigned line_;
    std::string reason_;
};

constexpr std::size_t kScenarioLineLimit = 4096;
constexpr Time kDefaultHold = 200 * kMillisecond;

// One line; nullopt for a blank or comment line. Throws ScenarioSyntaxError.
std::optional<ScenarioCommand> parse_scenario_line(const std::string &line, unsigned number);
// A whole script. Throws ScenarioSyntaxError for the first bad line.
Scenario parse_scenario(const std::string &text);

struct ScenarioOutcome {
    enum class Status {
        Done,          // every line done
        Failed,        // an expectation did not hold
        ScriptError,   // the script asks for something impossible at run time (`at` in the past, a file)
        GuestError,    // the firmware did something the board does not accept
        MainReturned,  // main returned to the boot program
        Interrupted,   // the pace hook asked to stop
    };
    Status status = Status::Done;
    unsigned line = 0;
    std::string message;  // one line, for Failed and ScriptError
    unsigned commands_run = 0;  // the script's command lines carried out to the end
};

// Reaching a speed index of the wheel emulator as a rider does, by the push buttons: the right
// one raises the index, the left one lowers it. Each press is held kPress, then the button rests
// kRelease before the index is looked at again. Shared by the scenario's `speed` and the page.
class SpeedPresser {
public:
    static constexpr Time kPress = 50 * kMillisecond;
    static constexpr Time kRelease = 150 * kMillisecond;
    static constexpr unsigned kPressLimit = 100;
    static constexpr unsigned kStuckLimit = 3;
    static constexpr unsigned kMaxIndex = 99;  // the most an index may be asked for

    struct Step {
        std::optional<PushButtons::Button> press;  // nothing: reached, or given up (see problem)
        std::string problem;                       // why pressing on would not reach the index
    };

    explicit SpeedPresser(unsigned target) : target_(target) {}
    unsigned target() const { return target_; }
    // Given the index now (after the previous press, if any), what to press next.
    Step next(unsigned index);

private:
    unsigned target_;
    unsigned presses_ = 0;
    unsigned stuck_ = 0;
    std::optional<unsigned> before_;  // the index before the last press
};

// Runs a scenario on a loaded board, from the board's present time.
class ScenarioExecutor {
public:
    ScenarioExecutor(Board &board, Runner &runner, const ElfImage &image);

    // Called after every slice of virtual time with how the slice ended (a debugger's breakpoint
    // ends one early); returning false stops the run (Interrupted). The hook may reset the board
    // (and rebind()): a wait then goes on for the time it had left.
    void set_pace(std::function<bool(Runner::Stop)> pace) { pace_ = std::move(pace); }
    // Carries out `reset`: the board from power-on, after which the hook calls rebind(). Without
    // one, `reset` is a script error.
    void set_reset(std::function<void()> reset) { reset_ = std::move(reset); }
    // Goes on with a new board and runner (after a power-on reset); UART0's output starts afresh.
    void rebind(Board &board, Runner &runner);

    ScenarioOutcome run(const Scenario &scenario);

private:
    ScenarioOutcome execute(const ScenarioCommand &c);
    // Runs the board to `until`; a non-Done outcome when something stopped it.
    ScenarioOutcome advance_to(Time until);
    ScenarioOutcome speed(const ScenarioCommand &c);
    ScenarioOutcome expect_uart(const ScenarioCommand &c);
    ScenarioOutcome expect_lcd(const ScenarioCommand &c);

    Board *board_;
    Runner *runner_;
    const FirmwareProbe probe_;
    std::function<bool(Runner::Stop)> pace_;
    std::function<void()> reset_;
    std::size_t uart_mark_ = 0;  // UART0 output before this has been matched already
};

// Text for a one-line message: printable ASCII as it is, everything else as an escape.
std::string quoted(const std::string &text);
// "1.250 s" (to the millisecond, cut)
std::string format_time(Time t);

}  // namespace kivo::sim
