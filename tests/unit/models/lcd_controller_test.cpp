// The LCD controller model on its own: how it reads a frame from RAM, and the set-ups the panel
// cannot show.

#include <cstring>
#include <string>

#include "tests/support/chip_map.h"
#include "tests/support/firmware_fixture.h"

namespace {

// The tests put pixel bytes in RAM, program the controller through its registers and examine the
// frame that board.lcd.picture() decodes. set_up() writes a complete configuration with the
// controller still off, a test may then alter one register, and enable() comes last. A picture
// reflects registers and RAM at the time of the call, so it is fetched again after each change.
// Rejected set-ups are recognised by the text collected from board.errors.
constexpr std::uint32_t kClkcon = chip::kCLKCON;
constexpr std::uint32_t kPcond = chip::kPCOND;
constexpr std::uint32_t kLcdcon1 = chip::kLCDCON1, kLcdcon2 = chip::kLCDCON2, kSaddr1 = chip::kLCDSADDR1,
                        kSaddr2 = chip::kLCDSADDR2, kSaddr3 = chip::kLCDSADDR3, kBluelut = chip::kBLUELUT;
constexpr std::uint32_t kFrame = 0x0C200000;

class LcdControllerTest : public FirmwareTest {
protected:
    // Without port D in this function the picture is never lit, whatever the LCD registers hold.
    LcdControllerTest() { set_reg(kPcond, 0xAAAA); }

