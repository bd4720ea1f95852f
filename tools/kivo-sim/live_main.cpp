#include "tools/kivo-sim/live_main.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "tools/kivo-sim/gdb_stub.h"
#include "tools/kivo-sim/live_board.h"
#include "tools/kivo-sim/recorder.h"
#include "tools/kivo-sim/run_outputs.h"
#include "tools/kivo-sim/serial_link.h"
#include "tools/kivo-sim/user_files.h"
#include "tools/kivo-sim/vcd_writer.h"
#include "tools/kivo-sim/web_server.h"

namespace kivo::sim {

namespace {

SessionSetup setup_of(const Options &options)
{
    SessionSetup setup;
    const bool live = options.web.has_value() || !options.serial.empty() || options.gdb.has_value();
    // A page starts in real time; without one the run goes as fast as the options say.
    setup.pace = options.realtime || options.web.has_value() ? Pace::Realtime : Pace::Max;
    setup.until = options.until;
    // Short slices only where a person is waiting for output; the run is the same either way.
    setup.slice = live || options.realtime ? 10 * kMillisecond : 200 * kMillisecond;
    // With a page the board stays on show after it stops, so the page can say why.
    setup.stay_on_show = options.web.has_value();
    setup.observed = options.web.has_value();
    setup.fast_forward = options.fast_forward;
    setup.timing = options.instruction_timing ? Runner::Timing::Instructions : Runner::Timing::Cycles;
    setup.strict = options.strict;
    setup.snapshots = options.snapshots;
    // A debugger may go back far; the page only a few seconds, and at its max speed a ring of the
    // debugger's size would fill within a minute.
    constexpr std::size_t kDebuggerRing = std::size_t{256} << 20;
    constexpr std::size_t kPageRing = std::size_t{32} << 20;
    setup.snapshot_memory =
        options.snapshot_memory.value_or(options.snapshots || options.gdb.has_value() ? kDebuggerRing : kPageRing);
    setup.wallpaper_name = options.wallpaper;
    if (setup.stay_on_show && !options.script.empty()) {
        // The page goes on showing the board: say at once how the script went.
        setup.script_done = [script = options.script](const ScenarioOutcome &outcome) {
            if (const std::string line = scenario_report(script, outcome); !line.empty()) {
                std::fprintf(stderr, "%s (Ctrl-C ends the run)\n", line.c_str());
            }
        };
    }
    return setup;
}

// The signal trace of --vcd: its file, and the board's trace that feeds it.
struct TraceOutput {
    std::unique_ptr<VcdWriter> vcd;
    std::unique_ptr<Trace> trace;
};

// Opens the --vcd file before the board is made, so that the board records into the trace; false
// (with the reason on stderr) when the file cannot be written.
bool open_trace(const Options &options, TraceOutput &out, SessionSetup &setup)
{
    if (options.vcd.empty()) {
        return true;
    }
    try {
        out.vcd = std::make_unique<VcdWriter>(options.vcd);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-sim: %s\n", e.what());
        return false;
    }
    out.trace = std::make_unique<Trace>(
        [patterns = options.vcd_signals](const std::string &name) { return signal_selected(patterns, name); });
    setup.trace = out.trace.get();
    return true;
}

// Once the board has declared its signals: the file's header, and every change into it; false
// when --vcd-signals keeps none of them.
bool start_trace(const Options &options, TraceOutput &out)
{
    if (!out.vcd) {
        return true;
    }
    if (out.trace->signals().empty()) {
        std::fprintf(stderr, "kivo-sim: --vcd-signals %s matches none of the board's signals\n",
                     options.vcd_signals.c_str());
        return false;
    }
    out.vcd->begin(out.trace->signals(), out.trace->now());
    out.trace->set_sink([vcd = out.vcd.get()](const Trace::Change &c) { vcd->change(c); });
    return true;
}

// The run's end in the file; STATUS, or 2 when the file could not be written to the end.
int finish_trace(TraceOutput &out, int status)
{
    if (!out.vcd) {
        return status;
    }
    out.trace->finish();
    if (const std::string problem = out.vcd->close(out.trace->now()); !problem.empty()) {
        std::fprintf(stderr, "kivo-sim: %s\n", problem.c_str());
        return 2;
    }
    return status;
}

// The front ends the options ask for, plugged into the session (in this order they are also
// unplugged: the debugger, the page, the serial line).
struct FrontEnds {
    std::unique_ptr<SerialLink> link;
    std::unique_ptr<WebServer> web;
    std::unique_ptr<GdbStub> gdb;
};

void plug_front_ends(const Options &options, LiveBoard &session, FrontEnds &ends)
{
    if (!options.serial.empty()) {
        ends.link = open_serial_link(options.serial, options.serial_crlf ? LineEnd::CrLf : LineEnd::Lf,
                                     options.serial_cooked);
        session.set_link(ends.link.get());
    }
    if (options.web) {
        ends.web = std::make_unique<WebServer>(session);
        const std::uint16_t port = ends.web->start(*options.web);
        std::fprintf(stderr, "kivo-sim: the board's page is at http://127.0.0.1:%u/ (Ctrl-C stops)\n",
                     static_cast<unsigned>(port));
    }
    if (options.gdb) {
        ends.gdb = std::make_unique<GdbStub>(*options.gdb, options.gdb_wait);
        session.set_debugger(ends.gdb.get());
        std::fprintf(stderr, "kivo-sim: debugger port 127.0.0.1:%u (target remote 127.0.0.1:%u)%s\n",
                     static_cast<unsigned>(ends.gdb->port()), static_cast<unsigned>(ends.gdb->port()),
                     options.gdb_wait ? "; the board waits for the debugger" : "");
    }
}

// While it lives, the stop signals are blocked in this thread, and in the threads it starts for
// good: the front ends' threads leave them to the run loop's, so that a signal always interrupts
// what the run waits on there (a trace written to a FIFO).
struct StopSignalsBlocked {
    StopSignalsBlocked()
    {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, &before);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked &) = delete;
    StopSignalsBlocked &operator=(const StopSignalsBlocked &) = delete;
    sigset_t before{};
};

}  // namespace

