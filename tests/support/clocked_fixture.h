#pragma once
// Fixture for drivers that count time: the board's PLL and the firmware's mclk at 64 MHz as
// sys_init leaves them, the interrupt controller vectored with IRQ on, and the core taking IRQs.

#include "tests/support/board_setup.h"
#include "tests/support/chip_map.h"
#include "tests/support/firmware_fixture.h"
#include "s3cev40.h"
#include "system.h"

class ClockedTest : public FirmwareTest {
protected:
    static constexpr std::uint32_t kPllcon = chip::kPLLCON;
    static constexpr std::uint32_t kIntcon = chip::kINTCON;
    static constexpr std::uint32_t kIntmsk = chip::kINTMSK;
    static constexpr std::uint32_t kIntpnd = chip::kINTPND;

    // Virtual time of one register access by the host build at 64 MHz.
    static constexpr kivo::Time kAccess = kivo::cycles_to_time(kivo::HostBoard::kCyclesPerAccess, 64000000);

    ClockedTest()
    {
        set_pll_64mhz(board);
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