    // A 16-grey 320 x 240 frame at `address`, as the chip's manual describes the fields.
    void set_up(std::uint32_t address, std::uint32_t mode = 2, std::uint32_t pagewidth = 80, bool swap = true)
    {
        // The page width counts halfwords: 80 x 240 = 19200 halfwords, or 38400 bytes, which is
        // 320 x 240 pixels at two per byte.
        const std::uint32_t halfwords = pagewidth * 240;
        set_reg(kLcdcon2, (79U << 10) | 239U);
        // The address is split into its 4 MB bank and a halfword offset within it. kFrame gives
        // bank 0x30 and offset 0x100000, so mode 2 makes the register 0x16100000.
        set_reg(kSaddr1, (mode << 27) | ((address >> 22) & 0x3F) << 21 | ((address >> 1) & 0x1FFFFF));
        // The end is the start offset plus the frame's halfwords, 0x104B00 for kFrame. The sum is
        // not masked, so a frame ending exactly at a bank's end gives 0x200000.
        set_reg(kSaddr2, (swap ? 1U << 29 : 0U) | (((address >> 1) & 0x1FFFFF) + halfwords));
        set_reg(kSaddr3, pagewidth);
        // Bit 0 stays clear here, so this write also turns a running controller off.
        set_reg(kLcdcon1, (28U << 12) | (1U << 5));
    }
    void enable() { set_reg(kLcdcon1, reg(kLcdcon1) | 1U); }
    std::uint8_t *ram(std::uint32_t address) { return board.ram_at(address, 4); }
    // Empties the log as it reads it, so a later call returns only newer errors.
    std::string errors_text()
    {
        std::string text;
        for (const kivo::GuestError &e : board.errors.all()) {
            text += e.what + "\n";
        }
        board.errors.clear();
        guard.accept_guest_errors();
        return text;
    }
};

TEST_F(LcdControllerTest, ByteSwapDecidesWhichByteOfAWordIsLeftmost)
{
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(ram(kFrame), bytes, 4);
    set_up(kFrame);
    enable();
    kivo::LcdPicture p = board.lcd.picture();
    ASSERT_TRUE(p.lit) << p.why_not_lit;
    for (unsigned x = 0; x < 8; ++x) {
        EXPECT_EQ(p.at(x, 0), x + 1) << "ascending bytes, high nibble first; x " << x;
    }
    set_reg(kSaddr2, reg(kSaddr2) & ~(1U << 29));
    p = board.lcd.picture();
    // The four bytes form the little-endian word 0x78563412, whose nibbles from the top are these.
    const std::uint8_t unswapped[] = {7, 8, 5, 6, 3, 4, 1, 2};
    for (unsigned x = 0; x < 8; ++x) {
        EXPECT_EQ(p.at(x, 0), unswapped[x]) << "the word from bit 31 down; x " << x;
    }
    // Line 1 starts 160 bytes on.
    set_reg(kSaddr2, reg(kSaddr2) | (1U << 29));
    ram(kFrame + 160)[0] = 0xF0;
    EXPECT_EQ(board.lcd.picture().at(0, 1), 15);
}

TEST_F(LcdControllerTest, FewerGreysUseTheirOwnLevels)
{
    ram(kFrame)[0] = 0x1B;  // 4 greys: values 0, 1, 2, 3; monochrome: 0 0 0 1 1 0 1 1
    // Two bits a pixel need 80 bytes a line, hence 40 halfwords.
    set_up(kFrame, 1, 40);
    set_reg(kBluelut, 0xF950);  // value v shows the level in bits 4v+3..4v
    enable();
    kivo::LcdPicture p = board.lcd.picture();
    ASSERT_TRUE(p.lit) << p.why_not_lit;
    EXPECT_EQ(p.at(0, 0), 0);
    EXPECT_EQ(p.at(1, 0), 5);
    EXPECT_EQ(p.at(2, 0), 9);
    EXPECT_EQ(p.at(3, 0), 15);

    // Off first, so that the mode and line width do not change one at a time under a running
    // display.
    set_reg(kLcdcon1, reg(kLcdcon1) & ~1U);
    set_up(kFrame, 0, 20);
    set_reg(kLcdcon1, reg(kLcdcon1) | 1U | 2U);  // and INVVD inverts the data
    p = board.lcd.picture();
    ASSERT_TRUE(p.lit) << p.why_not_lit;
    // 0x1B is 00011011 in binary; inverted it is 11100100, with a set bit shown as level 15.
    const std::uint8_t inverted[] = {15, 15, 15, 0, 0, 15, 0, 0};
    for (unsigned x = 0; x < 8; ++x) {
        EXPECT_EQ(p.at(x, 0), inverted[x]) << x;
    }
}

TEST_F(LcdControllerTest, ShowsNothingWithoutEnvidClockOrPins)
{
    set_up(kFrame);
    EXPECT_FALSE(board.lcd.picture().lit) << "ENVID clear";
    enable();
    EXPECT_TRUE(board.lcd.picture().lit);
    set_reg(kPcond, 0x5555);
    EXPECT_FALSE(board.lcd.picture().lit) << "port D as outputs";
    // The pins are restored so that the clock is the only remaining reason for a dark picture.
    set_reg(kPcond, 0xAAAA);
    set_reg(kClkcon, reg(kClkcon) & ~0x40U);
    const kivo::LcdPicture p = board.lcd.picture();
    EXPECT_FALSE(p.lit);
    EXPECT_NE(p.why_not_lit.find("clock"), std::string::npos) << p.why_not_lit;
    board.bus.read(kLcdcon1, 4);
    EXPECT_NE(errors_text().find("LCD clock is off"), std::string::npos);
}

TEST_F(LcdControllerTest, ASetUpThePanelCannotShowIsAGuestError)
{
    struct Case {
        const char *what;
        std::uint32_t address;
        std::uint32_t register_address;  // changed after the set-up, 0 for none
        std::uint32_t value;
        const char *reason;
    };
    // Each case spoils one property of a good set-up. The bank case starts 4096 bytes below a
    // boundary, far less than a frame. The word case is off by 2, since an odd byte would vanish
    // in the halfword address.
    const Case cases[] = {
        {"dual-scan interface", kFrame, kLcdcon1, (28U << 12), "DISMODE"},
        {"8-bit interface", kFrame, kLcdcon1, (28U << 12) | (2U << 5), "DISMODE"},
        {"no video clock", kFrame, kLcdcon1, (1U << 5), "CLKVAL"},
        {"colour mode", kFrame, kSaddr1, (3U << 27) | (0x0C200000 >> 1), "colour"},
        {"wrong number of lines", kFrame, kLcdcon2, (79U << 10) | 199U, "320 x 240"},
        {"line width not the panel's", kFrame, kSaddr3, 64, "PAGEWIDTH"},
        {"end not after the frame", kFrame, kSaddr2, (1U << 29) | ((kFrame >> 1) & 0x1FFFFF), "LCDBASEL"},
        {"across a 4 MB bank", 0x0C3FF000, 0, 0, "4 MB bank"},
        {"not on a word", kFrame + 2, 0, 0, "word"},
        {"not in RAM", 0x0A000000, 0, 0, "not in RAM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Turns off what the previous case enabled, before the log is cleared and the registers
        // are rewritten.
        set_reg(kLcdcon1, 0);
        board.errors.clear();
        set_up(c.address);
        if (c.register_address != 0) {
            set_reg(c.register_address, c.value);
        }
        // Sets only bit 0, so a value the case put in LCDCON1 survives.
        enable();
        const std::string errors = errors_text();
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        EXPECT_FALSE(board.lcd.picture().lit);
    }
    // A sound set-up right at the end of a bank is fine.
    set_reg(kLcdcon1, 0);
    // The last byte is 0x0C3FFFFF: the offset 0x1FB500 plus 0x4B00 halfwords reaches 0x200000
    // without crossing the bank.
    set_up(0x0C400000 - 38400);
    enable();
    EXPECT_TRUE(board.lcd.picture().lit);
}

}  // namespace
