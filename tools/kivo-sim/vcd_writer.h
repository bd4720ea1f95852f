#pragma once
// Writes the board's trace as a Value Change Dump: a header naming each signal in the scopes of its
// dotted path (uart0.txd is txd in scope uart0 of scope board), the initial values, then each
// change under the time it happened. Only changes are written, so an idle stretch costs nothing.
//
// The time unit is 1 ps, the board's own: a CPU cycle at 64 MHz is 15.625 ns, so any coarser unit
// would round changes one cycle apart onto each other or out of order with the events that caused
// them. A reader that turns changes into samples (sigrok's VCD input) is told to take fewer, e.g.
// 1 in 100000 (10 MHz).
//
// Output goes through stdio's buffer; write errors (a full disk) are found at close().

#include <cstdio>
#include <string>
#include <vector>

#include "board/trace.h"

namespace kivo::sim {

class VcdWriter {
public:
    // Opens the file; throws std::runtime_error with the reason when it cannot.
    explicit VcdWriter(const std::string &path);
    ~VcdWriter();
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    // The header and the initial values, at `start` (0, or the time a restored board starts at).
    void begin(const std::vector<Trace::Signal> &signals, Time start = 0);
    // A change, in time order.
    void change(const Trace::Change &c);
    // Writes the time the run ended and closes the file. Empty when everything was written, else
    // what went wrong.
    std::string close(Time end);

    // The identifier code of the signal at `index` in the dump: printable characters, base 94.
    static std::string code(std::size_t index);

private:
    void value(std::size_t signal, std::uint64_t v);

    std::string path_;
    std::FILE *file_ = nullptr;
    std::vector<char> buffer_;
    std::vector<std::string> codes_;
    std::vector<unsigned> widths_;
    Time written_time_ = 0;
    bool any_time_ = false;
};

// Whether a signal's name matches the --vcd-signals list: comma-separated shell patterns
// ("uart0.*,intc.timer4"); an empty list matches every name.
bool signal_selected(const std::string &patterns, const std::string &name);

}  // namespace kivo::sim
