#include "live_main.h"

#include <cstdio>
#include <memory>

#include "gdb_stub.h"
#include "live_board.h"
#include "run_outputs.h"
#include "serial_link.h"
#include "vcd_writer.h"
#include "web_server.h"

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
    setup.strict = options.strict;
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

}  // namespace

int run_session(const Options &options, const RunInputs &inputs)
{
    std::unique_ptr<VcdWriter> vcd;
    std::unique_ptr<Trace> trace;
    SessionSetup setup = setup_of(options);
    if (!options.vcd.empty()) {
        try {
            vcd = std::make_unique<VcdWriter>(options.vcd);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kivo-sim: %s\n", e.what());
            return 2;
        }
        trace = std::make_unique<Trace>(
            [patterns = options.vcd_signals](const std::string &name) { return signal_selected(patterns, name); });
        setup.trace = trace.get();
    }
    LiveBoard session(inputs.image, inputs.wallpaper, inputs.uart_in, setup);
    if (vcd) {
        if (trace->signals().empty()) {
            std::fprintf(stderr, "kivo-sim: --vcd-signals %s matches none of the board's signals\n",
                         options.vcd_signals.c_str());
            return 2;
        }
        vcd->begin(trace->signals());
        trace->set_sink([&vcd](const Trace::Change &c) { vcd->change(c); });
    }
    std::unique_ptr<SerialLink> link;
    if (!options.serial.empty()) {
        link = open_serial_link(options.serial, options.serial_crlf ? LineEnd::CrLf : LineEnd::Lf);
        session.set_link(link.get());
    }
    std::unique_ptr<WebServer> web;
    if (options.web) {
        web = std::make_unique<WebServer>(session);
        const std::uint16_t port = web->start(*options.web);
        std::fprintf(stderr, "kivo-sim: the board's page is at http://127.0.0.1:%u/ (Ctrl-C stops)\n",
                     static_cast<unsigned>(port));
    }
    std::unique_ptr<GdbStub> gdb;
    if (options.gdb) {
        gdb = std::make_unique<GdbStub>(*options.gdb, options.gdb_wait);
        session.set_debugger(gdb.get());
        std::fprintf(stderr, "kivo-sim: debugger port 127.0.0.1:%u (target remote :%u)%s\n",
                     static_cast<unsigned>(gdb->port()), static_cast<unsigned>(gdb->port()),
                     options.gdb_wait ? "; the board waits for the debugger" : "");
    }
    install_stop_signals();
    const SessionEnd end = session.run(inputs.script ? &*inputs.script : nullptr);
    if (web) {
        web->stop();
    }
    link.reset();  // gives the terminal back before the report
    int status = report_run(options, session.board(), session.runner(), session.transcript(), end);
    if (vcd) {
        trace->finish();
        if (const std::string problem = vcd->close(trace->now()); !problem.empty()) {
            std::fprintf(stderr, "kivo-sim: %s\n", problem.c_str());
            status = 2;
        }
    }
    if (gdb) {
        gdb->exited(status);
    }
    return status;
}

}  // namespace kivo::sim
