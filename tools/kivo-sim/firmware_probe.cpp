#include "tools/kivo-sim/firmware_probe.h"

#include <algorithm>

namespace kivo::sim {

namespace {

// A symbol of the image that is `name` under a C++ name (a static or a member of an unnamed
// namespace, say), to tell the reader what the image has instead; empty when there is none.
std::string mangled_form(const ElfImage &image, const std::string &name)
{
    const std::string encoded = std::to_string(name.size()) + name;
    for (const auto &entry : image.symbols) {
        const std::string &symbol = entry.first;
        if (symbol.starts_with("_Z") && (symbol.ends_with(encoded) || symbol.ends_with(encoded + "E"))) {
            return symbol;
        }
    }
    return {};
}

// `shown` is the name as the message gives it.
std::string missing(const ElfImage &image, const std::string &what, const std::string &name, const std::string &shown)
{
    std::string message = "the image has no " + what + " " + shown + " (an extern \"C\" symbol)";
    if (const std::string cxx = mangled_form(image, name); !cxx.empty()) {
        message += "; it has the C++ name " + cxx + " instead";
    }
    return message;
}

}  // namespace

FirmwareProbe::FirmwareProbe(const ElfImage &image)
{
    if (const auto address = image.symbol(kSpeedIndexSymbol)) {
        const auto size = image.symbol_size(kSpeedIndexSymbol).value_or(0);
        if (size == 1) {
            speed_index_ = address;
        } else {
            speed_index_problem_ = std::string("the image's speed index ") + kSpeedIndexSymbol + " takes " +
                                   std::to_string(size) + " bytes, not 1";
        }
    } else {
        speed_index_problem_ = missing(image, "speed index", kSpeedIndexSymbol, kSpeedIndexSymbol);
    }

    // `font` is the table itself or a reference to it, which the image keeps as a pointer.
    if (const auto address = image.symbol(kFontSymbol)) {
        const auto size = image.symbol_size(kFontSymbol).value_or(0);
        if (size == image::Font().size() || size == 4) {
            font_symbol_ = address;
            font_is_reference_ = size == 4;
        } else {
            font_problem_ = std::string("the image's font table '") + kFontSymbol + "' takes " +
                            std::to_string(size) + " bytes, neither the table's " +
                            std::to_string(image::Font().size()) + " nor a reference's 4";
        }
    } else {
        font_problem_ = missing(image, "font table", kFontSymbol, std::string("'") + kFontSymbol + "'");
    }
}

std::optional<image::Font> FirmwareProbe::font(Board &board) const
{
    if (!font_symbol_) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> table = font_symbol_;
    if (font_is_reference_) {
        const std::uint8_t *p = board.ram_at(*font_symbol_, 4);
        table = p != nullptr ? std::optional<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                                            static_cast<std::uint32_t>(p[3]) << 24)
                             : std::nullopt;
    }
    const std::uint8_t *bytes = table ? board.ram_at(*table, image::Font().size()) : nullptr;
    if (bytes == nullptr) {
        return std::nullopt;
    }
    image::Font font;
    std::copy(bytes, bytes + font.size(), font.begin());
    return font;
}

}  // namespace kivo::sim
