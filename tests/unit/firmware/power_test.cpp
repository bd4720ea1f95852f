// Clock gating by device number, checked against CLKCON as the chip holds it.

#include "tests/support/firmware_fixture.h"
#include "tests/support/chip_map.h"

#include "power.h"

namespace {

// Runs power_on and power_off against preset values of CLKCON and compares the whole register
// afterwards, so a clock changed by mistake fails as surely as one left unchanged. The table
// covers dependencies switched on with a device, the shared BDMA clock dropped with its last user,
// and numbers that name no device. A second test presets the register and reads single devices
// back through power_status.
struct GatingCase {
    const char *what;
    std::uint32_t before;
    bool on;
    std::uint8_t device;
    std::uint32_t after;
};

class PowerTest : public FirmwareTest {};

TEST_F(PowerTest, SetsAndClearsTheClocksEachDeviceNeeds)
{
    const GatingCase cases[] = {
        {"LCD needs BDMA and GPIO", 0x0, true, LCD, 0x4C0},
        {"RTC needs BDMA only", 0x0, true, RTC, 0x880},
        {"GPIO needs BDMA only", 0x0, true, GPIO, 0x480},
        {"ZDMA needs nothing else", 0x0, true, ZDMA, 0x10},
        {"BDMA needs nothing else", 0x0, true, BDMA, 0x80},
        {"TIMER needs BDMA and GPIO", 0x0, true, TIMER, 0x488},
        {"IIS, the highest device", 0x0, true, IIS, 0x4480},
        {"15 is no device", 0x1234, true, 15, 0x1234},
        {"2 is the IDLE bit, not a device", 0x0, true, 2, 0x0},
        {"0 is the STOP bit, not a device", 0x0, true, 0, 0x0},
        {"on keeps what was on", 0x7FF8, true, UART0, 0x7FF8},
        {"off keeps BDMA while GPIO is on", 0x4C0, false, LCD, 0x480},
        {"off of the last BDMA user clears BDMA", 0x480, false, GPIO, 0x0},
        {"off of ZDMA leaves BDMA", 0x90, false, ZDMA, 0x80},
        {"off never clears GPIO as a dependency", 0x4C8, false, TIMER, 0x4C0},
        {"off of BDMA clears it even while needed", 0x4C0, false, BDMA, 0x440},
        {"off of 15 does nothing", 0x7FF8, false, 15, 0x7FF8},
    };
    for (const GatingCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The preset makes each row independent of the one before it.
        set_reg(chip::kCLKCON, c.before);
        if (c.on) {
            power_on(c.device);
        } else {
            power_off(c.device);
        }
        EXPECT_EQ(reg(chip::kCLKCON), c.after);
    }
}

TEST_F(PowerTest, StatusReadsTheDeviceBit)
{
    // 0x4C0 is GPIO 0x400, BDMA 0x80 and LCD 0x40; TIMER's bit 0x8 is clear, and 255 lies beyond
    // the register.
    set_reg(chip::kCLKCON, 0x4C0);
    EXPECT_EQ(power_status(LCD), 1);
    EXPECT_EQ(power_status(GPIO), 1);
    EXPECT_EQ(power_status(TIMER), 0);
    EXPECT_EQ(power_status(255), 0);
}

}  // namespace
