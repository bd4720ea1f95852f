#pragma once
// Names of the board's inputs as scripts and the web API write them: a keypad key is one
// hexadecimal digit (either case), a push button is "left" or "right".

#include <optional>
#include <string_view>

#include "board/ev40/push_buttons.h"

namespace kivo::sim {

std::optional<unsigned> key_named(std::string_view name);
std::optional<PushButtons::Button> button_named(std::string_view name);

}  // namespace kivo::sim