int run_session(const Options &options, const RunInputs &inputs)
{
    TraceOutput trace;
    SessionSetup setup = setup_of(options);
    setup.restore = inputs.snapshot ? &*inputs.snapshot : nullptr;
    if (!open_trace(options, trace, setup)) {
        return 2;
    }
    LiveBoard session(inputs.image, inputs.wallpaper, setup);
    if (!start_trace(options, trace)) {
        return 2;
    }
    std::unique_ptr<PieceFile> record_file;
    std::unique_ptr<Recorder> recorder;
    if (!options.record.empty()) {
        record_file = std::make_unique<PieceFile>(options.record, "--record");
        if (!record_file->problem().empty()) {
            std::fprintf(stderr, "kivo-sim: --record %s: %s\n", options.record.c_str(), record_file->problem().c_str());
            return 2;
        }
        recorder = std::make_unique<Recorder>([file = record_file.get()](const std::string &text) { file->write(text); },
                                              options.elf);
        session.set_recorder(recorder.get());
    }
    if (!inputs.uart_in.empty()) {
        // The file goes to UART0's receiver from the very start, at the line's rate.
        session.post({SerialBytes{inputs.uart_in}, Source::CommandLine});
    }
    FrontEnds ends;
    {
        const StopSignalsBlocked for_their_threads;
        plug_front_ends(options, session, ends);
    }
    const SessionEnd end = session.run(inputs.script ? &*inputs.script : nullptr);
    if (ends.web) {
        ends.web->stop();
    }
    ends.link.reset();  // gives the terminal back before the report
    int status = report_run(options, session.board(), session.figures(), session.transcript(), end);
    if (record_file) {
        if (const std::string problem = record_file->close(); !problem.empty()) {
            std::fprintf(stderr, "kivo-sim: cannot write %s: %s\n", options.record.c_str(), problem.c_str());
            status = 2;
        }
    }
    const int final_status = finish_trace(trace, status);
    if (ends.gdb) {
        ends.gdb->exited(final_status);  // GDB hears the run's end as the program's exit
    }
    return final_status;
}

}  // namespace kivo::sim
