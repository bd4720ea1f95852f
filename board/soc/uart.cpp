/*
 * Moves bytes between the firmware and the host a frame at a time, with scheduler events marking
 * where frames end. A write to UTXH fills tx_fifo_, start_transmit moves its front to shift_byte_,
 * and finish_transmit hands that to the sink, or to receive_byte in loopback, then starts the
 * next. Host bytes wait in host_queue_ until schedule_receive and finish_receive bring them into
 * rx_fifo_, which URXH reads empty. Each direction has at most one event pending, and register
 * writes and clock changes retry both, so a start that was refused is picked up later.
 */
#include "board/soc/uart.h"

#include <algorithm>

namespace kivo {

namespace {

constexpr Register kRegisters[] = {
    {"ULCON", Uart::ULCON, 0, 0x7F},
    {"UCON", Uart::UCON, 0, 0x3FF},
    // The FIFO reset bits clear themselves once the FIFO is emptied.
    {"UFCON", Uart::UFCON, 0, 0xF7},
    {"UMCON", Uart::UMCON, 0, 0x11},
    {"UTRSTAT", Uart::UTRSTAT, 0, 0, Access::ReadOnly, kWord, true},
    {"UERSTAT", Uart::UERSTAT, 0, 0, Access::ReadClears},
    {"UFSTAT", Uart::UFSTAT, 0, 0, Access::ReadOnly, kWord, true},
    {"UMSTAT", Uart::UMSTAT, 0x1, 0, Access::ReadOnly},
    {"UTXH", Uart::UTXH, 0, 0xFF, Access::WriteOnly, kAnySize},
    {"URXH", Uart::URXH, 0, 0, Access::ReadOnly, kAnySize, true},
    {"UBRDIV", Uart::UBRDIV, 0, 0xFFFF},
};

constexpr unsigned kDmaMode = 2;  // rx or tx mode 2 and 3 hand the data to a DMA channel

}  // namespace

Uart::Uart(const Wiring &wiring, GuestErrors &errors, Scheduler &scheduler, ClockPower &clock)
    : Device(wiring.name, wiring.base, 0x2C, errors, kRegisters, clock.gate(wiring.gate)), wiring_(wiring),
      scheduler_(scheduler), clock_(clock)
{
    set_register_suffix(wiring.channel);
    // A clock that comes back on lets a waiting line go on.
    clock_.add_listener([this] {
        start_transmit();
        schedule_receive();
    });
    Uart::reset();
}

// The events go first, so that no frame begun before the reset ends after it. host_queue_ and
// host_waits_ belong to the host's end and are kept: bytes not yet received wait until the
// firmware turns the receiver on again.
void Uart::reset()
{
    scheduler_.cancel(tx_event_);
    scheduler_.cancel(rx_event_);
    tx_event_ = rx_event_ = Scheduler::kNoEvent;
    reset_registers();
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    overruns_ = 0;
    trace_idle();
}

// A reset leaves both lines idle at once, whatever frame was on them.
void Uart::trace_idle()
{
    // trace_frame records a whole frame's edges ahead of time, so those still to come have to be
    // dropped before the idle levels are set.
    for (const TraceProbe *p : {&taps.txd, &taps.rxd, &taps.tx, &taps.rx}) {
        if (*p) {
            p->trace->forget_future(p->signal);
        }
    }
    taps.txd.set(1);
    taps.rxd.set(1);
    taps.tx.set(Trace::kFloating);
    taps.rx.set(Trace::kFloating);
}

// Start bit (low), the data bits from bit 0, the parity bit, the stop bits (high), each
// 16 * (UBRDIV + 1) MCLK periods.
Time Uart::trace_frame(const TraceProbe &pin, const TraceProbe &value, Time start, std::uint8_t byte) const
{
    const std::uint32_t ulcon = reg(ULCON);
    const unsigned data_bits = 5 + (ulcon & kUlconWordLength);
    const unsigned stop_bits = (ulcon & kUlconTwoStopBits) != 0 ? 2 : 1;
    const std::uint64_t bit_cycles = 16 * (static_cast<std::uint64_t>(reg(UBRDIV)) + 1);
    const std::uint32_t hz = clock_.mclk_hz();
    // Each edge is computed from the start of the frame, not from the edge before, so rounding
    // does not add up and the last one falls exactly frame_time() after start.
    auto edge = [&](unsigned bit) { return start + cycles_to_time(bit * bit_cycles, hz); };
    const std::uint32_t data = byte & ((1U << data_bits) - 1);
    unsigned bit = 0;
    pin.set_at(edge(bit++), 0);
    for (unsigned i = 0; i < data_bits; ++i) {
        pin.set_at(edge(bit++), (data >> i) & 1U);
    }
    if ((ulcon & kUlconParity) != 0) {
        // ULCON bits 5..3: 100 odd, 101 even, 110 forced 1, 111 forced 0.
        const unsigned ones = static_cast<unsigned>(__builtin_popcount(data)) & 1U;
        // Data 0x07 has three ones, so ones is 1: odd parity sends 0 and even parity sends 1. The
        // index leaves out bit 5, which is known to be set here.
        const unsigned parity[] = {ones ^ 1U, ones, 1, 0};
        pin.set_at(edge(bit++), parity[(ulcon >> 3) & 3]);
    }
    pin.set_at(edge(bit), 1);
    // The value floats from the stop bit on, so that two frames back to back show as two.
    value.set_at(start, data);
    value.set_at(edge(bit), Trace::kFloating);
    return edge(bit + stop_bits);
}

// With 8 data bits, no parity, one stop bit and UBRDIV 25, a frame is 10 bits of 416 cycles: 4160
// cycles, or 65 us at 64 MHz. The bit count must agree with the one trace_frame draws.
Time Uart::frame_time() const
{
    const std::uint32_t ulcon = reg(ULCON);
    const std::uint32_t data_bits = 5 + (ulcon & kUlconWordLength);
    const std::uint32_t stop_bits = (ulcon & kUlconTwoStopBits) != 0 ? 2 : 1;
    const std::uint32_t parity_bits = (ulcon & kUlconParity) != 0 ? 1 : 0;
    const std::uint64_t bits = 1 + data_bits + parity_bits + stop_bits;
    return cycles_to_time(bits * 16 * (static_cast<std::uint64_t>(reg(UBRDIV)) + 1), clock_.mclk_hz());
}

void Uart::start_transmit()
{
    // Callers need not check anything first: a call while a frame is on the line, or while
    // something holds the transmitter back, changes nothing.
    if (shifting_ || tx_fifo_.empty() || !transmitter_on() || !clocked()) {
        return;
    }
    shifting_ = true;
    shift_byte_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_frame_start_ = scheduler_.now();
    // The end is fixed here, so a new UBRDIV or clock rate takes effect from the next frame, not
    // this one.
    tx_event_ = scheduler_.after(frame_time(), [this] { finish_transmit(); });
    if (taps.txd || taps.tx) {
        tx_frame_end_ = trace_frame(taps.txd, taps.tx, tx_frame_start_, shift_byte_);
    }
    // The line is still busy for a frame time, in which the firmware can refill the FIFO without a
    // gap. With the FIFOs off, this happens for every byte.
    if (tx_fifo_.empty()) {
        irqs_[kTxIrq].raise();
    }
}

void Uart::send(std::uint8_t byte)
{
    // Loopback is looked at when the frame ends, so switching it in the middle of a frame
    // redirects that byte. With neither loopback nor a sink, the byte is dropped.
    if ((reg(UCON) & kUconLoopback) != 0) {
        receive_byte(byte);
    } else if (sink_) {
        sink_(byte);
    }
}

void Uart::finish_transmit()
{
    // The transmitter must be marked idle before start_transmit, which would otherwise return at
    // once and leave the FIFO stuck.
    tx_event_ = Scheduler::kNoEvent;
    shifting_ = false;
    send(shift_byte_);
    start_transmit();
}

std::size_t Uart::deliver_pending_tx()
{
    // Without this, finish_transmit would later send the shift register's byte a second time.
    scheduler_.cancel(tx_event_);
    tx_event_ = Scheduler::kNoEvent;
    std::size_t delivered = 0;
    if (shifting_) {
        shifting_ = false;
        send(shift_byte_);
        ++delivered;
    }
    if (!tx_fifo_.empty()) {
        while (!tx_fifo_.empty()) {
            const std::uint8_t byte = tx_fifo_.front();
            tx_fifo_.pop_front();
            // With a frame ending at 900 and the clock at 500, the next is drawn from 900; on an
            // idle line, whose last frame ended before now, it is drawn from 500.
            if (taps.txd || taps.tx) {
                // On the line, each would have followed the one before.
                tx_frame_end_ = trace_frame(taps.txd, taps.tx, std::max(tx_frame_end_, scheduler_.now()), byte);
            }
            send(byte);
            ++delivered;
        }
        // Raised once for the whole batch. A byte alone in the shift register raises nothing here,
        // as start_transmit did so when it emptied the FIFO.
        irqs_[kTxIrq].raise();
    }
    return delivered;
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
    // The byte stays at the front of host_queue_ until its frame ends, so host_room still counts
    // it and trace_frames_in_flight can find it. Room is checked here, before the frame starts,
    // and only for a host that waits.
    if (rx_event_ != Scheduler::kNoEvent || host_queue_.empty() || !receiver_on() || !clocked() ||
        (host_waits_ && rx_fifo_.size() >= depth())) {
        return;
    }
    rx_frame_start_ = scheduler_.now();
    rx_event_ = scheduler_.after(frame_time(), [this] { finish_receive(); });
    if (taps.rxd || taps.rx) {
        trace_frame(taps.rxd, taps.rx, rx_frame_start_, host_queue_.front());
    }
}

void Uart::trace_frames_in_flight()
{
    if (tx_event_ != Scheduler::kNoEvent && (taps.txd || taps.tx)) {
        tx_frame_end_ = trace_frame(taps.txd, taps.tx, tx_frame_start_, shift_byte_);
    }
    if (rx_event_ != Scheduler::kNoEvent && !host_queue_.empty() && (taps.rxd || taps.rx)) {
        trace_frame(taps.rxd, taps.rx, rx_frame_start_, host_queue_.front());
    }
}

namespace {

// The bytes of a FIFO or queue, with their count; read back, at most `limit` of them.
void save_bytes(StateWriter &w, const std::deque<std::uint8_t> &bytes)
{
    w.u32(static_cast<std::uint32_t>(bytes.size()));
    for (const std::uint8_t b : bytes) {
        w.u8(b);
    }
}

void restore_bytes(StateReader &r, std::deque<std::uint8_t> &bytes, std::size_t limit)
{
    bytes.resize(r.count(limit));
    for (std::uint8_t &b : bytes) {
        b = r.u8();
    }
}

}  // namespace

void Uart::save(StateWriter &w) const
{
    Device::save(w);
    save_bytes(w, tx_fifo_);
    save_bytes(w, rx_fifo_);
    w.flag(shifting_);
    w.u8(shift_byte_);
    w.u64(tx_frame_start_);
    w.u64(tx_frame_end_);
    scheduler_.save_event(w, tx_event_);
    save_bytes(w, host_queue_);
    w.u64(rx_frame_start_);
    scheduler_.save_event(w, rx_event_);
    w.u32(overruns_);
    w.flag(host_waits_);
}

// Reads the fields in the order save wrote them. The scheduler must have been restored already:
// restore_event checks ids and times against its clock, and the old event ids are overwritten here
// without being cancelled.
void Uart::restore(StateReader &r)
{
    // What a host may have queued: a --uart-in file, and what a terminal typed ahead.
    constexpr std::size_t kMostHostBytes = 64 << 20;
    Device::restore(r);
    // The limit is kFifoDepth and not depth(), because turning the FIFOs off does not remove the
    // bytes they hold.
    restore_bytes(r, tx_fifo_, kFifoDepth);
    restore_bytes(r, rx_fifo_, kFifoDepth);
    shifting_ = r.flag();
    shift_byte_ = r.u8();
    tx_frame_start_ = r.u64();
    tx_frame_end_ = r.u64();
    tx_event_ = scheduler_.restore_event(r, [this] { finish_transmit(); });
    restore_bytes(r, host_queue_, kMostHostBytes);
    rx_frame_start_ = r.u64();
    rx_event_ = scheduler_.restore_event(r, [this] { finish_receive(); });
    overruns_ = r.u32();
    host_waits_ = r.flag();
    // shifting_ without an event would block start_transmit for good, and an event without
    // shifting_ would let a second frame start before the first ends.
    if (shifting_ != (tx_event_ != Scheduler::kNoEvent)) {
        r.fail("a transmitter shifting a byte without the event that ends its frame, or the other way round");
    }
}

void Uart::finish_receive()
{
    rx_event_ = Scheduler::kNoEvent;
    if (host_queue_.empty()) {
        return;
    }
    // The byte has not been taken off host_queue_, so it is sent again as a whole new frame once a
    // register write or clock change calls schedule_receive.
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
    // The new byte is lost and those already held stay. The test is >= because a FIFO filled to 16
    // and then turned off holds more than the depth of 1.
    if (rx_fifo_.size() >= depth()) {
        set_reg(UERSTAT, reg(UERSTAT) | kUerstatOverrun);
        ++overruns_;
        irqs_[kErrorIrq].raise();
        return;
    }
    rx_fifo_.push_back(byte);
    irqs_[kRxIrq].raise();
}

// The receive buffer's next byte stays in the FIFO; the status registers have no read effect.
std::uint32_t Uart::peek_live(std::uint32_t offset)
{
    if (offset == URXH) {
        return rx_fifo_.empty() ? 0U : rx_fifo_.front();
    }
    return read_live(offset);
}

std::uint32_t Uart::read_live(std::uint32_t offset)
{
    switch (offset) {
    case UTRSTAT: {
        const bool tx_empty = tx_fifo_.empty();
        // While the last byte is shifting and nothing has been received this reads 0x2; when its
        // frame ends it reads 0x6.
        return (rx_fifo_.empty() ? 0U : kUtrstatRxReady) | (tx_empty ? kUtrstatTxBufferEmpty : 0U) |
               (tx_empty && !shifting_ ? kUtrstatTxEmpty : 0U);
    }
    case UFSTAT: {
        const auto rx = static_cast<std::uint32_t>(rx_fifo_.size());
        const auto tx = static_cast<std::uint32_t>(tx_fifo_.size());
        // A full 16-byte receive FIFO with nothing to transmit reads 0x100; with the FIFOs off,
        // one received byte reads 0x101.
        return (rx & 0xF) | ((tx & 0xF) << 4) | (rx >= depth() ? kUfstatRxFull : 0U) |
               (tx >= depth() ? kUfstatTxFull : 0U);
    }
    default: {  // URXH
        if (rx_fifo_.empty()) {
            return 0;
        }
        const std::uint8_t byte = rx_fifo_.front();
        rx_fifo_.pop_front();
        // The byte just taken may have made the room a waiting host needs.
        schedule_receive();
        return byte;
    }
    }
}

void Uart::report_unmodelled()
{
    const std::uint32_t ucon = reg(UCON);
    if ((reg(ULCON) & kUlconInfrared) != 0) {
        unimplemented(ULCON, "ULCON" + std::string(wiring_.channel) + " selects the infrared mode");
    }
    // The transmit mode is shifted down to compare with the same number: UCON 0x9 has receive mode
    // 1 and transmit mode 2, so it is reported. Bytes still move as in mode 1, since receiver_on
    // and transmitter_on test for nonzero.
    if ((ucon & kUconRxMode) >= kDmaMode || ((ucon & kUconTxMode) >> 2) >= kDmaMode) {
        unimplemented(UCON, "UCON" + std::string(wiring_.channel) + " selects a DMA transfer mode");
    }
    if ((ucon & kUconSendBreak) != 0) {
        unimplemented(UCON, "UCON" + std::string(wiring_.channel) + " sends a break");
    }
    if ((reg(UMCON) & kUmconAutoFlow) != 0) {
        unimplemented(UMCON, "UMCON" + std::string(wiring_.channel) + " selects auto flow control");
    }
}

void Uart::written(std::uint32_t offset, std::uint32_t /*previous*/)
{
    switch (offset) {
    case UFCON: {
        const std::uint32_t ufcon = reg(UFCON);
        if ((ufcon & kUfconRxReset) != 0) {
            rx_fifo_.clear();
        }
        // Only the FIFO is emptied; a byte already in the shift register still goes out.
        if ((ufcon & kUfconTxReset) != 0) {
            tx_fifo_.clear();
        }
        set_reg(UFCON, ufcon & ~(kUfconRxReset | kUfconTxReset));
        break;
    }
    case UTXH:
        if (tx_fifo_.size() >= depth()) {
            guest_error(UTXH, "byte written to UTXH" + std::string(wiring_.channel) +
                                  " while the transmit FIFO is full: it is lost");
            return;
        }
        // start_transmit below moves this byte on at once if the line is idle, so even with the
        // FIFOs off two bytes can be written in a row: one shifting, one waiting.
        tx_fifo_.push_back(static_cast<std::uint8_t>(reg(UTXH)));
        break;
    case ULCON:
    case UCON:
    case UMCON: report_unmodelled(); break;
    default: break;
    }
    start_transmit();
    schedule_receive();
}

}  // namespace kivo
