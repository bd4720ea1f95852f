#pragma once
// What a bus access costs on the board, in MCLK cycles, from the memory controller's registers as
// the firmware (or the boot program) leaves them:
//   - BWSCON gives each bank's bus width (bank 0's comes from the board's OM pins: 16 bits); an
//     access wider than the bus is made as several transfers, the first one N, the others S;
//   - BANKCON0..5 (and 6, 7 when they hold ROM or SRAM) give a transfer Tacs + Tcos + Tacc +
//     Tcoh + Tcah cycles, and Tacp for an S transfer in page mode;
//   - an SDRAM bank (6 or 7 with the memory type 11) opens the row and reads after the CAS latency
//     of its mode register (MRSRB6/7): an N transfer takes Trcd + CL cycles, each S transfer of
//     the same burst one more cycle. Writes cost what reads do; refresh is not modelled;
//   - the on-chip registers (0x01C00000..0x01FFFFFF) take one cycle, whatever the access.
// The banks start where the chip puts them (bank n at n * 32 MB; banks 6 and 7 split their 64 MB
// by BANKSIZE).

#include <array>
#include <cstdint>

namespace kivo {

class Bus;

class MemoryTiming {
public:
    // An access of `size` bytes (1, 2 or 4): what it costs as the first of a burst (N) and as
    // one that follows its neighbour (S).
    struct Cost {
        std::uint8_t n;
        std::uint8_t s;
    };

    // The controller at its power-on values.
    MemoryTiming();

    // Reads BWSCON, BANKCON0..7, BANKSIZE and MRSRB6/7 through the bus (peeked: no read effect).
    void load(const Bus &bus);

    Cost cost(std::uint32_t address, unsigned size) const { return bank_cost(bank(address), size); }
    Cost bank_cost(unsigned bank, unsigned size) const;
    // The bank an address falls in: 0..7, or kInternal for the on-chip registers.
    static constexpr unsigned kInternal = 8;
    unsigned bank(std::uint32_t address) const;

    // The registers the costs come from, as the memory controller's block holds them.
    static constexpr std::uint32_t kBase = 0x01C80000;
    static constexpr std::uint32_t kSize = 0x34;
    static bool controls(std::uint32_t address) { return address - kBase < kSize; }

    struct Registers {
        std::uint32_t bwscon = 0;
        std::array<std::uint32_t, 8> bankcon{0x700, 0x700, 0x700, 0x700, 0x700, 0x700, 0x18008, 0x18008};
        std::uint32_t banksize = 0;
        std::uint32_t mrsrb6 = 0, mrsrb7 = 0;
        bool operator==(const Registers &) const = default;
    };
    void set(const Registers &regs);
    const Registers &registers() const { return regs_; }

private:
    Registers regs_;
    std::uint32_t bank7_base_ = 0x0E000000;
    // Per bank: a transfer's N and S cycles, and the bus width in bytes.
    struct Bank {
        unsigned n;
        unsigned s;
        unsigned width;
    };
    std::array<Bank, 8> banks_{};
};

}  // namespace kivo
