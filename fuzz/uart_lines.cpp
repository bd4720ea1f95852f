// Fuzz target: arbitrary bytes on the serial line into the console's line and number readers.
// Checks that no reader writes outside its buffer (the sanitizers watch) and that each number is
// what the byte arithmetic of the reader says it is.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/host/host_board.h"
#include "system.h"
#include "uart.h"

namespace {

// The readers' arithmetic, written plainly: at most 255 bytes of a line kept, one carriage return
// before the line feed dropped.
std::string kept(std::string line)
{
    if (line.size() > 255) {
        line.resize(255);
    }
    return line;
}

std::string number_text(std::string line)
{
    line = kept(line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::uint32_t decimal(const std::string &text)
{
    std::size_t i = 0;
    const bool neg = !text.empty() && text[0] == '-';
    i = neg ? 1 : 0;
    std::uint32_t acc = 0;
    for (; i < text.size() && text[i] != '\0'; ++i) {
        acc = acc * 10U + (static_cast<unsigned char>(text[i]) - 48U);
    }
    return neg ? 0U - acc : acc;
}

std::uint32_t hexadecimal(const std::string &text)
{
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        const std::uint32_t c = static_cast<unsigned char>(text[i]);
        const std::uint32_t v = (c >= 'A' && c <= 'F') ? c - 55U : (c >= 'a' && c <= 'f') ? c - 87U : c - 48U;
        acc = acc * 16U + v;
    }
    return acc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 2048) {
        return -1;
    }
    // One board for the whole run, back to power-on state for each input.
    static kivo::HostBoard host;
    host.set_skip_polls(true);  // the readers wait on the line for each byte
    host.reset();  // the board, and the time limit on the firmware's wait, anew for each input
    host.board.bus.write(0x01D30000, 0, 4);      // watchdog off
    host.board.bus.write(0x01D80000, 0x38021, 4); // 64 MHz
    // A divisor of 1: frames of 160 cycles keep each input quick to deliver.
    mclk = 16U * 115200U;
    uart0_init();
    mclk = 64000000U;

    std::string input(reinterpret_cast<const char *>(data), size);
    if (input.empty() || input.back() != '\n') {
        input.push_back('\n');
    }
    host.board.uart0.send_from_host(input);

    std::size_t start = 0;
    for (unsigned n = 0; start < input.size(); ++n) {
        const std::size_t end = input.find('\n', start);
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        switch (n % 3) {
        case 0: {
            char buf[UART0_LINE_MAX + 1];
            uart0_gets(buf);
            if (std::string(buf) != kept(line).substr(0, kept(line).find('\0'))) {
                std::abort();
            }
            break;
        }
        case 1:
            if (static_cast<std::uint32_t>(uart0_getint()) != decimal(number_text(line))) {
                std::abort();
            }
            break;
        default:
            if (uart0_gethex() != hexadecimal(number_text(line))) {
                std::abort();
            }
            break;
        }
    }
    return 0;
}
