/*
 * Looks up input names without side effects or error text: a name that matches nothing gives
 * nullopt, which callers must check.
 */
#include "tools/kivo-sim/input_names.h"

#include "board/ev40/keypad.h"
#include "tools/kivo-sim/text_util.h"

namespace kivo::sim {

std::optional<unsigned> key_named(std::string_view name)
{
    if (name.size() != 1) {
        return std::nullopt;
    }
    const int code = hex_digit(name[0]);
    // A negative code is turned away before the cast to unsigned.
    if (code < 0 || static_cast<unsigned>(code) >= Keypad::kKeys) {
        return std::nullopt;
    }
    return static_cast<unsigned>(code);
}

std::optional<PushButtons::Button> button_named(std::string_view name)
{
    // The match is exact, so "Left" or "l" gives nullopt.
    if (name == "left") {
        return PushButtons::Left;
    }
    if (name == "right") {
        return PushButtons::Right;
    }
    return std::nullopt;
}

}  // namespace kivo::sim
