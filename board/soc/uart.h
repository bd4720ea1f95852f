#pragma once
// S3C44B0X UART (one instance per channel). MMIO: UART0 0x01D00000, UART1 0x01D04000, 0x2C bytes.
// Clock: MCLK, gated by the channel's CLKCON enable. Interrupt sources: receive, transmit and the
// shared error source.
// Both FIFOs hold 16 bytes (1 byte with the FIFOs off). UFSTAT gives the counts in 4 bits, so a
// full FIFO reads count 0 with its full flag set. A frame takes start + data + parity + stop bits,
// each 16 * (UBRDIV + 1) MCLK periods. Transmitted bytes go to the host when their stop bit ends;
// bytes from the host arrive at the same line rate once the receiver is enabled, and a byte that
// finds the receive FIFO full is lost (overrun, UERSTAT bit 0).

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "clock_power.h"
#include "device.h"
#include "interrupt_controller.h"
#include "scheduler.h"

namespace kivo {

class Uart final : public Device {
public:
    enum Offset : std::uint32_t {
        ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0C, UTRSTAT = 0x10, UERSTAT = 0x14,
        UFSTAT = 0x18, UMSTAT = 0x1C, UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28,
    };
    static constexpr unsigned kFifoDepth = 16;

    struct Wiring {
        const char *name;
        std::uint32_t base;
        ClockPower::Gate gate;
        unsigned rx_source;
        unsigned tx_source;
        unsigned error_source;
    };
    static constexpr Wiring kUart0{"UART0", 0x01D00000, ClockPower::kUart0, 7, 3, 14};
    static constexpr Wiring kUart1{"UART1", 0x01D04000, ClockPower::kUart1, 6, 2, 14};

    Uart(const Wiring &wiring, GuestErrors &errors, Scheduler &scheduler, ClockPower &clock,
         InterruptController &intc);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    bool stable_read(std::uint32_t offset) const override { return offset != URXH && offset != UERSTAT; }
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    void reset() override;

    // Every byte that leaves the transmit line.
    void set_transmit_sink(std::function<void(std::uint8_t)> sink) { sink_ = std::move(sink); }
    // Bytes the host sends; they go onto the line one frame time apart.
    void send_from_host(std::string_view bytes);
    std::size_t host_bytes_waiting() const { return host_queue_.size(); }
    // A host end with flow control: it sends the next byte only while the receive FIFO has room,
    // so nothing it sends is lost (off by default, like a plain terminal line).
    void set_host_waits_for_room(bool on) { host_waits_ = on; }
    // Time one frame takes with the present settings.
    Time frame_time() const;
    std::uint32_t overruns() const { return overruns_; }

private:
    unsigned depth() const { return (ufcon_ & 1U) != 0 ? kFifoDepth : 1; }
    bool clocked() const { return clock_.enabled(wiring_.gate); }
    bool receiver_on() const { return (ucon_ & 0x3U) != 0; }
    bool transmitter_on() const { return ((ucon_ >> 2) & 0x3U) != 0; }
    void start_transmit();
    void finish_transmit();
    void schedule_receive();
    void finish_receive();
    void receive_byte(std::uint8_t byte);

    Wiring wiring_;
    Scheduler &scheduler_;
    ClockPower &clock_;
    InterruptController &intc_;
    std::uint32_t ulcon_ = 0, ucon_ = 0, ufcon_ = 0, umcon_ = 0, uerstat_ = 0, ubrdiv_ = 0;
    std::deque<std::uint8_t> tx_fifo_;
    std::deque<std::uint8_t> rx_fifo_;
    bool shifting_ = false;
    std::uint8_t shift_byte_ = 0;
    Scheduler::EventId tx_event_ = Scheduler::kNoEvent;
    std::deque<std::uint8_t> host_queue_;
    Scheduler::EventId rx_event_ = Scheduler::kNoEvent;
    std::uint32_t overruns_ = 0;
    bool host_waits_ = false;
    std::function<void(std::uint8_t)> sink_;
};

}  // namespace kivo
