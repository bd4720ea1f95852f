#include "input_names.h"

#include "ev40/keypad.h"

namespace kivo::sim {

std::optional<unsigned> key_named(std::string_view name)
{
    if (name.size() != 1) {
        return std::nullopt;
    }
    const char c = name[0];
    unsigned code = Keypad::kKeys;
    if (c >= '0' && c <= '9') {
        code = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        code = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        code = static_cast<unsigned>(c - 'a' + 10);
    }
    return code < Keypad::kKeys ? std::optional<unsigned>(code) : std::nullopt;
}

std::optional<PushButtons::Button> button_named(std::string_view name)
{
    if (name == "left") {
        return PushButtons::Left;
    }
    if (name == "right") {
        return PushButtons::Right;
    }
    return std::nullopt;
}

}  // namespace kivo::sim
