#include "uart.h"

namespace kivo {

Uart::Uart(const Wiring &wiring, GuestErrors &errors, Scheduler &scheduler, ClockPower &clock,
           InterruptController &intc)
    : Device(wiring.name, wiring.base, 0x2C, errors), wiring_(wiring), scheduler_(scheduler), clock_(clock),
      intc_(intc)
{
    // A clock that comes back on lets a waiting line go on.
    clock_.add_listener([this] {
        start_transmit();
        schedule_receive();
    });
    reset();
}

void Uart::reset()
{
    scheduler_.cancel(tx_event_);
    scheduler_.cancel(rx_event_);
    tx_event_ = rx_event_ = Scheduler::kNoEvent;
    ulcon_ = ucon_ = ufcon_ = umcon_ = uerstat_ = ubrdiv_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    overruns_ = 0;
}

Time Uart::frame_time() const
{
    const std::uint32_t data_bits = 5 + (ulcon_ & 0x3);
    const std::uint32_t stop_bits = (ulcon_ & 0x4) != 0 ? 2 : 1;
    const std::uint32_t parity_bits = (ulcon_ & 0x20) != 0 ? 1 : 0;
    const std::uint64_t bits = 1 + data_bits + parity_bits + stop_bits;
    return cycles_to_time(bits * 16 * (static_cast<std::uint64_t>(ubrdiv_ & 0xFFFF) + 1), clock_.mclk_hz());
}

void Uart::start_transmit()
{
    if (shifting_ || tx_fifo_.empty() || !transmitter_on() || !clocked()) {
        return;
    }
    shifting_ = true;
    shift_byte_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_event_ = scheduler_.after(frame_time(), [this] { finish_transmit(); });
    if (tx_fifo_.empty()) {
        intc_.raise(wiring_.tx_source);
    }
}

void Uart::finish_transmit()
{
    tx_event_ = Scheduler::kNoEvent;
    shifting_ = false;
    const bool loopback = (ucon_ & 0x20) != 0;
    if (loopback) {
        receive_byte(shift_byte_);
    } else if (sink_) {
        sink_(shift_byte_);
    }
    start_transmit();
}

void Uart::send_from_host(std::string_view bytes)
{
    host_queue_.insert(host_queue_.end(), bytes.begin(), bytes.end());
    schedule_receive();
}

// The host end of the line waits while the receiver is off or unclocked, then sends one frame
// after another.
void Uart::schedule_receive()
{
    if (rx_event_ != Scheduler::kNoEvent || host_queue_.empty() || !receiver_on() || !clocked() ||
        (host_waits_ && rx_fifo_.size() >= depth())) {
        return;
    }
    rx_event_ = scheduler_.after(frame_time(), [this] { finish_receive(); });
}

void Uart::finish_receive()
{
    rx_event_ = Scheduler::kNoEvent;
    if (host_queue_.empty()) {
        return;
    }
    if (!receiver_on() || !clocked()) {
        return;  // the frame met a receiver that was switched off meanwhile; it waits
    }
    const std::uint8_t byte = host_queue_.front();
    host_queue_.pop_front();
    receive_byte(byte);
    schedule_receive();
}

void Uart::receive_byte(std::uint8_t byte)
{
    if (rx_fifo_.size() >= depth()) {
        uerstat_ |= 0x1;
        ++overruns_;
        intc_.raise(wiring_.error_source);
        return;
    }
    rx_fifo_.push_back(byte);
    intc_.raise(wiring_.rx_source);
}

std::uint32_t Uart::read(std::uint32_t offset, unsigned size)
{
    const bool byte_register = offset == UTXH || offset == URXH;
    if (!byte_register && !word_access(offset, size)) {
        return 0;
    }
    if (!clocked()) {
        guest_error(offset, "read while the UART clock is off");
        return 0;
    }
    switch (offset) {
    case ULCON: return ulcon_;
    case UCON: return ucon_;
    case UFCON: return ufcon_;
    case UMCON: return umcon_;
    case UTRSTAT: {
        const bool tx_empty = tx_fifo_.empty();
        return (rx_fifo_.empty() ? 0U : 1U) | (tx_empty ? 2U : 0U) | (tx_empty && !shifting_ ? 4U : 0U);
    }
    case UERSTAT: {
        const std::uint32_t status = uerstat_;
        uerstat_ = 0;
        return status;
    }
    case UFSTAT: {
        const auto rx = static_cast<std::uint32_t>(rx_fifo_.size());
        const auto tx = static_cast<std::uint32_t>(tx_fifo_.size());
        return (rx & 0xF) | ((tx & 0xF) << 4) | (rx >= depth() ? 0x100U : 0U) | (tx >= depth() ? 0x200U : 0U);
    }
    case UMSTAT: return 0x1;  // clear-to-send held active by the board
    case URXH: {
        if (rx_fifo_.empty()) {
            return 0;
        }
        const std::uint8_t byte = rx_fifo_.front();
        rx_fifo_.pop_front();
        schedule_receive();
        return byte;
    }
    case UBRDIV: return ubrdiv_;
    case UTXH: guest_error(offset, "read of the write-only transmit register"); return 0;
    default: return no_register_read(offset);
    }
}

void Uart::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    const bool byte_register = offset == UTXH || offset == URXH;
    if (!byte_register && !word_access(offset, size)) {
        return;
    }
    if (!clocked()) {
        guest_error(offset, "write while the UART clock is off");
        return;
    }
    switch (offset) {
    case ULCON: ulcon_ = value & 0x7F; break;
    case UCON: ucon_ = value & 0x3FF; break;
    case UFCON:
        ufcon_ = value & 0xF1;
        if ((value & 0x2) != 0) {
            rx_fifo_.clear();
        }
        if ((value & 0x4) != 0) {
            tx_fifo_.clear();
        }
        break;
    case UMCON: umcon_ = value & 0x11; break;
    case UBRDIV: ubrdiv_ = value & 0xFFFF; break;
    case UTXH:
        if (tx_fifo_.size() >= depth()) {
            guest_error(offset, "byte written while the transmit FIFO is full: it is lost");
            return;
        }
        tx_fifo_.push_back(static_cast<std::uint8_t>(value));
        break;
    case UTRSTAT:
    case UERSTAT:
    case UFSTAT:
    case UMSTAT:
    case URXH: guest_error(offset, "write to a read-only register"); return;
    default: no_register_write(offset); return;
    }
    start_transmit();
    schedule_receive();
}

}  // namespace kivo
