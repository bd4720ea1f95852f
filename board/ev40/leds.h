#pragma once
// The board's two LEDs on PB9 (left) and PB10 (right), lit while their pin is an output driving
// low. Every change is kept with its virtual time so that tests and front ends can follow a blink.
// Not modelled: brightness (a pin toggled faster than the eye sees counts as every change).

#include <cstdint>
#include <functional>
#include <vector>

#include "board/trace.h"
#include "board/soc/io_ports.h"
#include "board/soc/saved_state.h"
#include "board/soc/scheduler.h"

namespace kivo {

class Leds {
public:
    struct Change {
        Time when;
        bool left;
        bool right;
    };

    Leds(IoPorts &ports, Scheduler &scheduler);

    bool left() const { return left_; }
    bool right() const { return right_; }
    const std::vector<Change> &history() const { return history_; }
    void clear_history() { history_.clear(); }
    void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }
    // What is lit (the history is a record of the run, not state: a restored board starts one).
    void save(StateWriter &w) const;
    void restore(StateReader &r);

    // Trace taps: each LED, 1 while lit.
    TraceProbe left_tap, right_tap;

private:
    void sample();

    static constexpr std::size_t kKept = 100000;
    IoPorts &ports_;
    Scheduler &scheduler_;
    bool left_ = false;
    bool right_ = false;
    std::vector<Change> history_;
    std::function<void()> listener_;
};

}  // namespace kivo
