// Runs one of the peer images (built for the Versatile/PB start-up) on dynarmic with nothing
// around it: the same JIT and architecture version (ARMv4T) as the virtual board, none of its
// devices, no cycle counting. The first MiB of RAM is in the JIT's page table, so the generated
// code reaches it directly; the page of the PL011 the polling loop reads is left out of the
// table, and its reads come through the memory callbacks. The run ends where the image would make
// its semihosting exit call: the instruction fetch there is refused, and the JIT stops on that.
//
//   build/host/kivo-bare-dynarmic IMAGE.elf     exit status 0 when the run reached the exit

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/cpu/elf_image.h"

namespace {

constexpr std::uint32_t kRamSize = 1U << 20;
constexpr std::uint32_t kUartPage = 0x101F1000;
constexpr std::uint32_t kPageSize = 1U << Dynarmic::A32::UserConfig::PAGE_BITS;
constexpr std::uint32_t kSupervisorCpsr = 0x000000D3;  // SVC mode, IRQ and FIQ masked, ARM state
constexpr std::uint32_t kThumbBit = 1U << 5;

using PageTable = std::array<std::uint8_t *, Dynarmic::A32::UserConfig::NUM_PAGE_TABLE_ENTRIES>;

std::string exception_name(Dynarmic::A32::Exception exception)
{
    using Dynarmic::A32::Exception;
    switch (exception) {
    case Exception::UndefinedInstruction:
        return "an undefined instruction";
    case Exception::UnpredictableInstruction:
        return "an unpredictable instruction";
    case Exception::NoExecuteFault:
        return "an instruction fetch outside the RAM";
    case Exception::Breakpoint:
        return "a breakpoint";
    default:
        return "exception " + std::to_string(static_cast<int>(exception)) + " of the JIT";
    }
}

// The machine as the JIT sees it outside the page table: the UART page, and nothing else. Any
// other access, an exception or a supervisor call is a run gone wrong; the first is kept and the
// run stopped.
class Machine final : public Dynarmic::A32::UserCallbacks {
public:
    explicit Machine(std::uint32_t exit_address) : exit_address_(exit_address) {}

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
    Dynarmic::A32::Jit *jit = nullptr;
    bool reached_exit = false;
    std::string failure;

    // Instructions are fetched from RAM only, and never at the exit: the JIT raises a
    // no-execute fault for that address instead of running the semihosting call.
    std::optional<std::uint32_t> MemoryReadCode(std::uint32_t address) override
    {
        if (address == exit_address_ || address >= kRamSize) {
            return std::nullopt;
        }
        return ram_word(address);
    }

    std::uint8_t MemoryRead8(std::uint32_t address) override
    {
        return static_cast<std::uint8_t>(read(address, 1));
    }
    std::uint16_t MemoryRead16(std::uint32_t address) override
    {
        return static_cast<std::uint16_t>(read(address, 2));
    }
    std::uint32_t MemoryRead32(std::uint32_t address) override { return read(address, 4); }
    std::uint64_t MemoryRead64(std::uint32_t address) override
    {
        return read(address, 4) | std::uint64_t{read(address + 4, 4)} << 32;
    }
    void MemoryWrite8(std::uint32_t address, std::uint8_t value) override { write(address, 1, value); }
    void MemoryWrite16(std::uint32_t address, std::uint16_t value) override { write(address, 2, value); }
    void MemoryWrite32(std::uint32_t address, std::uint32_t value) override { write(address, 4, value); }
    void MemoryWrite64(std::uint32_t address, std::uint64_t value) override
    {
        write(address, 4, static_cast<std::uint32_t>(value));
        write(address + 4, 4, static_cast<std::uint32_t>(value >> 32));
    }

