#pragma once
// The board's memory as the core sees it: the engine's callbacks for everything its page table
// does not hold (ROM, RAM the image may not write, device registers, nothing at all), the
// ARM7TDMI's results for transfers that are not aligned, and the code view that puts traps in
// place of the instructions the runner carries out. The interpreted instructions make their
// accesses through the same rules (DataPort).

#include <cstdint>
#include <optional>

#include "board/cpu/arm7_system.h"
#include "board/cpu/arm_engine.h"

namespace kivo {

class Runner;

class RunnerMemory final : public EngineHost, public DataPort {
public:
    explicit RunnerMemory(Runner &runner) : r_(runner) {}

    // RAM or ROM behind `address` (nullptr elsewhere).
    const std::uint8_t *readable(std::uint32_t address, std::uint32_t size) const;
    bool writable(std::uint32_t address, std::uint32_t size) const;
    // Whether the access last taken over was a store into the interrupt controller (asked once).
    bool take_store_site();

    // EngineHost
    std::optional<std::uint32_t> code_word(std::uint32_t address, bool thumb) override;
    std::uint64_t ticks_for(bool thumb, std::uint32_t address, std::uint32_t instruction) override;
    std::uint32_t read(std::uint32_t address, unsigned size) override;
    void write(std::uint32_t address, std::uint32_t value, unsigned size) override;
    bool read_only(std::uint32_t address) override;
    void fault(std::uint32_t address, Fault kind) override;
    void software_interrupt() override;

    // DataPort
    bool load(std::uint32_t address, unsigned size, std::uint32_t &value) override;
    bool store(std::uint32_t address, std::uint32_t value, unsigned size) override;

private:
    std::uint32_t device_read(std::uint32_t address, unsigned size);
    void device_write(std::uint32_t address, std::uint32_t value, unsigned size);
    void after_device_access();
    void refuse_write(std::uint32_t address, std::uint32_t value, unsigned size);

    Runner &r_;
    std::optional<std::uint32_t> store_at_;  // the interpreted store allowed into the controller
};

}  // namespace kivo
