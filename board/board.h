#pragma once
// The virtual S3CEV40 board: the S3C44B0X's devices, the board's own devices, 8 MB of RAM at
// 0x0C000000 and 2 MB of ROM at 0, all on one virtual clock. The CPU runner (or, in host tests,
// the register proxy) owns time and advances it; everything else reacts to the bus and to events.
// The devices' interrupt outputs are wired to the controller's sources by one table in board.cpp.
//
// A watchdog time-out with its reset enabled requests a system reset. Whoever runs the core acts
// on it through the system reset handler (resetting the board and the core); with no handler set
// the request is reported as a guest error and stays visible in system_reset_requested().

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/ev40/keypad.h"
#include "board/ev40/leds.h"
#include "board/ev40/push_buttons.h"
#include "board/ev40/segment_display.h"
#include "board/slot_table.h"
#include "board/trace.h"
#include "board/zeroed_memory.h"
#include "board/soc/bus.h"
#include "board/soc/clock_power.h"
#include "board/soc/guest_errors.h"
#include "board/soc/interrupt_controller.h"
#include "board/soc/io_ports.h"
#include "board/soc/lcd_controller.h"
#include "board/soc/pwm_timers.h"
#include "board/soc/rtc.h"
#include "board/soc/scheduler.h"
#include "board/soc/uart.h"
#include "board/soc/watchdog.h"

namespace kivo {

class Board {
public:
    static constexpr std::uint32_t kRomBase = 0x00000000;
    static constexpr std::uint32_t kRomSize = 0x200000;
    static constexpr std::uint32_t kRamBase = 0x0C000000;
    static constexpr std::uint32_t kRamSize = 0x800000;
    // The interrupt slot table (see slot_table.h).
    static constexpr std::uint32_t kSlotTable = KIVO_SLOT_TABLE;
    static constexpr unsigned kSlotCount = KIVO_SLOT_COUNT;
    static constexpr unsigned kFirstIrqSlot = KIVO_FIRST_IRQ_SLOT;

    Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Every device back to its power-on state; RAM and ROM keep their contents.
    void reset();

    Time now() const { return scheduler.now(); }
    void advance_to(Time until) { scheduler.advance_to(until); }

    // RAM seen from the host (the loader, the LCD model). Null for a range outside RAM.
    std::uint8_t *ram_at(std::uint32_t address, std::uint32_t length);

    // The board as it comes out of a power-on, for the same board to run anew: every device reset,
    // nothing scheduled, the clock at zero and UART0's transcript empty (RAM and ROM are the
    // loader's to fill).
    void power_on();

    // The whole board's state for a snapshot: the clock and the events pending, every device
    // (the storage blocks too), what is told of the features the board does not model, RAM and
    // ROM. Refused with the reason (SnapshotError) when the board has stopped at a guest error or
    // an event is pending that no device holds (one a front end scheduled). What the board keeps
    // as a record of the run (UART0's transcript, the LEDs' and segments' histories) is no state:
    // a restored board starts them afresh. Saving changes nothing on the board. Without `memory`,
    // RAM and ROM are left out (the history keeps them as pages of its own).
    void save(StateWriter &w, bool memory = true) const;
    // Back to a saved state, from a board made the same way and powered on (the ROM and RAM the
    // image's loader filled are replaced); throws SnapshotError for a state this board cannot
    // have. Nobody is told of the change: the trace is attached afterwards. Without `memory`, RAM
    // and ROM are left as they are.
    void restore(StateReader &r, bool memory = true);

    // Everything UART0 has sent since the start (the serial console's transcript).
    const std::string &uart0_output() const { return uart0_output_; }
    // Back to its first `length` bytes: a replay of the past sent again what the run had sent.
    void trim_uart0_output(std::size_t length) { uart0_output_.resize(std::min(length, uart0_output_.size())); }
    void set_uart0_listener(std::function<void(std::uint8_t)> listener) { uart0_listener_ = std::move(listener); }

    // Called when a device requests a reset of the whole system (the watchdog).
    void set_system_reset_handler(std::function<void()> handler);
    // Whether a system reset was requested since the last reset().
    bool system_reset_requested() const { return watchdog.reset_requested(); }

    GuestErrors errors;
    Scheduler scheduler;
    Bus bus{errors};
    ClockPower clock{errors};
    InterruptController intc{errors};
    Watchdog watchdog{errors, scheduler, clock};
    IoPorts ports{errors, clock};
    Uart uart0{Uart::kUart0, errors, scheduler, clock};
    Uart uart1{Uart::kUart1, errors, scheduler, clock};
    LcdController lcd{errors, scheduler, clock, ports};
    PwmTimers timers{errors, scheduler, clock};
    Rtc rtc{errors, scheduler, clock};
    Keypad keypad{errors, scheduler, ports};
    SegmentDisplay segments{errors, scheduler};
    Leds leds{ports, scheduler};
    PushButtons buttons{ports, scheduler};

    ZeroedMemory ram{kRamSize};
    ZeroedMemory rom{kRomSize};

    // Registers the board's signals with the trace (again after a power-on: the same names keep
    // their places, from the new board's levels) and connects the devices' taps to them; the core
    // is in `cpu_mode` (it comes out of reset in SVC mode). On a restored board the frames, pulses
    // and levels under way go on in the trace as they would have (Trace::settle makes the levels
    // at the restore the dump's first values).
    void attach_trace(Trace &trace, std::uint32_t cpu_mode = 0x13);
    // Taps the CPU runner reports to: the processor mode (CPSR bits 4..0), and the stretches of an
    // idle loop that fast-forward counted instead of running (1 while skipping).
    struct CpuTaps {
        TraceProbe mode, skipping;
    };
    CpuTaps cpu_taps;

private:
    std::array<Device *, 11> devices();
    std::array<const Device *, 11> devices() const;
    void wire_interrupts();

    std::vector<std::unique_ptr<Device>> storage_;
    std::string uart0_output_;
    std::function<void(std::uint8_t)> uart0_listener_;
};

}  // namespace kivo