    void InterpreterFallback(std::uint32_t pc, std::size_t) override { stop("no translation for the code", pc); }
    void CallSVC(std::uint32_t) override { stop("a supervisor call", jit->Regs()[15]); }
    void ExceptionRaised(std::uint32_t pc, Dynarmic::A32::Exception exception) override
    {
        if (exception == Dynarmic::A32::Exception::NoExecuteFault && pc == exit_address_) {
            reached_exit = true;
            jit->HaltExecution();
            return;
        }
        stop(exception_name(exception), pc);
    }
    // Cycle counting is off: the JIT never asks.
    void AddTicks(std::uint64_t) override {}
    std::uint64_t GetTicksRemaining() override { return 0; }

private:
    std::uint32_t ram_word(std::uint32_t address) const
    {
        std::uint32_t word = 0;
        std::memcpy(&word, &ram[address], sizeof word);
        return word;
    }

    bool in_ram(std::uint32_t address, std::uint32_t size) const { return address <= kRamSize - size; }

    std::uint32_t read(std::uint32_t address, std::uint32_t size)
    {
        if (address - kUartPage < kPageSize) {
            return 0x90;  // flag register: transmit FIFO empty, receive FIFO empty
        }
        // Accesses that reach here in RAM are those the JIT did not take through the table.
        if (in_ram(address, size)) {
            std::uint32_t value = 0;
            std::memcpy(&value, &ram[address], size);
            return value;
        }
        stop("a read of unmapped memory", address);
        return 0;
    }

    void write(std::uint32_t address, std::uint32_t size, std::uint32_t value)
    {
        if (address - kUartPage < kPageSize) {
            return;
        }
        if (in_ram(address, size)) {
            std::memcpy(&ram[address], &value, size);
            return;
        }
        stop("a write to unmapped memory", address);
    }

    void stop(const std::string &what, std::uint32_t address)
    {
        if (failure.empty()) {
            char where[16];
            std::snprintf(where, sizeof where, "0x%08X", address);
            failure = what + " at " + where;
        }
        jit->HaltExecution();
    }

    std::uint32_t exit_address_;
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo-bare-dynarmic IMAGE.elf\n");
        return 2;
    }
    kivo::ElfImage image;
    try {
        image = kivo::ElfImage::load(argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-bare-dynarmic: %s\n", e.what());
        return 2;
    }
    const auto stop = image.symbol("semihosting_exit");
    if (!stop) {
        std::fprintf(stderr, "kivo-bare-dynarmic: %s has no semihosting_exit\n", argv[1]);
        return 2;
    }
    Machine machine(*stop);
    for (const auto &segment : image.segments) {
        if (std::uint64_t{segment.address} + segment.memory_size > kRamSize) {
            std::fprintf(stderr, "kivo-bare-dynarmic: a segment lies outside the RAM\n");
            return 1;
        }
        std::memcpy(&machine.ram[segment.address], segment.bytes.data(), segment.bytes.size());
    }

    // 8 MiB of page pointers, one for every 4 KiB of the address space; only the RAM's are set.
    const auto table = std::make_unique<PageTable>();
    for (std::uint32_t page = 0; page < kRamSize / kPageSize; ++page) {
        (*table)[page] = machine.ram.data() + std::size_t{page} * kPageSize;
    }
    Dynarmic::A32::UserConfig config;
    config.callbacks = &machine;
    config.arch_version = Dynarmic::A32::ArchVersion::v4T;
    config.page_table = table.get();
    config.enable_cycle_counting = false;
    Dynarmic::A32::Jit jit(config);
    machine.jit = &jit;
    jit.Regs()[15] = image.entry & ~1U;
    jit.SetCpsr(kSupervisorCpsr | ((image.entry & 1U) != 0 ? kThumbBit : 0));
    jit.Run();

    if (!machine.failure.empty()) {
        std::fprintf(stderr, "kivo-bare-dynarmic: run stopped by %s\n", machine.failure.c_str());
        return 1;
    }
    if (!machine.reached_exit) {
        std::fprintf(stderr, "kivo-bare-dynarmic: stopped at 0x%08X, not at the exit\n", jit.Regs()[15]);
        return 1;
    }
    return 0;
}
