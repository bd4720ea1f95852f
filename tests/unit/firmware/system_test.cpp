// Start-up of the board, the banner, the default slots and the allocator, on the host build. The
// host build's link gives the image symbols the figures of the ARM build's kivo.elf.

#include "tests/support/firmware_fixture.h"

#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"
#include "s3cev40.h"
#include "system.h"

namespace {

const std::string kImage = std::string(KIVO_ARM_IMAGE_DIR) + "/kivo.elf";

// The banner's memory figures, from "Memoria total usada" to the closing rule.
std::string memory_lines(const std::string &banner)
{
    const std::string rule = "\n*******************************************\n";
    const std::size_t from = banner.find("\nMemoria total usada");
    const std::size_t to = from == std::string::npos ? from : banner.find(rule, from);
    return to == std::string::npos ? "" : banner.substr(from, to + rule.size() - from);
}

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

// The host build links the ARM image's own symbols, so its banner gives the figures the image
// gives of itself when it runs on the virtual board.
TEST_F(SystemInitTest, BannerGivesTheFiguresOfTheArmImage)
{
    kivo::Board arm_board;
    kivo::Runner runner(arm_board);
    runner.load(kivo::ElfImage::load(kImage));
    ASSERT_EQ(runner.run_until(300 * kivo::kMillisecond), kivo::Runner::Stop::TimeReached);
    const std::string arm = memory_lines(arm_board.uart0_output());
    ASSERT_NE(arm, "") << arm_board.uart0_output();
    sys_init();
    const std::string out = uart_sent();
    EXPECT_EQ(memory_lines(out), arm) << out;
    EXPECT_EQ(out.substr(out.size() - 45), "\n*******************************************\n");
}

// One test, since the allocator's position lives for the whole process.
TEST_F(SystemInitTest, GetmemHandsOutAlignedBlocksBelowTheWallpaper)
{
    auto at = [](void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); };
    const std::uint32_t end = kivo::ElfImage::load(kImage).symbol("_image_end").value_or(0);
    ASSERT_NE(end, 0U);
    const std::uint32_t first = (end + 3U) & ~3U;
    EXPECT_EQ(at(getmem(1)), first) << "first block: the image end rounded up to 4";
    EXPECT_EQ(at(getmem(1)), first + 4);
    EXPECT_EQ(at(getmem(0)), first + 8);
    EXPECT_EQ(at(getmem(0)), first + 8) << "a zero-size block reserves nothing";
    EXPECT_EQ(at(getmem(6)), first + 8);
    EXPECT_EQ(at(getmem(4)), first + 16);
    const std::uint32_t left = WALLPAPER_ADDRESS - (first + 20);
    EXPECT_EQ(getmem(left + 1), nullptr) << "a block reaching into the wallpaper";
    EXPECT_EQ(getmem(0xFFFFFFFFU), nullptr) << "a size that wraps the address space";
    EXPECT_EQ(at(getmem(left)), first + 20) << "a refused request takes nothing";
    EXPECT_EQ(getmem(1), nullptr) << "the area is used up";
}

}  // namespace
