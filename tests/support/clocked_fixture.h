#pragma once
// Fixture for drivers that count time: the board's PLL and the firmware's mclk at 64 MHz as
// sys_init leaves them, the interrupt controller vectored with IRQ on, and the core taking IRQs.

#include "firmware_fixture.h"
#include "s3cev40.h"
#include "system.h"

class ClockedTest : public FirmwareTest {
protected:
    static constexpr std::uint32_t kPllcon = 0x01D80000;
    static constexpr std::uint32_t kPll64MHz = 0x38021;
    static constexpr std::uint32_t kIntcon = 0x01E00000;
    static constexpr std::uint32_t kIntmsk = 0x01E0000C;
    static constexpr std::uint32_t kIntpnd = 0x01E00004;

    // Virtual time of one register access by the host build at 64 MHz.
    static constexpr kivo::Time kAccess = kivo::cycles_to_time(kivo::HostBoard::kCyclesPerAccess, 64000000);

    ClockedTest()
    {
        set_reg(kPllcon, kPll64MHz);
        mclk = 64000000U;
        set_reg(kIntcon, 0x1);       // vectored, IRQ line on, FIQ off
        host.set_cpsr(0x13);         // supervisor mode, IRQ and FIQ enabled
    }
    ~ClockedTest() override { mclk = CLKIN; }

    // Virtual time that a call of the firmware takes.
    template <typename F>
    kivo::Time time_of(F &&call)
    {
        const kivo::Time start = host.board.now();
        call();
        return host.board.now() - start;
    }
};
