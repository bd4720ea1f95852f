#include "board.h"

namespace kivo {

namespace {

using Reg = StorageBlock::Register;

// Blocks of the chip that the firmware does not drive: they keep what is written, from their
// power-on values, so that an access to them is no error but an access beside them is.
std::vector<std::unique_ptr<Device>> make_storage_blocks(GuestErrors &errors)
{
    std::vector<std::unique_ptr<Device>> blocks;
    auto add = [&](const char *name, std::uint32_t base, std::uint32_t size, std::initializer_list<Reg> regs) {
        blocks.push_back(std::make_unique<StorageBlock>(name, base, size, errors, regs));
    };
    add("system configuration", 0x01C00000, 0x0C,
        {{"SYSCFG", 0x0, 0x1}, {"NCACHBE0", 0x4, 0x0}, {"NCACHBE1", 0x8, 0x0}});
    add("bus priority", 0x01C40000, 0x4, {{"SBUSCON", 0x0, 0x80001B1B}});
    add("memory controller", 0x01C80000, 0x34,
        {{"BWSCON", 0x00, 0x0}, {"BANKCON0", 0x04, 0x700}, {"BANKCON1", 0x08, 0x700},
         {"BANKCON2", 0x0C, 0x700}, {"BANKCON3", 0x10, 0x700}, {"BANKCON4", 0x14, 0x700},
         {"BANKCON5", 0x18, 0x700}, {"BANKCON6", 0x1C, 0x18008}, {"BANKCON7", 0x20, 0x18008},
         {"REFRESH", 0x24, 0xAC0000}, {"BANKSIZE", 0x28, 0x0}, {"MRSRB6", 0x2C, 0x0}, {"MRSRB7", 0x30, 0x0}});
    add("SIO", 0x01D14000, 0x14,
        {{"SIOCON", 0x0, 0x0}, {"SIODAT", 0x4, 0x0}, {"SBRDR", 0x8, 0x0}, {"IVTCNT", 0xC, 0x0}, {"DCNTZ", 0x10, 0x0}});
    add("IIS", 0x01D18000, 0x14,
        {{"IISCON", 0x0, 0x100}, {"IISMOD", 0x4, 0x0}, {"IISPSR", 0x8, 0x0}, {"IISFCON", 0xC, 0x0}, {"IISFIF", 0x10, 0x0}});
    add("A/D converter", 0x01D40000, 0x0C,
        {{"ADCCON", 0x0, 0x20}, {"ADCPSR", 0x4, 0x0}, {"ADCDAT", 0x8, 0x0, true}});
    add("IIC", 0x01D60000, 0x10,
        {{"IICCON", 0x0, 0x0}, {"IICSTAT", 0x4, 0x0}, {"IICADD", 0x8, 0x0}, {"IICDS", 0xC, 0x0}});
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        const std::string zd = "ZDMA" + std::to_string(ch);
        const std::string bd = "BDMA" + std::to_string(ch);
        const std::initializer_list<Reg> regs{{"CON", 0x00, 0}, {"ISRC", 0x04, 0}, {"IDES", 0x08, 0},
                                              {"ICNT", 0x0C, 0}, {"CSRC", 0x10, 0, true},
                                              {"CDES", 0x14, 0, true}, {"CCNT", 0x18, 0, true}};
        add(ch == 0 ? "ZDMA0" : "ZDMA1", 0x01E80000 + 0x20 * ch, 0x1C, regs);
        add(ch == 0 ? "BDMA0" : "BDMA1", 0x01F80000 + 0x20 * ch, 0x1C, regs);
    }
    return blocks;
}

}  // namespace

Board::Board() : ram(kRamSize, 0), rom(kRomSize, 0), storage_(make_storage_blocks(errors))
{
    errors.set_clock([this] { return scheduler.now(); });
    for (Device *d : devices()) {
        bus.attach(*d);
    }
    for (const auto &d : storage_) {
        bus.attach(*d);
    }
    intc.set_line_listener([] {});
    lcd.set_memory([this](std::uint32_t address, std::uint32_t length) -> const std::uint8_t * {
        return ram_at(address, length);
    });
    uart0.set_transmit_sink([this](std::uint8_t byte) {
        uart0_output_.push_back(static_cast<char>(byte));
        if (uart0_listener_) {
            uart0_listener_(byte);
        }
    });
}

// The modelled devices, in the order they are reset: the keypad drives its line into the ports.
std::array<Device *, 11> Board::devices()
{
    return {&clock, &intc, &watchdog, &ports, &uart0, &uart1, &timers, &rtc, &lcd, &segments, &keypad};
}

void Board::reset()
{
    scheduler.clear();
    for (Device *d : devices()) {
        d->reset();
    }
    for (const auto &d : storage_) {
        d->reset();
    }
    buttons.reset();
}

std::uint8_t *Board::ram_at(std::uint32_t address, std::uint32_t length)
{
    if (address < kRamBase || length > kRamSize || address - kRamBase > kRamSize - length) {
        return nullptr;
    }
    return ram.data() + (address - kRamBase);
}

}  // namespace kivo
