// What the tools read from an image: the speed index and the font table of the bicycle computer,
// and a message that says why for an image that lacks them.

#include <algorithm>

#include "tools/kivo-sim/firmware_probe.h"
#include "lcd.h"
#include "tests/support/system_fixture.h"

namespace {

using kivo::sim::FirmwareProbe;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class FirmwareProbeTest : public SystemTest {};

TEST_F(FirmwareProbeTest, FindsTheSpeedIndexAndTheFontOfTheBicycleComputer)
{
    boot();
    const FirmwareProbe probe(image);
    // An assertion rather than an expectation, because the address is dereferenced below.
    ASSERT_TRUE(probe.speed_index_address().has_value()) << probe.speed_index_problem();
    EXPECT_EQ(probe.speed_index_problem(), "");
    // The index is read from the running board's RAM, so the firmware first has to get through its
    // start-up, then gets 100 ms more.
    ASSERT_TRUE(run_until_sent("listo para rodar\n\n", 2 * kivo::kSecond));
    ASSERT_EQ(run_for(100 * kivo::kMillisecond), kivo::Runner::Stop::TimeReached);
    EXPECT_EQ(*board.ram_at(*probe.speed_index_address(), 1), 10U) << "the index the ride starts at";

    const auto table = probe.font(board);
    ASSERT_TRUE(table.has_value()) << probe.font_problem();
    EXPECT_EQ(probe.font_problem(), "");
    // The length compared is the table's, so the array from lcd.h must be at least as long.
    EXPECT_TRUE(std::equal(table->begin(), table->end(), std::begin(font))) << "the firmware's own glyphs";
}

TEST_F(FirmwareProbeTest, SaysWhatAnImageWithoutTheSymbolsLacks)
{
    // This image has neither symbol, so both lookups come back empty, each with its own message.
    boot("echo_numbers.elf");
    const FirmwareProbe probe(image);
    EXPECT_FALSE(probe.speed_index_address().has_value());
    EXPECT_EQ(probe.speed_index_problem(), "the image has no speed index ci (an extern \"C\" symbol)");
    EXPECT_FALSE(probe.font(board).has_value());
    EXPECT_EQ(probe.font_problem(), "the image has no font table 'font' (an extern \"C\" symbol)");
}

// Symbols as a compiler may leave them: under a C++ name, or of the wrong size.
TEST(FirmwareProbe, NamesASymbolItCannotUse)
{
    // In a mangled name the number gives the length of the identifier after it: 2ci is ci, inside
    // an unnamed namespace or static, and worth naming in the message. 3cix is another variable,
    // cix, so it gets the plain message. The last case has the right name but the wrong size.
    const struct {
        const char *name;
        std::uint32_t size;
        const char *speed_index_problem;
    } cases[] = {
        {"_ZN12_GLOBAL__N_12ciE", 1,
         "the image has no speed index ci (an extern \"C\" symbol); it has the C++ name _ZN12_GLOBAL__N_12ciE instead"},
        {"_ZL2ci", 1, "the image has no speed index ci (an extern \"C\" symbol); it has the C++ name _ZL2ci instead"},
        {"_ZL3cix", 1, "the image has no speed index ci (an extern \"C\" symbol)"},
        {"ci", 4, "the image's speed index ci takes 4 bytes, not 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An image built by hand, with no segments: the symbol's name and size are enough to get
        // these messages. The two maps share the name as their key.
        kivo::ElfImage image;
        image.symbols[c.name] = 0x0C105000;
        image.symbol_sizes[c.name] = c.size;
        const FirmwareProbe probe(image);
        EXPECT_FALSE(probe.speed_index_address().has_value());
        EXPECT_EQ(probe.speed_index_problem(), c.speed_index_problem);
    }

    kivo::ElfImage image;
    image.symbols["font"] = 0x0C103000;
    // 16 fits neither accepted size: 4096 for the glyphs themselves, 4 for a reference to them.
    image.symbol_sizes["font"] = 16;
    EXPECT_EQ(FirmwareProbe(image).font_problem(),
              "the image's font table 'font' takes 16 bytes, neither the table's 4096 nor a reference's 4");
}

}  // namespace
