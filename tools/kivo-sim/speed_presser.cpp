/*
 * Walks the speed index to a target by alternating button edges: one turn() presses, the next
 * releases, and next_ holds when the following call is due. decide() sees the index only on a turn
 * with no button held, that is after the last press and its rest. start() and cancel() replace or
 * drop the one goal in goal_, and without a goal the presser is idle.
 */
#include "tools/kivo-sim/speed_presser.h"

namespace kivo::sim {

SpeedPresser::Turn SpeedPresser::start(unsigned target, Source source, Time now)
{
    Turn replaced;
    next_ = now;
    // Read before cancel(), which clears the goal and with it the button to release.
    if (goal_ && goal_->held) {
        replaced.edge = ButtonEdge{*goal_->held, false};
        next_ = now + kRelease;
    }
    replaced.finished = cancel("another speed index was asked for before it was reached");
    goal_ = Goal{target, source, 0, 0, std::nullopt, std::nullopt};
    return replaced;
}

std::optional<SpeedPresser::Finished> SpeedPresser::cancel(const std::string &why)
{
    if (!goal_) {
        return std::nullopt;
    }
    Finished finished{goal_->target, goal_->source, why};
    goal_.reset();
    return finished;
}

std::optional<PushButtons::Button> SpeedPresser::decide(Goal &goal, unsigned index, std::string &problem) const
{
    // The first look has no press behind it, so nothing is counted.
    if (goal.before) {
        ++goal.presses;
        goal.stuck = index == *goal.before ? goal.stuck + 1 : 0;
    }
    // Tested before the limits, so a goal met by press kPressLimit ends as reached.
    if (index == goal.target) {
        return std::nullopt;
    }
    if (goal.presses == kPressLimit) {
        problem = "the speed index is " + std::to_string(index) + " after " + std::to_string(goal.presses) + " presses";
        return std::nullopt;
    }
    if (goal.stuck == kStuckLimit) {
        problem = "the speed index stays at " + std::to_string(index) + " (" + std::to_string(goal.stuck) +
                  " presses changed nothing)";
        return std::nullopt;
    }
    goal.before = index;
    return index < goal.target ? PushButtons::Right : PushButtons::Left;
}

SpeedPresser::Turn SpeedPresser::turn(Time now, unsigned index)
{
    Turn turn;
    if (!goal_) {
        return turn;
    }
    if (goal_->held) {
        turn.edge = ButtonEdge{*goal_->held, false};
        goal_->held.reset();
        next_ = now + kRelease;
        return turn;
    }
    std::string problem;
    if (const auto press = decide(*goal_, index, problem)) {
        turn.edge = ButtonEdge{*press, true};
        goal_->held = press;
        next_ = now + kPress;
        return turn;
    }
    turn.finished = Finished{goal_->target, goal_->source, problem};
    goal_.reset();
    return turn;
}

}  // namespace kivo::sim
