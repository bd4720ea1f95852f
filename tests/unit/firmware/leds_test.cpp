// The LED driver against port B of the board: lit means an output pin driving low.

#include "tests/support/firmware_fixture.h"
#include "tests/support/chip_map.h"

#include "leds.h"

namespace {

class LedsTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        leds_init();
        board.leds.clear_history();
    }
    std::uint32_t led_pins() { return reg(chip::kPDATB) & 0x600U; }
};

TEST_F(LedsTest, InitLeavesBothOffWithPinsHigh)
{
    EXPECT_EQ(led_status(LEFT_LED), 0);
    EXPECT_EQ(led_status(RIGHT_LED), 0);
    EXPECT_EQ(led_pins(), 0x600U);
    EXPECT_FALSE(board.leds.left());
    EXPECT_FALSE(board.leds.right());
}

TEST_F(LedsTest, ToggleTwiceRestoresThePinAndLeavesTheOtherAlone)
{
    led_on(RIGHT_LED);
    set_reg(chip::kPDATB, reg(chip::kPDATB) | 0x1U);  // another port B output, to see it kept
    led_toggle(LEFT_LED);
    EXPECT_TRUE(board.leds.left());
    EXPECT_EQ(led_status(LEFT_LED), 1);
    led_toggle(LEFT_LED);
    EXPECT_FALSE(board.leds.left());
    EXPECT_EQ(led_status(LEFT_LED), 0);
    EXPECT_EQ(reg(chip::kPDATB) & 0x601U, 0x201U);  // right still lit, pin 0 still high
    ASSERT_EQ(board.leds.history().size(), 3U);
    EXPECT_TRUE(board.leds.history()[1].left && board.leds.history()[1].right);
}

TEST_F(LedsTest, StatusOfEachMask)
{
    led_on(RIGHT_LED);
    EXPECT_EQ(led_status(RIGHT_LED), 1) << "the right LED reads 1, not its mask 2";
    EXPECT_EQ(led_status(LEFT_LED), 0);
    EXPECT_EQ(led_status(LEFT_LED | RIGHT_LED), 2);
    led_on(LEFT_LED | RIGHT_LED);
    EXPECT_EQ(led_status(LEFT_LED | RIGHT_LED), 3);
    EXPECT_TRUE(board.leds.left() && board.leds.right());
    led_off(LEFT_LED | RIGHT_LED);
    EXPECT_EQ(led_pins(), 0x600U);
}

}  // namespace
