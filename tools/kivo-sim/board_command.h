#pragma once
// The one way a front end acts on the board: a typed command with the virtual time at which it
// takes effect. The page, the serial links, the scenario player, the debugger's port and the
// command line's own --uart-in all make these and hand them to the session, which applies each
// one in its run loop (and, when the session records, writes it down with its time).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "board/ev40/push_buttons.h"
#include "board/soc/time.h"

namespace kivo::sim {

enum class Pace { Realtime, Fast10, Max };
const char *pace_name(Pace pace);
std::optional<Pace> parse_pace(const std::string &name);

// A keypad key going down or up.
struct KeyEdge {
    unsigned key = 0;
    bool down = false;
};

// A push button going down or up.
struct ButtonEdge {
    PushButtons::Button button = PushButtons::Left;
    bool down = false;
};

// Bytes for UART0's receiver; they go onto the line one frame time apart.
struct SerialBytes {
    std::string bytes;
};

// Presses the push buttons until the wheel emulator's speed index is `index`.
struct SpeedGoal {
    unsigned index = 0;
};

// Run or pause, and the pace of the run; what the board does does not depend on either.
struct RunControl {
    std::optional<bool> running;
    std::optional<Pace> pace;
};

// The board from power-on: RAM cleared, the image loaded again, the run's clock from zero.
struct PowerOn {};

// The debugger's writes into memory and into the core's registers. `mode` is 0 for the register
// of the present mode (n 0..15, 16 for CPSR), else the mode whose banked copy is written.
struct MemoryWrite {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};
struct RegisterWrite {
    std::uint32_t mode = 0;
    unsigned n = 0;
    std::uint32_t value = 0;
};

// The run ends for good, as at --until (the debugger's kill).
struct EndRun {};

// The board from power-on with another wallpaper at 0x0C210000, for this and every later power-on.
// `name` is the file it came from, as the command line or the script gave it.
struct Wallpaper {
    std::string name;
    std::vector<std::uint8_t> bmp;
};

// The page's recording: started from power-on, or stopped and kept for the page to download.
struct RecordControl {
    bool start = false;
};

using Action = std::variant<KeyEdge, ButtonEdge, SerialBytes, SpeedGoal, RunControl, PowerOn, MemoryWrite,
                            RegisterWrite, EndRun, RecordControl, Wallpaper>;

// Who sent a command: a speed goal that cannot be reached is told to whoever asked for it.
enum class Source { CommandLine, Page, SerialLink, Script, Debugger };

struct Command {
    // From an action or any of its kinds (made in place: GCC 12 takes a variant moved out of a
    // temporary for one read uninitialised).
    template <typename What, typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<What>, Command>>>
    Command(What &&what, Source from = Source::CommandLine) : action(std::forward<What>(what)), source(from)
    {
    }

    Action action;
    Source source;
    // The run's virtual time at which it takes effect; nothing: as soon as the run loop takes it.
    // The session fills it in when it applies the command.
    std::optional<Time> at;
};

// Key and push-button edges, which reach the board a gap apart when they come as fast as the
// session can take them (see LiveBoard::kInputGap).
bool is_input_edge(const Action &action);

}  // namespace kivo::sim
