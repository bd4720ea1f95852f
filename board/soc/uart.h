#pragma once
// S3C44B0X UART (one instance per channel). MMIO: UART0 0x01D00000, UART1 0x01D04000, 0x2C bytes;
// UTXH and URXH take byte, halfword or word accesses at their address, the others words.
// Clock: MCLK, gated by the channel's CLKCON enable. Interrupt outputs: receive, transmit and
// error (the board wires them to the controller's sources).
// Both FIFOs hold 16 bytes (1 byte with the FIFOs off). UFSTAT gives the counts in 4 bits, so a
// full FIFO reads count 0 with its full flag set. A frame takes start + data + parity + stop bits,
// each 16 * (UBRDIV + 1) MCLK periods. Transmitted bytes go to the host when their stop bit ends;
// bytes from the host arrive at the same line rate once the receiver is enabled, and a byte that
// finds the receive FIFO full is lost (overrun, UERSTAT bit 0, cleared by reading UERSTAT). The
// transmit interrupt is requested when the FIFO gives its last byte to the shift register, the
// receive interrupt for each byte received. UMSTAT reads clear-to-send active (the board ties it).
// Loopback (UCON bit 5) sends the transmitter's bytes to the receiver instead of the host.
// Not modelled, reported as unimplemented when selected: DMA transfer modes, infrared mode, break
// sending, auto flow control. The FIFO trigger levels, receive time-out, parity, frame and break
// errors are not modelled either (the host never sends a faulty frame).

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "board/trace.h"
#include "board/soc/clock_power.h"
#include "board/soc/device.h"
#include "board/soc/scheduler.h"

namespace kivo {

class Uart final : public Device {
public:
    enum Offset : std::uint32_t {
        ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0C, UTRSTAT = 0x10, UERSTAT = 0x14,
        UFSTAT = 0x18, UMSTAT = 0x1C, UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28,
    };
    static constexpr unsigned kFifoDepth = 16;

    // ULCON
    static constexpr std::uint32_t kUlconWordLength = 0x3;  // 5 to 8 data bits
    static constexpr std::uint32_t kUlconTwoStopBits = 1U << 2;
    static constexpr std::uint32_t kUlconParity = 1U << 5;  // parity bit present (modes 4..7)
    static constexpr std::uint32_t kUlconInfrared = 1U << 6;
    // UCON
    static constexpr std::uint32_t kUconRxMode = 0x3;    // 0 off, 1 interrupt or polling, 2, 3 DMA
    static constexpr std::uint32_t kUconTxMode = 0xC;    // likewise, bits 3..2
    static constexpr std::uint32_t kUconSendBreak = 1U << 4;
    static constexpr std::uint32_t kUconLoopback = 1U << 5;
    // UFCON
    static constexpr std::uint32_t kUfconFifoEnable = 1U << 0;
    static constexpr std::uint32_t kUfconRxReset = 1U << 1;
    static constexpr std::uint32_t kUfconTxReset = 1U << 2;
    // UMCON
    static constexpr std::uint32_t kUmconAutoFlow = 1U << 4;
    // UTRSTAT
    static constexpr std::uint32_t kUtrstatRxReady = 1U << 0;
    static constexpr std::uint32_t kUtrstatTxBufferEmpty = 1U << 1;
    static constexpr std::uint32_t kUtrstatTxEmpty = 1U << 2;
    // UERSTAT
    static constexpr std::uint32_t kUerstatOverrun = 1U << 0;
    // UFSTAT
    static constexpr std::uint32_t kUfstatRxFull = 1U << 8;
    static constexpr std::uint32_t kUfstatTxFull = 1U << 9;

    struct Wiring {
        const char *name;
        const char *channel;  // the digit in the register names
        std::uint32_t base;
        ClockPower::Gate gate;
    };
    static constexpr Wiring kUart0{"UART0", "0", 0x01D00000, ClockPower::kUart0};
    static constexpr Wiring kUart1{"UART1", "1", 0x01D04000, ClockPower::kUart1};

    enum Irq : unsigned { kRxIrq, kTxIrq, kErrorIrq, kIrqs };

