/*
 * Holds the last byte written and passes each write on to the trace tap, a capped history and the
 * listener, which can already read the new pattern when it is called.
 */
#include "board/ev40/segment_display.h"

namespace kivo {

SegmentDisplay::SegmentDisplay(GuestErrors &errors, Scheduler &scheduler)
    : Device("segment latch", kBase, 1, errors), scheduler_(scheduler)
{
}

void SegmentDisplay::reset()
{
    pattern_ = 0xFF;
    history_.clear();
    tap.set(pattern_);
}

void SegmentDisplay::save(StateWriter &w) const
{
    Device::save(w);
    w.u8(pattern_);
}

void SegmentDisplay::restore(StateReader &r)
{
    Device::restore(r);
    pattern_ = r.u8();
}

std::uint32_t SegmentDisplay::read(std::uint32_t offset, unsigned)
{
    guest_error(offset, "read of the write-only segment latch");
    return 0;
}

// The latch takes data lines D0..D7, whatever the width of the access.
void SegmentDisplay::write(std::uint32_t, std::uint32_t value, unsigned)
{
    pattern_ = static_cast<std::uint8_t>(value);
    tap.set(pattern_);
    // A write that repeats the shown byte is recorded and announced too. Once the history is full,
    // the earliest entries stay and later ones are dropped.
    if (history_.size() < kKept) {
        history_.push_back({scheduler_.now(), pattern_});
    }
    if (listener_) {
        listener_();
    }
}

}  // namespace kivo
