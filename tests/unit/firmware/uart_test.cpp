// The polled console against the UART0 model: what goes on the line and how lines are read.

#include "tests/support/firmware_fixture.h"

#include <string>

#include "system.h"
#include "uart.h"

namespace {

class UartTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        mclk = 64000000U;
        set_reg(0x01D80000, 0x38021);  // PLLCON: 64 MHz, as sys_init leaves it
        uart0_init();
    }
    void TearDown() override
    {
        mclk = 8000000U;
        FirmwareTest::TearDown();
    }
    void type(const std::string &bytes) { board.uart0.send_from_host(bytes); }
};

// The limit on how long the firmware may wait counts one wait: a board reset between two lines
// that each take most of it starts the count again (a fuzzer resets the board for every input).
TEST_F(UartTest, AResetStartsTheWaitLimitAgain)
{
    host.set_time_limit(300 * kivo::kMillisecond);
    for (int line = 0; line < 3; ++line) {
        host.reset();
        set_reg(0x01D80000, 0x38021);
        uart0_init();
        // The line comes 200 ms later: the reader polls all that time.
        board.scheduler.after(200 * kivo::kMillisecond, [this] { type("slow\n"); });
        char buf[UART0_LINE_MAX + 1];
        uart0_gets(buf);
        EXPECT_EQ(std::string(buf), "slow");
    }
}

TEST_F(UartTest, InitProgramsTheLineAndThePins)
{
    EXPECT_EQ(reg(0x01D00028), 33U) << "UBRDIV0 for 115200 baud at 64 MHz";
    EXPECT_EQ(reg(0x01D00000), 0x3U);  // ULCON0 8N1
    EXPECT_EQ(reg(0x01D00004), 0x5U);  // UCON0
    EXPECT_EQ(reg(0x01D00008), 0x1U);  // UFCON0
    EXPECT_EQ(reg(0x01D20028) & 0x3CU, 0x28U) << "PE1 TxD0, PE2 RxD0";
    // 10 bits of 16 * 34 cycles at 64 MHz
    EXPECT_EQ(board.uart0.frame_time(), 85000U * kivo::kNanosecond);
}

TEST_F(UartTest, NumbersAreSentInDecimalAndHex)
{
    const struct {
        int32 value;
        const char *text;
    } decimal[] = {{0, "0"}, {-7, "-7"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}, {10, "10"}};
    for (const auto &c : decimal) {
        forget_uart_output();
        uart0_putint(c.value);
        EXPECT_EQ(uart_sent(), c.text);
    }
    const struct {
        uint32 value;
        const char *text;
    } hex[] = {{0, "0"}, {255, "ff"}, {0xFFFFFFFFU, "ffffffff"}, {16, "10"}, {0x0C10907FU, "c10907f"}};
    for (const auto &c : hex) {
        forget_uart_output();
        uart0_puthex(c.value);
        EXPECT_EQ(uart_sent(), c.text);
    }
}

TEST_F(UartTest, StringsGoOutByteForByteWithoutCarriageReturns)
{
    // Longer than the 16-byte FIFO, so putchar must wait for room.
    const std::string text = "Linea de prueba mas larga que la FIFO\n";
    uart0_puts(text.c_str());
    EXPECT_EQ(uart_sent(), text);
    forget_uart_output();
    uart0_puts("");
    EXPECT_EQ(uart_sent(), "");
}

TEST_F(UartTest, GetsKeepsCarriageReturnsAndDropsTheLineFeed)
{
    type("abc\r\nsecond\n");
    char line[UART0_LINE_MAX + 1];
    uart0_gets(line);
    EXPECT_STREQ(line, "abc\r");
    uart0_gets(line);
    EXPECT_STREQ(line, "second");
}

TEST_F(UartTest, GetsKeepsTheFirst255BytesOfALongLine)
{
    const std::string long_line(300, 'x');
    type(long_line + "\nnext\n");
    // A guard after the 256-byte buffer shows nothing is written past it.
    struct {
        char line[UART0_LINE_MAX + 1];
        char guard[16];
    } buf;
    std::fill(std::begin(buf.guard), std::end(buf.guard), '#');
    uart0_gets(buf.line);
    EXPECT_EQ(std::string(buf.line), std::string(255, 'x'));
    EXPECT_EQ(std::string(buf.guard, sizeof buf.guard), std::string(16, '#'));
    uart0_gets(buf.line);
    EXPECT_STREQ(buf.line, "next") << "the rest of the long line was discarded up to its line feed";
}

TEST_F(UartTest, GetcharReadsAFullReceiveFifo)
{
    type("0123456789abcdef");  // exactly 16 bytes
    host.advance(16 * board.uart0.frame_time() + kivo::kMillisecond);
    EXPECT_EQ(reg(0x01D00018) & 0x10FU, 0x100U) << "full FIFO: count 0, full flag set";
    std::string got;
    for (int i = 0; i < 16; ++i) {
        got.push_back(uart0_getchar());
    }
    EXPECT_EQ(got, "0123456789abcdef");
    EXPECT_EQ(board.uart0.overruns(), 0U);
}

TEST_F(UartTest, NumberLinesAreParsedByteByByte)
{
    const struct {
        std::string line;
        int32 value;
    } decimal[] = {
        {"123\n", 123},     {"-45\n", -45},      {"\n", 0},      {"-\n", 0},     {"-0\n", 0},
        {"12\r\n", 12},     // a terminal's CR LF gives the number typed
        {"12\r\r\n", 85},   // only the one carriage return before the line feed is dropped
        {"1a\n", 59},       // a non-digit counts as its code minus '0'
        {"4294967297\n", 1}, // arithmetic wraps in 32 bits
        {std::string("5\r\0\n", 4), 15}, // that carriage return is not the last byte before the line feed
    };
    for (const auto &c : decimal) {
        SCOPED_TRACE(c.line.c_str());
        type(c.line);
        EXPECT_EQ(uart0_getint(), c.value);
    }
    // The significant digits: those after the sign and the leading zeros.
    const struct {
        const char *line;
        int32 value;
        uint32 digits;
    } counted[] = {{"012\n", 12, 2},        {"-007\n", -7, 1},          {"000\n", 0, 0},
                   {"0\n", 0, 0},            {"100\n", 100, 3},          {"00000000004294967306\n", 10, 10},
                   {"0a\n", 49, 1},          {"\n", 0, 0}};
    for (const auto &c : counted) {
        SCOPED_TRACE(c.line);
        type(c.line);
        uint32 digits = 99;
        EXPECT_EQ(uart0_getint_digits(&digits), c.value);
        EXPECT_EQ(digits, c.digits);
    }
    const struct {
        const char *line;
        uint32 value;
    } hex[] = {{"1F\n", 31}, {"1f\n", 31}, {"0x10\n", 18448}, {"G\n", 23}, {"ff\r\n", 255}, {"\n", 0},
               {"FFFFFFFF\n", 0xFFFFFFFFU}};
    for (const auto &c : hex) {
        SCOPED_TRACE(c.line);
        type(c.line);
        EXPECT_EQ(uart0_gethex(), c.value);
    }
}

}  // namespace
