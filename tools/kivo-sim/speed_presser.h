#pragma once
// Reaching a speed index of the wheel emulator as a rider does, by the push buttons: the right
// one raises the index, the left one lowers it. Each press is held kPress, then the button rests
// kRelease before the index is looked at again. One presser serves the page's speed field and the
// scenario's `speed`; the session drives it on the board's clock, between two runs of the core.

#include <optional>
#include <string>

#include "board/ev40/push_buttons.h"
#include "board/soc/time.h"
#include "tools/kivo-sim/board_command.h"

namespace kivo::sim {

class SpeedPresser {
public:
    static constexpr Time kPress = 50 * kMillisecond;
    static constexpr Time kRelease = 150 * kMillisecond;
    static constexpr unsigned kPressLimit = 100;
    static constexpr unsigned kStuckLimit = 3;
    static constexpr unsigned kMaxIndex = 99;  // the most an index may be asked for

    // A goal that has been reached, or given up (`problem` says why).
    struct Finished {
        unsigned target;
        Source source;
        std::string problem;
    };
    // What a turn does: a button edge for the board, and the goal's end.
    struct Turn {
        std::optional<ButtonEdge> edge;
        std::optional<Finished> finished;
    };

    // A new goal from `source` at the board's time `now`; its first turn is due at once. The goal
    // under way, if any, is given up: the turn returned says so, and releases the button it held
    // (the new goal's first look then waits for the button's rest).
    Turn start(unsigned target, Source source, Time now);
    // The board's time of the next turn; kNever while there is no goal.
    Time next() const { return goal_ ? next_ : kNever; }
    bool busy() const { return goal_.has_value(); }
    // The turn due at the board's time `now`, given the speed index now.
    Turn turn(Time now, unsigned index);
    // The goal ends without being reached (the board went back to power-on): a button the presser
    // holds is the old board's, and goes with it.
    std::optional<Finished> cancel(const std::string &why);

private:
    struct Goal {
        unsigned target;
        Source source;
        unsigned presses = 0;
        unsigned stuck = 0;
        std::optional<unsigned> before;  // the index before the last press
        std::optional<PushButtons::Button> held;
    };
    // Given the index now (after the previous press, if any), what to press next; nothing when
    // the goal is reached or given up (`problem` says why).
    std::optional<PushButtons::Button> decide(Goal &goal, unsigned index, std::string &problem) const;

    std::optional<Goal> goal_;
    Time next_ = 0;
};

}  // namespace kivo::sim
