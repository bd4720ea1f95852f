#include "board/cpu/memory_timing.h"

#include <algorithm>

#include "board/soc/bus.h"

namespace kivo {

namespace {

constexpr std::uint32_t kInternalBase = 0x01C00000;
constexpr std::uint32_t kInternalEnd = 0x02000000;
constexpr std::uint32_t kBankBytes = 0x02000000;  // banks 0..6 each start 32 MB after the last

// The clocks of BANKCON's two-bit set-up and hold fields (Tacs, Tcos, Tcoh, Tcah), of the access
// time Tacc and of the page-mode access time Tacp.
constexpr unsigned kSetupClocks[] = {0, 1, 2, 4};
constexpr unsigned kAccessClocks[] = {1, 2, 3, 4, 6, 8, 10, 14};
constexpr unsigned kPageClocks[] = {2, 3, 4, 6};
// SDRAM: the RAS-to-CAS delay of BANKCON6/7 and the CAS latency of MRSRB6/7.
constexpr unsigned kRcdClocks[] = {2, 3, 4, 4};
constexpr unsigned kCasClocks[] = {1, 1, 2, 3, 3, 3, 3, 3};

}  // namespace

MemoryTiming::MemoryTiming() { set(Registers{}); }

void MemoryTiming::load(const Bus &bus)
{
    auto word = [&bus](std::uint32_t offset, std::uint32_t otherwise) {
        return bus.peek(kBase + offset).value_or(otherwise);
    };
    Registers r;
    r.bwscon = word(0x00, 0);
    for (unsigned b = 0; b < 8; ++b) {
        r.bankcon[b] = word(0x04 + 4 * b, r.bankcon[b]);
    }
    r.banksize = word(0x28, 0);
    r.mrsrb6 = word(0x2C, 0);
    r.mrsrb7 = word(0x30, 0);
    set(r);
}

void MemoryTiming::set(const Registers &regs)
{
    regs_ = regs;
    for (unsigned b = 0; b < 8; ++b) {
        const std::uint32_t con = regs.bankcon[b];
        // DWn, bits 4n+1..4n: 00 is 8 bits, 01 16, 10 32. Bank 0's is strapped on the board (its
        // 16-bit flash).
        const unsigned dw = b == 0 ? 1 : (regs.bwscon >> (4 * b)) & 3;
        const unsigned width = dw == 0 ? 1 : dw == 1 ? 2 : 4;
        const bool sdram = b >= 6 && ((con >> 15) & 3) == 3;
        Bank &bank = banks_[b];
        bank.width = width;
        if (sdram) {
            const std::uint32_t mode = b == 6 ? regs.mrsrb6 : regs.mrsrb7;
            bank.n = kRcdClocks[(con >> 2) & 3] + kCasClocks[(mode >> 4) & 7];
            bank.s = 1;
        } else {
            bank.n = kSetupClocks[(con >> 13) & 3] + kSetupClocks[(con >> 11) & 3] + kAccessClocks[(con >> 8) & 7] +
                     kSetupClocks[(con >> 6) & 3] + kSetupClocks[(con >> 4) & 3];
            bank.s = (con & 3) != 0 ? kPageClocks[(con >> 2) & 3] : bank.n;
        }
    }
    // BANKSIZE's BK76MAP: bank 6's size, after which bank 7 starts (000 is 32 MB).
    static constexpr std::uint32_t kMegabytes[] = {32, 32, 32, 32, 2, 4, 8, 16};
    bank7_base_ = 0x0C000000 + kMegabytes[regs.banksize & 7] * 0x100000;
}

unsigned MemoryTiming::bank(std::uint32_t address) const
{
    if (address >= kInternalBase && address < kInternalEnd) {
        return kInternal;
    }
    if (address >= bank7_base_ && address < 0x10000000) {
        return 7;
    }
    return std::min<unsigned>(address / kBankBytes, 6);
}

MemoryTiming::Cost MemoryTiming::bank_cost(unsigned b, unsigned size) const
{
    if (b >= kInternal) {
        return {1, 1};
    }
    const Bank &bank = banks_[b];
    const unsigned transfers = std::max(1U, size / bank.width);
    const unsigned s = transfers * bank.s;
    const unsigned n = bank.n + (transfers - 1) * bank.s;
    return {static_cast<std::uint8_t>(std::min(n, 255U)), static_cast<std::uint8_t>(std::min(s, 255U))};
}

}  // namespace kivo
