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

    // The accesses an interpreted instruction made (counted from begin_count).
    void begin_count()
    {
        accessed_ = device_accessed_ = false;
        first_access_.reset();
    }
    // Where the first of those accesses went (its bank decides what the instruction's data cost).
    const std::optional<std::uint32_t> &first_access() const { return first_access_; }
    bool accessed() const { return accessed_; }
    bool device_accessed() const { return device_accessed_; }
    // Whether the access the engine last left to the runner is to teach the code view a device site.
    bool take_device_site();
    // The device site whose trampoline the running block came through, if it is the running one.
    std::optional<std::uint32_t> entered_site() const;
    void forget_entered_site() { entered_.valid = false; }

    // EngineHost
    std::optional<std::uint32_t> code_word(std::uint32_t address, bool thumb) override;
    std::uint64_t ticks_for(bool thumb, std::uint32_t address, std::uint32_t instruction) override;
    std::uint32_t read(std::uint32_t address, unsigned size) override;
    void write(std::uint32_t address, std::uint32_t value, unsigned size) override;
    bool read_only(std::uint32_t address) override;
    void fault(std::uint32_t address, Fault kind) override;
    void software_interrupt() override;
    void marker(std::uint32_t slot) override;

    // DataPort
    bool load(std::uint32_t address, unsigned size, std::uint32_t &value) override;
    bool store(std::uint32_t address, std::uint32_t value, unsigned size) override;

private:
    [[gnu::noinline]] std::uint32_t memory_read(const std::uint8_t *p, std::uint32_t address, unsigned size);
    [[gnu::noinline]] void memory_write(std::uint8_t *p, std::uint32_t aligned, std::uint32_t value, unsigned size);
    std::uint32_t device_read(std::uint32_t address, unsigned size);
    void device_write(std::uint32_t address, std::uint32_t value, unsigned size);
    void after_device_access();
    bool taken_over(std::uint32_t address);
    bool watched_in_run(std::uint32_t address, unsigned size, bool write);
    void watched_access(std::uint32_t address, unsigned size, bool write);
    bool in_entered_block() const;
    void refuse_write(std::uint32_t address, std::uint32_t value, unsigned size);

    Runner &r_;
    bool accessed_ = false;
    bool device_accessed_ = false;
    bool device_site_ = false;  // the access taken over came from a site not yet known
    void note_cached(std::uint32_t address, unsigned size, bool write);
    std::optional<std::uint32_t> first_access_;
    // The trampoline marker last stored: the site, and the engine run and its tick count of the
    // block it is in. (A plain struct: this is written on every pass of a polling loop.)
    struct Entered {
        std::uint64_t run = 0;
        std::uint64_t ticks = 0;
        std::uint32_t site = 0;
        bool valid = false;
    };
    Entered entered_;
};

}  // namespace kivo
