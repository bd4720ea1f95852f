#pragma once
// Everything the tools know about the bicycle computer's image: where the wheel emulator keeps
// its speed index, the font table that text is read back from the LCD with, and the text that
// starts the firmware's fatal error message. The image exports the first two under C names; the
// probe looks them up once, when it is made from the loaded image, and keeps for each one that
// is missing or unusable a message saying why. Small test images have neither, and the tools
// run them all the same.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "board/cpu/elf_image.h"
#include "tools/image/lcd_text.h"

namespace kivo::sim {

class FirmwareProbe {
public:
    static constexpr const char *kSpeedIndexSymbol = "ci";
    static constexpr const char *kFontSymbol = "font";
    // What the firmware's fatal error routine sends first on UART0.
    static constexpr std::string_view kFatalPrefix = "*** ERROR FATAL: ";

    explicit FirmwareProbe(const ElfImage &image);

    // Address of the one-byte speed index; nullopt, with speed_index_problem() saying why, when
    // the image exports none.
    std::optional<std::uint32_t> speed_index_address() const { return speed_index_; }
    const std::string &speed_index_problem() const { return speed_index_problem_; }

    // The font table as it lies in RAM (the board must have loaded the image); nullopt when the
    // image exports none (font_problem() says why) or the table is not in RAM.
    std::optional<image::Font> font(Board &board) const;
    const std::string &font_problem() const { return font_problem_; }

private:
    std::optional<std::uint32_t> speed_index_;
    std::string speed_index_problem_;
    std::optional<std::uint32_t> font_symbol_;
    bool font_is_reference_ = false;  // the symbol holds the table's address, not the table
    std::string font_problem_;
};

}  // namespace kivo::sim
