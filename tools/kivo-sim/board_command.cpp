/*
 * Converts run paces to and from their names and tells input edges from other actions.
 */
#include "tools/kivo-sim/board_command.h"

namespace kivo::sim {

const char *pace_name(Pace pace)
{
    switch (pace) {
    case Pace::Realtime:
        return "realtime";
    case Pace::Fast10:
        return "10x";
    case Pace::Max:
        return "max";
    }
    return "realtime";
}

std::optional<Pace> parse_pace(const std::string &name)
{
    // Comparing with pace_name keeps both directions in step; the match is exact, so "Max" gives
    // nothing.
    for (const Pace p : {Pace::Realtime, Pace::Fast10, Pace::Max}) {
        if (name == pace_name(p)) {
            return p;
        }
    }
    return std::nullopt;
}

bool is_input_edge(const Action &action)
{
    return std::holds_alternative<KeyEdge>(action) || std::holds_alternative<ButtonEdge>(action);
}

}  // namespace kivo::sim
