#pragma once
// Fixture for the core on its own: boots core_probe.elf, then places instructions at its probe
// code and runs them from chosen registers. Every exception slot of the boot program's table
// sends the core to a landing of its own, so that a test sees which exception was taken and the
// state the core entered it with.

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "board/cpu/memory_map.h"
#include "tests/support/chip_map.h"
#include "tests/support/system_fixture.h"

namespace arm7 {
constexpr std::uint32_t kUsr = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13, kAbt = 0x17, kUnd = 0x1B, kSys = 0x1F;
constexpr std::uint32_t kT = 0x20, kF = 0x40, kI = 0x80;
constexpr std::uint32_t kN = 1U << 31, kZ = 1U << 30, kC = 1U << 29, kV = 1U << 28;
constexpr std::uint32_t kAddR0 = 0xE2800001;    // add r0, r0, #1
constexpr std::uint32_t kLoopHere = 0xEAFFFFFE;  // b .
constexpr std::uint16_t kThumbLoopHere = 0xE7FE;  // b .
}  // namespace arm7

class CoreTest : public SystemTest {
protected:
    // The landings are the last words of the probe code; what comes before is the tests'.
    static constexpr unsigned kLandings = 112;
    static constexpr std::uint32_t kGlobal = 1U << 26;
    static constexpr unsigned kSource = 13;  // timer 0

    void SetUp() override
    {
        boot("core_probe.elf");
        ASSERT_EQ(run_for(100 * kivo::kMicrosecond), kivo::Runner::Stop::TimeReached);
        code = symbol("probe_code");
        data = symbol("probe_data");
        for (unsigned slot = 1; slot < 16; ++slot) {
            poke(BOOT_SLOT_TABLE + 4 * slot, landing(slot));
        }
    }

    // Exception slots: 1 undefined, 2 SWI, 3 prefetch abort, 4 data abort, 6 IRQ, 7 FIQ.
    std::uint32_t landing(unsigned slot) const { return code + 4 * (kLandings + slot); }

    void poke(std::uint32_t address, std::uint32_t word) { std::memcpy(board.ram_at(address, 4), &word, 4); }
    std::uint32_t peek(std::uint32_t address) const
    {
        std::uint32_t word;
        std::memcpy(&word, const_cast<kivo::Board &>(board).ram_at(address, 4), 4);
        return word;
    }

    // Writes ARM instructions from `at` on, leaving the core as it is.
    void write_code(std::uint32_t at, std::initializer_list<std::uint32_t> insns)
    {
        for (std::uint32_t insn : insns) {
            runner.patch_code(at, insn);
            at += 4;
        }
    }
    // Writes Thumb instructions from `at` (a multiple of 2) on: the first at the lower address,
    // which is the lower half of a word.
    void write_thumb(std::uint32_t at, std::initializer_list<std::uint16_t> halves)
    {
        for (std::uint16_t half : halves) {
            const std::uint32_t word = at & ~3U, shift = 8 * (at & 2);
            runner.patch_code(word, (peek(word) & ~(0xFFFFU << shift)) | (std::uint32_t{half} << shift));
            at += 2;
        }
    }

    // Places the instructions at the start of the probe code and points the core at them.
    void place(std::initializer_list<std::uint32_t> insns, std::uint32_t cpsr = arm7::kSvc | arm7::kI | arm7::kF)
    {
        write_code(code, insns);
        runner.set_reg(kivo::CoreReg::Cpsr, cpsr);
        runner.set_reg(kivo::CoreReg::Pc, code);
    }
    // The same in Thumb state (the T bit is added to `cpsr`), from `at` (the probe code's start
    // unless given).
    void place_thumb(std::initializer_list<std::uint16_t> halves, std::uint32_t cpsr = arm7::kSvc | arm7::kI | arm7::kF,
                     std::uint32_t at = 0)
    {
        at = at == 0 ? code : at;
        write_thumb(at, halves);
        runner.set_reg(kivo::CoreReg::Cpsr, cpsr | arm7::kT);
        runner.set_reg(kivo::CoreReg::Pc, at);
    }

    void set(kivo::CoreReg reg, std::uint32_t value) { runner.set_reg(reg, value); }
    std::uint32_t get(kivo::CoreReg reg) const { return runner.reg(reg); }
    void set(unsigned reg, std::uint32_t value) { runner.set_core_register(reg, value); }
    std::uint32_t get(unsigned reg) const { return runner.core_register(reg); }
    std::uint32_t mode() const { return runner.cpsr() & 0x1F; }

    void run() { ASSERT_EQ(run_for(20 * kivo::kMicrosecond), kivo::Runner::Stop::TimeReached); }

    // An IRQ request from timer 0, pending and unmasked at the controller (non-vectored).
    void request_irq()
    {
        board.bus.write(chip::kINTMOD, 0, 4);
        board.bus.write(chip::kINTCON, 0x4, 4);
        board.bus.write(chip::kINTMSK, ~((1U << kSource) | kGlobal), 4);
        board.intc.raise(kSource);
    }
    // The same request routed to FIQ.
    void request_fiq()
    {
        board.bus.write(chip::kINTMOD, 1U << kSource, 4);
        board.bus.write(chip::kINTCON, 0x0, 4);
        board.bus.write(chip::kINTMSK, ~((1U << kSource) | kGlobal), 4);
        board.intc.raise(kSource);
    }

    std::uint32_t code = 0;
    std::uint32_t data = 0;
};
