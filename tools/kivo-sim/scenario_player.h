#pragma once
// Plays a scenario on the session's board. The player has no loop of its own: the session's run
// loop gives it a turn whenever the run's clock reaches the time the player asked for, and in its
// turn the player issues the commands that are due (key and button edges, serial bytes, speed
// goals, resets) through the same door as every other front end, checks what the script
// expects, and says when it next needs a turn.

#include <cstddef>
#include <optional>
#include <string>

#include "board/soc/lcd_controller.h"
#include "tools/image/lcd_text.h"
#include "tools/kivo-sim/board_command.h"
#include "tools/kivo-sim/scenario.h"

namespace kivo::sim {

// What the player sees of the board, and the door it acts through.
class ScenarioBoard {
public:
    // The run's virtual time: since the start, or since the last reset asked for (a watchdog's
    // reset does not start it again).
    virtual Time now() const = 0;
    // What UART0 sent since the board's last power-on.
    virtual const std::string &uart_output() const = 0;
    virtual LcdPicture picture() const = 0;
    virtual bool led(bool right) const = 0;
    // The image's font, and why there is none.
    virtual const std::optional<image::Font> &font() const = 0;
    virtual const std::string &font_problem() const = 0;
    // Takes effect now.
    virtual void issue(Action action) = 0;

protected:
    ~ScenarioBoard() = default;
};

class ScenarioPlayer {
public:
    explicit ScenarioPlayer(const Scenario &scenario) : scenario_(scenario) {}

    // When the player next needs a turn, on the run's clock; 0 when it can go on at once, and
    // kNever while it waits for a speed goal or has finished.
    Time next_turn() const;
    // Its turn, once the run's clock has reached next_turn().
    void turn(ScenarioBoard &board);
    // The speed goal it waits for has been reached, or given up (`problem` says why).
    void speed_finished(const std::string &problem);
    bool waiting_for_speed() const { return !outcome_ && phase_ == Phase::Speed; }
    // The board went back to power-on. A reset asked for starts the run's clock again from zero:
    // a wait under way goes on for the time it had left (`before`: the clock at the reset).
    void power_on(bool clock_restarted, Time before);
    // The run stopped for good under the script (guest error, main returned, interrupted).
    void stop(ScenarioOutcome::Status status);

    bool finished() const { return outcome_.has_value(); }
    const ScenarioOutcome &outcome() const { return *outcome_; }

private:
    enum class Phase { Start, Holding, Waiting, ExpectingUart, Speed, SpeedDone };
    enum class Step { Done, Wait, Failed };

    Step start(ScenarioBoard &board, const ScenarioCommand &c);
    Step resume(ScenarioBoard &board, const ScenarioCommand &c);
    Step expect_uart(ScenarioBoard &board, const ScenarioCommand &c);
    Step expect_lcd(ScenarioBoard &board, const ScenarioCommand &c);
    Step expect_led(ScenarioBoard &board, const ScenarioCommand &c);
    Step screenshot(ScenarioBoard &board, const ScenarioCommand &c);
    Step wait_until(Time when);
    Step fail(const ScenarioCommand &c, ScenarioOutcome::Status status, std::string message);
    void finish(ScenarioOutcome outcome);

    const Scenario &scenario_;
    std::size_t next_ = 0;  // the command under way
    Phase phase_ = Phase::Start;
    Time wake_ = 0;
    Time deadline_ = 0;          // of expect-uart's within
    std::size_t uart_mark_ = 0;  // UART0 output before this has been matched already
    std::string speed_problem_;  // why the speed goal was given up, once it has finished
    std::optional<ScenarioOutcome> outcome_;
};

}  // namespace kivo::sim