    Uart(const Wiring &wiring, GuestErrors &errors, Scheduler &scheduler, ClockPower &clock);

    bool stable_read(std::uint32_t offset) const override { return offset != URXH && offset != UERSTAT; }
    void reset() override;
    // FIFOs, the byte in each shift register with its frame's start, the bytes the host has yet
    // to send, and the events that end the frames.
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;

    IrqLine &irq(Irq output) { return irqs_[output]; }

    // Every byte that leaves the transmit line.
    void set_transmit_sink(std::function<void(std::uint8_t)> sink) { sink_ = std::move(sink); }
    // Delivers at once every byte still in the shift register and the transmit FIFO, in the order
    // the line would have sent them, whether or not the transmitter is on or clocked now (for a run
    // that stops before the line is done), and returns how many. In loopback they go to the
    // receiver, as the line would take them.
    std::size_t deliver_pending_tx();
    // Bytes the host sends; they go onto the line one frame time apart.
    void send_from_host(std::string_view bytes);
    std::size_t host_bytes_waiting() const { return host_queue_.size(); }
    // How many more bytes the host may send now without any being lost: the receive FIFO's room,
    // less what is on its way to it.
    std::size_t host_room() const
    {
        const std::size_t taken = rx_fifo_.size() + host_queue_.size();
        return taken < depth() ? depth() - taken : 0;
    }
    // A host end with flow control: it sends the next byte only while the receive FIFO has room,
    // so nothing it sends is lost (off by default, like a plain terminal line).
    void set_host_waits_for_room(bool on) { host_waits_ = on; }
    // Time one frame takes with the present settings.
    Time frame_time() const;
    std::uint32_t overruns() const { return overruns_; }

    // Trace taps: the TXD and RXD pins bit by bit (idle high), and each byte's value from its
    // start bit to its stop bit (floating from the stop bit to the next frame).
    struct TraceTaps {
        TraceProbe txd, rxd, tx, rx;
    };
    TraceTaps taps;
    // Traces the frames on the lines now, from their start (for taps attached in the middle of
    // them, after a restore).
    void trace_frames_in_flight();

private:
    std::uint32_t read_live(std::uint32_t offset) override;
    std::uint32_t peek_live(std::uint32_t offset) override;
    void written(std::uint32_t offset, std::uint32_t previous) override;

    unsigned depth() const { return (reg(UFCON) & kUfconFifoEnable) != 0 ? kFifoDepth : 1; }
    bool clocked() const { return clock_.enabled(wiring_.gate); }
    bool receiver_on() const { return (reg(UCON) & kUconRxMode) != 0; }
    bool transmitter_on() const { return (reg(UCON) & kUconTxMode) != 0; }
    void start_transmit();
    void finish_transmit();
    void send(std::uint8_t byte);
    void schedule_receive();
    void finish_receive();
    void receive_byte(std::uint8_t byte);
    void report_unmodelled();
    // Puts the frame of `byte` starting at `start` on a traced pin; returns when the frame ends.
    Time trace_frame(const TraceProbe &pin, const TraceProbe &value, Time start, std::uint8_t byte) const;
    void trace_idle();

    Wiring wiring_;
    Scheduler &scheduler_;
    ClockPower &clock_;
    std::array<IrqLine, kIrqs> irqs_{};
    std::deque<std::uint8_t> tx_fifo_;
    std::deque<std::uint8_t> rx_fifo_;
    bool shifting_ = false;
    std::uint8_t shift_byte_ = 0;
    Time tx_frame_start_ = 0;
    Time tx_frame_end_ = 0;  // when the frame on the transmit line ends (traced runs)
    Scheduler::EventId tx_event_ = Scheduler::kNoEvent;
    std::deque<std::uint8_t> host_queue_;
    Time rx_frame_start_ = 0;
    Scheduler::EventId rx_event_ = Scheduler::kNoEvent;
    std::uint32_t overruns_ = 0;
    bool host_waits_ = false;
    std::function<void(std::uint8_t)> sink_;
};

}  // namespace kivo
