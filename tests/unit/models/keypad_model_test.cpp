// The keypad matrix as the bus and the keypad line show it.

#include "tests/support/model_fixture.h"

namespace {

using kivo::kMicrosecond;
using kivo::Time;

constexpr std::uint32_t kKeypad = 0x06000000;
constexpr std::uint32_t kPconb = chip::kPCONB;
constexpr std::uint32_t kPcong = chip::kPCONG;
constexpr std::uint32_t kPdatg = chip::kPDATG;
constexpr std::uint32_t kExtint = chip::kEXTINT;
constexpr unsigned kEint1Source = 24;

class KeypadModelTest : public ModelTest {
protected:
    bool line_high() { return (rd(kPdatg) & 0x2U) != 0; }
};

// Key 0 alone shows only in row 0's read, as bit 3; several driven rows read as one.
TEST_F(KeypadModelTest, RowSelectByAddressLines)
{
    board.keypad.press(0);
    board.keypad.press(6);
    struct Case {
        std::uint32_t offset;
        std::uint32_t value;
    };
    const Case cases[] = {
        {0x1C, 0x07}, {0x1A, 0x0D}, {0x16, 0x0F}, {0x0E, 0x0F},  // one row each
        {0xFD, 0x07}, {0xFB, 0x0D},                              // higher address bits ignored
        {0x18, 0x05},                                            // rows 0 and 1 together
        {0x1E, 0x0F},                                            // no row driven
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(rd(kKeypad + c.offset, 1), c.value);
    }
}

TEST_F(KeypadModelTest, LineIsLowWhileAnyKeyIsDown)
{
    EXPECT_TRUE(line_high());
    board.keypad.press(3);
    board.keypad.press(12);
    EXPECT_FALSE(line_high());
    board.keypad.release(3);
    EXPECT_FALSE(line_high());
    board.keypad.release(12);
    EXPECT_TRUE(line_high());
}

// A bouncing contact flips the line; with PG1 as EINT1 on falling edges each closing requests.
TEST_F(KeypadModelTest, BouncingPressGivesAFallingEdgePerClosing)
{
    wr(kPcong, 0xC);
    wr(kExtint, 0x20);
    const Time p = 200 * kMicrosecond;
    board.keypad.press(9, {3, p});
    unsigned edges = 0;
    bool was_high = false;
    for (unsigned half = 0; half < 16; ++half) {
        const bool high = line_high();
        EXPECT_EQ(high, half < 6 && half % 2 == 1) << half;
        if (pending(kEint1Source)) {
            ++edges;
            clear_pending(kEint1Source);
        }
        was_high = high;
        step(p);
    }
    EXPECT_FALSE(was_high);
    EXPECT_EQ(edges, 4U);
    EXPECT_TRUE(board.keypad.closed(9));
}

TEST_F(KeypadModelTest, AccessesTheBoardRejects)
{
    expect_guest_error("word read", [&] { rd(kKeypad + 0x1C); });
    expect_guest_error("write", [&] { wr(kKeypad + 0x1C, 0, 1); });
    wr(kPconb, 0x6FF);  // PB8 an output: nGCS3 never selects the bank
    expect_guest_error("read without chip select", [&] { rd(kKeypad + 0x1C, 1); });
}

}  // namespace
