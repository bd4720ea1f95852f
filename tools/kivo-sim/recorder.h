#pragma once
// A session written down as a scenario that replays it: every command the session applied, at
// the run's virtual time at which it took effect, in the scenario language (an `at` before each
// new time; key and button edges, serial bytes escaped so that any byte goes through, speed
// goals that do not hold the replay up, resets), and at the end the time at which the session
// ended with what the screen and the line showed then as expectations, so that the replay stops
// where the session stopped and checks itself. Each input goes out at once, in one piece, so a
// recording cut short by a crash still holds every input before it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/soc/time.h"
#include "tools/image/lcd_text.h"
#include "tools/kivo-sim/board_command.h"

namespace kivo::sim {

class Recorder {
public:
    // Serial bytes go into lines of at most this many (escaped, four characters a byte at most,
    // well inside the parser's line).
    static constexpr std::size_t kSerialChunk = 1000;
    // What the end expects of UART0: the last line, or its last bytes when it is longer.
    static constexpr std::size_t kLastLineMax = 200;

    // Where the text goes, a piece at a time.
    using Sink = std::function<void(const std::string &)>;

    // Writes the header: what the recording is, of which image.
    Recorder(Sink sink, const std::string &image);

    // A command the session has just applied (its `at` filled in).
    void input(const Command &command);

    // How the session ended, as the last lines say it.
    struct Ending {
        Time at = 0;                         // the run's virtual time
        std::string why;                     // why it ended (a comment)
        std::vector<image::ScreenText> screen;  // what the LCD showed
        std::string uart;                    // what UART0 had sent since the last power-on
    };
    void finish(const Ending &ending);

    // The inputs written so far, and the run's virtual time of the last one.
    unsigned inputs() const { return inputs_; }
    Time last_input() const { return last_input_; }
    bool finished() const { return finished_; }

private:
    // The `at` for time t, when the recording is not there yet, and the lines.
    void write(Time t, const std::vector<std::string> &lines);

    Sink sink_;
    Time at_ = 0;  // the run's time the recording has got to
    unsigned inputs_ = 0;
    Time last_input_ = 0;
    bool finished_ = false;
};

// The last line UART0 sent that has something in it, with the line feeds after it (a prompt that
// waits for its answer has none), at most `max` bytes from its end; empty when nothing was sent.
std::string last_uart_line(const std::string &output, std::size_t max);

}  // namespace kivo::sim
