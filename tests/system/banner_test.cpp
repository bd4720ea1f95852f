// The image starts on the virtual board and describes itself on the serial console.

#include "tests/support/system_fixture.h"

#include <cctype>

namespace {

// The build's own line: "Mmm d yyyy (hh:mm:ss)" with an unpadded day.
bool is_build_stamp(const std::string &s)
{
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::size_t paren = s.find(" (");
    // The tail " (hh:mm:ss)" is 11 characters, so a stamp that passes leaves exactly 8 for the
    // time below.
    if (paren == std::string::npos || s.size() != paren + 11 || s.back() != ')') {
        return false;
    }
    const std::string date = s.substr(0, paren);
    const std::string time = s.substr(paren + 2, 8);
    const bool month = date.size() >= 10 && months.find(date.substr(0, 3)) % 3 == 0 && date[3] == ' ';
    // The search starts at the day, just after "Mmm ": in "Jan 5 2024" the next space is at 5 and
    // the size is 10, in "Jan 15 2024" at 6 and 11.
    const std::size_t day_end = date.find(' ', 4);
    const bool day = day_end == 5 || (day_end == 6 && date[4] != '0');
    const bool year = day_end != std::string::npos && date.size() == day_end + 5;
    const bool clock = time.size() == 8 && time[2] == ':' && time[5] == ':' && std::isdigit(time[0]) && std::isdigit(time[7]);
    return month && day && year && clock;
}

// Returns the rest of the line after `prefix`, which must stand exactly at `pos`. `pos` ends on
// the newline, not past it, so the next call's prefix has to begin with "\n". On a mismatch `pos`
// stays put and the returned marker shows up in the failed comparison.
std::string line_after(const std::string &text, const std::string &prefix, std::size_t &pos)
{
    if (text.compare(pos, prefix.size(), prefix) != 0) {
        return "<missing: " + prefix + ">";
    }
    const std::size_t start = pos + prefix.size();
    const std::size_t end = text.find('\n', start);
    pos = end == std::string::npos ? text.size() : end;
    return text.substr(start, pos - start);
}

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

class BannerTest : public SystemTest {};

// Everything but the build date, time and compiler version follows from the image's link symbols.
TEST_F(BannerTest, DescribesTheImageThatRuns)
{
    boot();
    // The guest does not run again after this wait, so the whole banner must be out by the time
    // this word is sent.
    ASSERT_TRUE(run_until_sent("Ordenador", 2 * kivo::kSecond));  // the boot takes a second of the chip's cycles
    const std::uint32_t code = symbol("_code_size");
    const std::uint32_t data = symbol("_data_size");
    const std::uint32_t total = symbol("_total_size");
    ASSERT_EQ(total, code + data);
    const std::string stars = "*******************************************";
    // Sizes are cut to whole units: a total of 100000 B gives 97KB and 1% of 8388608 B (8 MB). The
    // end symbols lie one past the last byte, hence the - 1.
    const std::string expected_tail =
        "\n- Plataforma ......... Embest S3CEV40"
        "\n- CPU ................ S3C44B0X (ARM7TDMI)"
        "\n- Memoria ROM ........ 2 MB"
        "\n- Memoria RAM ........ 8 MB"
        "\n- Memoria Cache ...... desactivada"
        "\n- Reloj .............. 64 MHz\n"
        "\nMemoria total usada: " + std::to_string(total / 1024) + "KB (" + std::to_string(total) + " B, " +
        std::to_string(total * 100 / 8388608) + "%)"
        "\n- Programa ........... " + std::to_string(code / 1024) + "KB (" + std::to_string(code) + " B)"
        "\n    Dir. de inicio ... 0x" + hex(symbol("_code_start")) +
        "\n    Dir. de fin ...... 0x" + hex(symbol("_code_end") - 1) +
        "\n- Datos globales ..... " + std::to_string(data / 1024) + "KB (" + std::to_string(data) + " B)"
        "\n    Dir. de inicio ... 0x" + hex(symbol("_data_start")) +
        "\n    Dir. de fin ...... 0x" + hex(symbol("_data_end") - 1) +
        "\n" + stars + "\n";
    // The text above takes its addresses from the same symbols and would move along with them;
    // this pins the start itself.
    EXPECT_EQ(symbol("_code_start"), 0x0C100000U);
    EXPECT_EQ(symbol("_code_end"), symbol("_data_start"));

    const std::string out = board.uart0_output();
    std::size_t pos = 0;
    // The prefix takes the newline too, so "" here means that a blank line follows the stars.
    EXPECT_EQ(line_after(out, stars + "\n", pos), "");
    EXPECT_EQ(line_after(out, "\n", pos), "Kivo Firmware 0.01");
    EXPECT_FALSE(line_after(out, "\n", pos).empty()) << "the rights notice";
    EXPECT_EQ(line_after(out, "\n", pos), "");
    EXPECT_TRUE(is_build_stamp(line_after(out, "\nCompilado: ", pos))) << out;
    const std::string compiler = line_after(out, "\n- Compilador ......... GCC ", pos);
    // The marker for a missing line starts with '<' and so fails the digit check.
    EXPECT_TRUE(!compiler.empty() && std::isdigit(static_cast<unsigned char>(compiler[0]))) << compiler;
    // `pos` is on the newline that ends the compiler line, which is why the tail begins with one;
    // output after the tail is not compared.
    EXPECT_EQ(out.substr(pos, expected_tail.size()), expected_tail);
}

}  // namespace
