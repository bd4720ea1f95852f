#pragma once
// Binds the host build of the firmware to one virtual board for the life of this object (a test
// fixture holds one). Time moves only while the firmware touches registers, or when a test calls
// advance().

#include <cstdint>
#include <optional>

#include "board/board.h"
#include "board/slot_table.h"

namespace kivo {

class HostBoard {
public:
    // Virtual time one register access takes: a load or store and the loop around it.
    static constexpr unsigned kCyclesPerAccess = 4;

    HostBoard();
    ~HostBoard();
    HostBoard(const HostBoard &) = delete;
    HostBoard &operator=(const HostBoard &) = delete;

    Board board;

    // Lets virtual time pass outside the firmware, taking any interrupt that becomes due.
    void advance(Time duration);
    // The board back to its power-on state (Board::reset) for the firmware to start over: the
    // time its polls have taken is counted afresh, and no earlier read is taken for a poll.
    void reset();
    // Firmware that polls for longer than this, counted from the last advance(), is stopped with a
    // message (a test that forgot to give it input would otherwise hang).
    void set_time_limit(Time limit) { limit_ = limit; }
    // Polls skipped (off by default): a read of a register that changes only at the board's events,
    // made again with nothing written since and the same value, moves time on to the next event at
    // once, where a poll would first see something new. The firmware sees the same values, a
    // change up to an access's time sooner; for the fuzz targets, which wait on the UART a lot.
    void set_skip_polls(bool on) { skip_polls_ = on; }

    std::uint32_t cpsr() const { return cpsr_; }
    std::uintptr_t slot(unsigned index) const { return slots_[index]; }
    void set_slot(unsigned index, std::uintptr_t value) { slots_[index] = value; }
    unsigned irqs_taken() const { return irqs_taken_; }

    // Implementation of the proxy calls.
    void access();
    void read_access(std::uint32_t address, std::uint32_t value);
    void write_access();
    volatile std::uintptr_t &slot_ref(std::uint32_t address);
    void set_cpsr(std::uint32_t value) { cpsr_ = value; }
    void push_cpsr();
    void pop_cpsr();

private:
    void take_interrupts();

    static constexpr unsigned kSlots = KIVO_SLOT_COUNT;
    volatile std::uintptr_t slots_[kSlots] = {};
    std::uint32_t cpsr_ = 0xD3;  // supervisor mode, IRQ and FIQ disabled, as after reset
    std::uint32_t saved_[16] = {};
    unsigned saved_depth_ = 0;
    bool in_handler_ = false;
    unsigned irqs_taken_ = 0;
    Time limit_ = 0;
    Time polled_ = 0;  // virtual time the firmware's accesses took since the last advance()
    bool skip_polls_ = false;
    struct Look {
        std::uint32_t address;
        std::uint32_t value;
    };
    std::optional<Look> last_look_;  // the last read, while nothing was written since
};

}  // namespace kivo
