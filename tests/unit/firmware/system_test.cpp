// Start-up of the board, the banner, the default slots and the allocator, on the host build. The
// host build's link gives the image symbols the figures of a reference image:
// code 0x0C100000..0x0C109080 (36992 B), data to 0x0C11478F (8455 B), total 45447 B.

#include "tests/support/firmware_fixture.h"

#include "s3cev40.h"
#include "system.h"

namespace {

class SystemInitTest : public FirmwareTest {
protected:
    void TearDown() override
    {
        mclk = CLKIN;
        FirmwareTest::TearDown();
    }
};

TEST_F(SystemInitTest, LeavesClocksInterruptsAndPortsAsDriversExpect)
{
    const std::uintptr_t boot_reset = 0x1234;
    host.set_slot(0, boot_reset);
    sys_init();
    EXPECT_EQ(mclk, 64000000U);
    EXPECT_EQ(board.clock.mclk_hz(), 64000000U);
    EXPECT_EQ(reg(0x01E0000C), 0xFFFFFFFFU & 0x07FFFFFFU) << "INTMSK: every source and the global bit";
    EXPECT_EQ(reg(0x01E00000), 1U) << "INTCON: vectored, IRQ on, FIQ off";
    EXPECT_EQ(reg(0x01E00008), 0U) << "INTMOD";
    EXPECT_EQ(reg(0x01D80004), 0x7FF8U) << "CLKCON";
    EXPECT_EQ(reg(0x01D30000), 0U) << "WTCON";
    EXPECT_EQ(reg(0x01D20054), 0U) << "EXTINTPND";
    const struct {
        std::uint32_t address;
        std::uint32_t value;
    } ports[] = {{0x01D20000, 0xFE},   {0x01D20008, 0x14F},  {0x01D20010, 0x5FF555FF}, {0x01D20018, 0x94FB},
                 {0x01D2001C, 0xAAAA}, {0x01D20024, 0xFF},   {0x01D20028, 0x255A9},    {0x01D20030, 0x1FF},
                 {0x01D20034, 0x251A}, {0x01D2003C, 0x74},   {0x01D20040, 0xF5FF},     {0x01D20048, 0x30},
                 {0x01D2004C, 0x7},    {0x01D20050, 0x22000220}};
    // PUPE is 0x1FB after the ports, then the console turns off the pull-ups of PE1 and PE2.
    for (const auto &p : ports) {
        EXPECT_EQ(reg(p.address), p.value) << std::hex << p.address;
    }
    EXPECT_FALSE(board.leds.left() || board.leds.right()) << "both LEDs off after the ports are set";
    EXPECT_EQ(host.cpsr() & 0xDFU, 0x53U) << "supervisor mode, IRQ enabled, FIQ disabled";

    EXPECT_EQ(host.slot(0), boot_reset) << "pISR_RESET belongs to the boot program";
    EXPECT_EQ(host.slot(5), 0U) << "the reserved word is not written";
    EXPECT_EQ(host.slot(2), reinterpret_cast<std::uintptr_t>(isr_SWI_dummy));
    EXPECT_EQ(host.slot(7), reinterpret_cast<std::uintptr_t>(isr_FIQ_dummy));
    EXPECT_EQ(host.slot(8 + 20), reinterpret_cast<std::uintptr_t>(isr_TICK_dummy));
    EXPECT_EQ(host.slot(8 + 25), reinterpret_cast<std::uintptr_t>(isr_USB_dummy));
    for (unsigned slot = 1; slot < 34; ++slot) {
        EXPECT_TRUE(slot == 5 || host.slot(slot) != 0) << "slot " << slot << " has no handler";
    }
}

TEST_F(SystemInitTest, BannerGivesTheFiguresOfTheImage)
{
    sys_init();
    const std::string out = uart_sent();
    const char *lines[] = {
        "\n- Reloj .............. 64 MHz\n",
        "\nMemoria total usada: 44KB (45447 B, 0%)",
        "\n- Programa ........... 36KB (36992 B)",
        "\n    Dir. de inicio ... 0xc100000",
        "\n    Dir. de fin ...... 0xc10907f",
        "\n- Datos globales ..... 8KB (8455 B)",
        "\n    Dir. de inicio ... 0xc109080",
        "\n    Dir. de fin ...... 0xc11478e",
        "\n*******************************************\n",
    };
    std::size_t at = 0;
    for (const char *line : lines) {
        const std::size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << out;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(out.substr(out.size() - 45), "\n*******************************************\n");
}

// One test, since the allocator's position lives for the whole process.
TEST_F(SystemInitTest, GetmemHandsOutAlignedBlocksBelowTheWallpaper)
{
    auto at = [](void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); };
    EXPECT_EQ(at(getmem(1)), 0x0C114790U) << "first block: the image end rounded up to 4";
    EXPECT_EQ(at(getmem(1)), 0x0C114794U);
    EXPECT_EQ(at(getmem(0)), 0x0C114798U);
    EXPECT_EQ(at(getmem(0)), 0x0C114798U) << "a zero-size block reserves nothing";
    EXPECT_EQ(at(getmem(6)), 0x0C114798U);
    EXPECT_EQ(at(getmem(4)), 0x0C1147A0U);
    const std::uint32_t left = WALLPAPER_ADDRESS - 0x0C1147A4U;
    EXPECT_EQ(getmem(left + 1), nullptr) << "a block reaching into the wallpaper";
    EXPECT_EQ(getmem(0xFFFFFFFFU), nullptr) << "a size that wraps the address space";
    EXPECT_EQ(at(getmem(left)), 0x0C1147A4U) << "a refused request takes nothing";
    EXPECT_EQ(getmem(1), nullptr) << "the area is used up";
}

}  // namespace
