#pragma once
// The board's seven-segment display behind a write-only byte latch at 0x02140000: the byte
// written stays shown until the next write. Changes are kept with their virtual time.
// The latch takes data lines D0..D7 whatever the access size; a read is a guest error.
// Not modelled: the bus timing of its chip select, how long a segment takes to light.

#include <cstdint>
#include <functional>
#include <vector>

#include "board/trace.h"
#include "board/soc/device.h"
#include "board/soc/scheduler.h"

namespace kivo {

class SegmentDisplay final : public Device {
public:
    static constexpr std::uint32_t kBase = 0x02140000;
    struct Change {
        Time when;
        std::uint8_t pattern;
    };

    SegmentDisplay(GuestErrors &errors, Scheduler &scheduler);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    void reset() override;
    // The latch (the history is a record of the run, not state: a restored board starts one).
    void save(StateWriter &w) const override;
    void restore(StateReader &r) override;

    std::uint8_t pattern() const { return pattern_; }
    const std::vector<Change> &history() const { return history_; }
    void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }

    // Trace tap: the latch's eight bits.
    TraceProbe tap;

private:
    static constexpr std::size_t kKept = 100000;
    Scheduler &scheduler_;
    std::uint8_t pattern_ = 0xFF;
    std::vector<Change> history_;
    std::function<void()> listener_;
};

}  // namespace kivo
