// The virtual board's devices as the chip behaves, seen through the bus as firmware would see it.

#include <gtest/gtest.h>

#include "board/board.h"
#include "tests/support/chip_map.h"
#include "tests/support/guest_error_guard.h"

namespace {

using kivo::Board;
using kivo::kMillisecond;
using kivo::kSecond;

constexpr std::uint32_t INTCON = chip::kINTCON, INTPND = chip::kINTPND, INTMOD = chip::kINTMOD,
                        INTMSK = chip::kINTMSK, I_ISPR = chip::kI_ISPR, I_ISPC = chip::kI_ISPC;
constexpr std::uint32_t PCONG = chip::kPCONG, PDATG = chip::kPDATG, EXTINT = chip::kEXTINT,
                        EXTINTPND = chip::kEXTINTPND;
constexpr std::uint32_t PLLCON = chip::kPLLCON, CLKCON = chip::kCLKCON;
constexpr std::uint32_t WTCON = chip::kWTCON, WTDAT = chip::kWTDAT, WTCNT = chip::kWTCNT;
constexpr std::uint32_t UCON0 = chip::kUCON0, UFCON0 = chip::kUFCON0, UFSTAT0 = chip::kUFSTAT0, UTXH0 = chip::kUTXH0,
                        UBRDIV0 = chip::kUBRDIV0;
constexpr std::uint32_t kGlobal = 1U << 26;

class BoardModelTest : public ::testing::Test {
protected:
    BoardModelTest() { write(WTCON, 0); }
    std::uint32_t read(std::uint32_t a) { return board.bus.read(a, 4); }
    void write(std::uint32_t a, std::uint32_t v) { board.bus.write(a, v, 4); }
    // UART0 at 115200 8N1 with its receiver on and no FIFO: of "xy" from the host, 'x' waits in
    // the receive buffer and 'y' overruns it.
    void overrun_uart0()
    {
        write(PLLCON, 0x38021);
        write(UBRDIV0, 33);
        write(0x01D00000, 0x3);  // ULCON0: 8N1
        write(UCON0, 0x1);       // receiver on; FIFO off: room for one byte
        board.uart0.send_from_host("xy");
        board.advance_to(board.now() + 2 * board.uart0.frame_time());
    }
    // Takes an error the test provoked, so that the next check starts clean.
    std::string take_error()
    {
        std::string what = board.errors.any() ? board.errors.all().back().describe() : "";
        board.errors.clear();
        guard.accept_guest_errors();
        return what;
    }
    // The text of the one error the test provoked, taken.
    std::string take_what()
    {
        EXPECT_EQ(board.errors.all().size(), 1U);
        std::string what = board.errors.any() ? board.errors.all().back().what : "";
        board.errors.clear();
        guard.accept_guest_errors();
        return what;
    }
    void TearDown() override { guard.check_guest_errors(); }
    Board board;
    GuestErrorGuard guard{board.errors};
};

TEST_F(BoardModelTest, InterruptPendingIsClearedOnlyByWritingOnes)
{
    write(INTMSK, ~((1U << 13) | (1U << 11) | kGlobal));
    write(INTCON, 0x1);
    board.intc.raise(11);
    board.intc.raise(13);
    EXPECT_EQ(read(INTPND), (1U << 11) | (1U << 13));
    ASSERT_TRUE(board.intc.irq_line());
    EXPECT_EQ(board.intc.acknowledge_irq(), 13) << "the higher source number goes first";
    EXPECT_EQ(read(I_ISPR), 1U << 13);
    EXPECT_FALSE(board.intc.irq_line()) << "no second IRQ while one is in service";
    write(I_ISPC, 0);
    EXPECT_EQ(read(INTPND), (1U << 11) | (1U << 13)) << "zero bits clear nothing";
    write(I_ISPC, 1U << 13);
    EXPECT_EQ(read(INTPND), 1U << 11);
    EXPECT_EQ(read(I_ISPR), 0U);
    EXPECT_TRUE(board.intc.irq_line());
    write(INTMSK, read(INTMSK) | kGlobal);
    EXPECT_FALSE(board.intc.irq_line()) << "the global bit masks everything";
}

TEST_F(BoardModelTest, HeldRequestsComeBackAndFiqSourcesGoToTheFiqLine)
{
    write(INTCON, 0x0);
    write(INTMSK, 0);
    board.intc.set_level(22, true);
    write(I_ISPC, 1U << 22);
    EXPECT_EQ(read(INTPND), 1U << 22) << "still held by its source";
    board.intc.set_level(22, false);
    write(I_ISPC, 1U << 22);
    EXPECT_EQ(read(INTPND), 0U);

    write(INTMOD, 1U << 5);
    board.intc.raise(5);
    EXPECT_TRUE(board.intc.fiq_line());
    EXPECT_FALSE(board.intc.irq_line());
    write(I_ISPC, 1U << 5);
    EXPECT_EQ(read(INTPND), 1U << 5) << "I_ISPC does not clear a FIQ source";
    write(0x01E0003C, 1U << 5);  // F_ISPC
    EXPECT_EQ(read(INTPND), 0U);
}

TEST_F(BoardModelTest, ExternalLinesTriggerAsExtintSays)
{
    write(PCONG, 0xF00C);      // PG1 EINT1, PG6 and PG7 EINT6/7, the rest inputs
    write(EXTINT, 0x22000020);  // falling edges on 1, 6, 7
    write(INTMSK, 0);
    board.ports.drive(kivo::IoPorts::G, 1, false);
    EXPECT_EQ(read(INTPND) & (1U << 24), 1U << 24) << "EINT1 on its falling edge";
    EXPECT_EQ(read(PDATG) & 0x2U, 0U) << "the pin reads its level";
    board.ports.drive(kivo::IoPorts::G, 1, true);
    write(I_ISPC, 1U << 24);
    EXPECT_EQ(read(INTPND), 0U) << "no request on the rising edge";

    board.ports.drive(kivo::IoPorts::G, 6, false);
    EXPECT_EQ(read(EXTINTPND), 0x4U);
    write(I_ISPC, 1U << 21);
    EXPECT_EQ(read(INTPND), 1U << 21) << "the shared line stays requested while EXTINTPND has a bit";
    write(EXTINTPND, 0x8);
    EXPECT_EQ(read(EXTINTPND), 0x4U) << "writing 1 clears only that bit";
    write(EXTINTPND, 0x4);
    write(I_ISPC, 1U << 21);
    EXPECT_EQ(read(INTPND), 0U);

    write(PCONG, 0x000C);  // PG6 back to input: its edges no longer count
    board.ports.drive(kivo::IoPorts::G, 6, true);
    board.ports.drive(kivo::IoPorts::G, 6, false);
    EXPECT_EQ(read(EXTINTPND), 0U);
}

TEST_F(BoardModelTest, PllAndGatingSetTheClockAndWhoAnswers)
{
    EXPECT_EQ(board.clock.mclk_hz(), 51200000U) << "reset PLLCON 0x38080";
    write(PLLCON, 0x38021);
    EXPECT_EQ(board.clock.mclk_hz(), 64000000U);
    write(CLKCON, 0x7FF8 & ~0x100U);  // UART0 unclocked
    write(UCON0, 0x5);
    EXPECT_EQ(take_what(), "UART0: UCON0 written while the UART0 clock is off");
    EXPECT_EQ(read(0x01D20040 + 0x100), 0U);  // beside the ports' registers
    EXPECT_NE(board.errors.all().back().describe().find("0x01d20140"), std::string::npos);
    EXPECT_EQ(take_what(), "4-byte read where no device or register is");
    EXPECT_EQ(read(0x01E00028), 0U);  // in the gap between I_ISPC and F_ISPR
    EXPECT_EQ(take_what(), "interrupt controller: read where the chip has no register (offset 0x28)");
    EXPECT_EQ(read(0x01D0002C), 0U);  // one word past UART0's registers
    EXPECT_EQ(take_what(), "4-byte read where no device or register is");
    board.bus.read(PDATG, 1);
    EXPECT_EQ(take_what(), "I/O ports: 1-byte read at offset 0x44 of PDATG, which takes 4-byte accesses at its address");
    board.bus.write(0x01D70071, 1, 1);  // BCDSEC + 1
    EXPECT_EQ(take_what(), "RTC: 1-byte write at offset 0x31 of BCDSEC, which takes 1 or 4-byte accesses at its address");
}

TEST_F(BoardModelTest, UartFifoCountsFlagsAndLineRate)
{
    write(PLLCON, 0x38021);
    write(0x01D00000, 0x3);  // ULCON0: 8N1, ten bits a frame
    write(UFCON0, 0x1);
    write(UBRDIV0, 33);
    write(UCON0, 0x1);  // receiver on, transmitter off: bytes wait in the FIFO
    for (int i = 0; i < 16; ++i) {
        write(UTXH0, 'a' + static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(read(UFSTAT0), 0x200U) << "16 bytes: count 0, full flag";
    write(UTXH0, 'q');
    EXPECT_EQ(take_what(), "UART0: byte written to UTXH0 while the transmit FIFO is full: it is lost");
    write(UCON0, 0x5);
    const kivo::Time frame = board.uart0.frame_time();
    EXPECT_EQ(frame, 85000U * kivo::kNanosecond);
    board.advance_to(board.now() + frame - 1);
    EXPECT_EQ(board.uart0_output(), "");
    board.advance_to(board.now() + 1);
    EXPECT_EQ(board.uart0_output(), "a") << "the first byte leaves when its stop bit ends";
    board.advance_to(board.now() + 15 * frame);
    EXPECT_EQ(board.uart0_output(), "abcdefghijklmnop");
    EXPECT_EQ(read(UFSTAT0), 0U);
}

TEST_F(BoardModelTest, WatchdogCountsDownAndRequestsASystemReset)
{
    write(PLLCON, 0x38021);
    unsigned resets = 0;
    board.set_system_reset_handler([&] { ++resets; });
    write(WTDAT, 1000);
    write(WTCNT, 1000);
    write(WTCON, (63U << 8) | 0x21);  // prescaler 64, divide by 16, enabled with reset: 62500 Hz
    board.advance_to(board.now() + 8 * kMillisecond);
    EXPECT_EQ(read(WTCNT), 500U);
    board.advance_to(board.now() + 8 * kMillisecond - 1);
    EXPECT_EQ(resets, 0U);
    EXPECT_FALSE(board.system_reset_requested());
    board.advance_to(board.now() + 1);
    EXPECT_EQ(resets, 1U);
    EXPECT_TRUE(board.system_reset_requested());
    EXPECT_EQ(read(WTCNT), 1000U) << "reloaded from WTDAT";
    write(WTCON, 0);
    board.advance_to(board.now() + kSecond);
    EXPECT_EQ(read(WTCNT), 1000U) << "stopped";
    EXPECT_EQ(resets, 1U);
    board.reset();
    EXPECT_FALSE(board.system_reset_requested());
}

// With nothing to reset the board, the request is reported, as is the interrupt it also makes.
TEST_F(BoardModelTest, AWatchdogResetNothingActsOnIsAGuestError)
{
    write(PLLCON, 0x38021);
    write(WTDAT, 10);
    write(WTCNT, 10);
    write(WTCON, (63U << 8) | 0x25);  // as above, with the interrupt
    board.advance_to(board.now() + 160 * kivo::kMicrosecond);
    EXPECT_EQ(take_what(), "watchdog: the watchdog expired and requested a reset of the chip, which nothing acts on");
    EXPECT_TRUE(board.system_reset_requested());
    EXPECT_EQ(read(INTPND), 1U << 15) << "WDT";
    board.advance_to(board.now() + kSecond);
    EXPECT_EQ(read(WTCNT), 10U) << "the counter stops at the request";
}

// The checks every register goes through name the register; a refused access changes nothing.
TEST_F(BoardModelTest, RefusedAccessesNameTheRegister)
{
    struct Case {
        std::uint32_t address;
        bool write;
        const char *what;
    };
    const Case cases[] = {
        {0x01D00010, true, "UART0: UTRSTAT0 written while read-only"},
        {0x01D04020, false, "UART1: UTXH1 read while write-only"},
        {0x01D00014, true, "UART0: UERSTAT0 written while read-only"},
        {I_ISPC, false, "interrupt controller: I_ISPC read while write-only"},
        {INTPND, true, "interrupt controller: INTPND written while read-only"},
        {0x01D50038, true, "PWM timers: TCNTO3 written while read-only"},
        {0x01D70070, false, "RTC: BCDSEC read while RTCCON bit 0 is clear"},
        {0x01E80030, true, "ZDMA1: ZDCSRC1 written while read-only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.write) {
            board.bus.write(c.address, 0xFF, 4);
        } else {
            EXPECT_EQ(read(c.address), 0U);
        }
        EXPECT_EQ(take_what(), c.what);
    }
    EXPECT_EQ(read(0x01E80030), 0U) << "ZDCSRC1 kept its value";
    EXPECT_EQ(read(INTPND), 0U);
}

// UERSTAT tells of an overrun once: the read clears it.
TEST_F(BoardModelTest, ErrorStatusClearsWhenRead)
{
    overrun_uart0();
    EXPECT_EQ(read(0x01D00014), 1U) << "overrun";
    EXPECT_EQ(read(0x01D00014), 0U) << "cleared by the read";
    EXPECT_EQ(read(INTPND) & ((1U << 7) | (1U << 14)), (1U << 7) | (1U << 14)) << "URXD0 and UERR01";
    EXPECT_EQ(board.bus.read(0x01D00024, 1), static_cast<std::uint32_t>('x'));
}

// A debugger's look has no effect: the receive buffer keeps its byte and a status that clears on
// read stays set, until the core reads them.
TEST_F(BoardModelTest, PeekLeavesTheDeviceAsItIs)
{
    overrun_uart0();
    for (int look = 0; look < 2; ++look) {
        EXPECT_EQ(board.bus.peek(0x01D00014), std::optional<std::uint32_t>(1U)) << "UERSTAT0, look " << look;
        EXPECT_EQ(board.bus.peek(0x01D00024), std::optional<std::uint32_t>('x')) << "URXH0, look " << look;
    }
    EXPECT_EQ(read(0x01D00014), 1U) << "the core's read still sees the overrun";
    EXPECT_EQ(board.bus.read(0x01D00024, 1), static_cast<std::uint32_t>('x'));
    EXPECT_EQ(board.bus.peek(0x01D00024), std::optional<std::uint32_t>(0U)) << "the byte went to the core";
    EXPECT_FALSE(board.errors.any());
}

// The interrupt outputs reach the sources the chip gives them.
TEST_F(BoardModelTest, InterruptOutputsAreWiredToTheirSources)
{
    write(PLLCON, 0x38021);
    write(0x01D04000, 0x3);  // ULCON1
    write(0x01D04028, 33);   // UBRDIV1
    write(0x01D04004, 0x5);  // UCON1: receiver and transmitter on
    board.uart1.send_from_host("z");
    write(0x01D04020, 'a');  // UTXH1: the FIFO empties at once into the shift register
    EXPECT_EQ(read(INTPND), 1U << 2) << "UTXD1";
    board.advance_to(board.now() + board.uart1.frame_time());
    EXPECT_EQ(read(INTPND), (1U << 2) | (1U << 6)) << "URXD1";
    write(0x01E00024, read(INTPND));
    write(PCONG, 0x00FF);     // EINT0..3 in their function
    write(EXTINT, 0x0000);    // low level
    board.ports.drive(kivo::IoPorts::G, 0, false);
    board.ports.drive(kivo::IoPorts::G, 3, false);
    EXPECT_EQ(read(INTPND), (1U << 25) | (1U << 22)) << "EINT0 and EINT3";
}

// A run that stops gets every byte the firmware handed the transmitter.
TEST_F(BoardModelTest, PendingTransmitBytesAreDeliveredAtOnce)
{
    write(PLLCON, 0x38021);
    write(0x01D00000, 0x3);
    write(UFCON0, 0x1);
    write(UBRDIV0, 33);
    write(UCON0, 0x5);
    std::string heard;
    board.set_uart0_listener([&](std::uint8_t b) { heard.push_back(static_cast<char>(b)); });
    for (const char c : std::string("hello")) {
        write(UTXH0, static_cast<std::uint8_t>(c));
    }
    board.advance_to(board.now() + board.uart0.frame_time() + board.uart0.frame_time() / 2);
    EXPECT_EQ(board.uart0_output(), "h");
    EXPECT_EQ(board.uart0.deliver_pending_tx(), 4U) << "e in the shift register, llo in the FIFO";
    EXPECT_EQ(board.uart0_output(), "hello");
    EXPECT_EQ(heard, "hello");
    EXPECT_EQ(read(0x01D00010), 0x6U) << "UTRSTAT0: FIFO and shift register empty";
    EXPECT_EQ(board.uart0.deliver_pending_tx(), 0U);
    board.advance_to(board.now() + kSecond);
    EXPECT_EQ(board.uart0_output(), "hello") << "nothing sent twice";
}

// What the chip would do that the model does not is kept apart from guest errors, once each.
TEST_F(BoardModelTest, UnmodelledFeaturesAreReportedAsUnimplemented)
{
    write(0x01D70040, 0x3);  // RTCCON: open, with a test mode
    write(0x01D70040, 0x5);
    write(UCON0, 0x2);       // receiver by DMA
    ASSERT_EQ(board.errors.unimplemented().size(), 2U);
    EXPECT_EQ(board.errors.unimplemented()[0].what, "RTC: RTCCON selects a test mode of the RTC");
    EXPECT_EQ(board.errors.unimplemented()[0].address, 0x01D70040U);
    EXPECT_EQ(board.errors.unimplemented()[1].what, "UART0: UCON0 selects a DMA transfer mode");
    EXPECT_FALSE(board.errors.any());
}

// Past the errors kept, the rest are counted.
TEST_F(BoardModelTest, ErrorsBeyondTheKeptOnesAreCounted)
{
    unsigned heard = 0;
    board.errors.set_listener([&](const kivo::GuestError &) { ++heard; });
    const std::size_t total = kivo::GuestErrors::kKept + 3;
    for (std::size_t i = 0; i < total; ++i) {
        read(0x01D0002C);
    }
    EXPECT_EQ(board.errors.all().size(), kivo::GuestErrors::kKept);
    EXPECT_EQ(board.errors.dropped(), 3U);
    EXPECT_EQ(board.errors.count(), total);
    EXPECT_EQ(heard, total);
    board.errors.clear();
    EXPECT_EQ(board.errors.count(), 0U);
}

}  // namespace
