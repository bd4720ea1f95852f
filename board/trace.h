#pragma once
// The board's signal tap: named signals (dotted paths of the board: "uart0.txd", "intc.eint1")
// and their changes at virtual times, for a trace of the run. Devices report a change through a
// probe; a probe of a signal nobody traces has no trace, so the report costs one test.
//
// Changes leave the tap in time order. A device reports at the board's present time, the CPU
// runner at its instruction count (which may be ahead of the board's clock), and a device may
// report a change it has already decided for a later time (the bits of a UART frame, the end of
// a timer's output pulse). The tap holds each change until the board's clock has reached it, so
// nothing reported later can come before it; a change to the value a signal already has is
// dropped.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/soc/time.h"

namespace kivo {

class Trace;

// One signal's tap in a device model.
struct TraceProbe {
    Trace *trace = nullptr;
    std::uint32_t signal = 0;

    explicit operator bool() const { return trace != nullptr; }
    // The signal takes `value` now.
    inline void set(std::uint64_t value) const;
    // The signal takes `value` at `when` (not before now).
    inline void set_at(Time when, std::uint64_t value) const;
};

class Trace {
public:
    // A signal that nothing drives (an 8-bit byte between two frames): 'z' in a dump.
    static constexpr std::uint64_t kFloating = ~0ULL;

    struct Signal {
        std::string name;  // dotted path
        unsigned width;    // bits, 1 to 64
        std::uint64_t initial;
    };
    struct Change {
        Time when;
        std::uint32_t signal;
        std::uint64_t value;
    };
    using Selector = std::function<bool(const std::string &name)>;
    using Sink = std::function<void(const Change &)>;

    // `select` chooses the signals traced (all when empty).
    explicit Trace(Selector select = {});

    // What gives the board's present time (the board sets it when it attaches).
    void set_clock(std::function<Time()> clock) { clock_ = std::move(clock); }

    // A probe for the signal, or one without a trace when the selector leaves it out. A name added
    // again keeps its place and takes `initial` now (a new board after a power-on).
    TraceProbe add(const std::string &name, unsigned width, std::uint64_t initial);
    const std::vector<Signal> &signals() const { return signals_; }

    // Where the changes go, in time order. Until it is set the tap holds every change.
    void set_sink(Sink sink) { sink_ = std::move(sink); }
    // Before the sink is set: the changes held up to now become the signals' initial values, so
    // that a dump that starts now (after a restore) begins with the levels the board has now.
    void settle();
    // The trace's time of the board's time 0: a board powered on anew starts its clock at 0
    // while the trace goes on. Times reported are the board's; changes carry the trace's.
    void set_time_base(Time base) { base_ = base; }
    Time now() const { return base_ + clock_(); }

    void change(std::uint32_t signal, std::uint64_t value) { change_at(clock_(), signal, value); }
    // `when` in the board's time.
    void change_at(Time when, std::uint32_t signal, std::uint64_t value);
    // Drops the changes decided for the signal's future (a device reset mid-frame).
    void forget_future(std::uint32_t signal);
    // The end of the run: hands on every change held up to now and drops those decided for later
    // (the rest of a frame the run did not get to the end of).
    void finish();

private:
    void release(Time up_to);

    struct Held {
        Change change;
        std::uint64_t order;
    };
    std::function<Time()> clock_ = [] { return Time{0}; };
    Selector select_;
    Sink sink_;
    std::vector<Signal> signals_;
    std::vector<std::uint64_t> last_;  // per signal, the value last handed on
    std::vector<Held> held_;           // a heap, earliest first
    std::uint64_t order_ = 0;
    Time base_ = 0;
};

inline void TraceProbe::set(std::uint64_t value) const
{
    if (trace != nullptr) {
        trace->change(signal, value);
    }
}

inline void TraceProbe::set_at(Time when, std::uint64_t value) const
{
    if (trace != nullptr) {
        trace->change_at(when, signal, value);
    }
}

}  // namespace kivo
