/*
 * Turns the end of a run into files, stderr lines and an exit status. report_run first has
 * write_run_outputs write the transcript, the picture and the figures, so that a run that went
 * wrong still leaves them behind. It then looks for the reason to report in a fixed order: guest
 * errors, main's return, the scenario's result. The first one that applies decides the status, and
 * a file that cannot be written comes before them all. Board and figures are read here, not
 * changed.
 */
#include "tools/kivo-sim/run_outputs.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "board/soc/interrupt_controller.h"
#include "tools/image/picture_file.h"
#include "tools/kivo-sim/user_files.h"

namespace kivo::sim {

namespace {

// Cycles, the handlers' times, the main loop's busy share and the boot time.
void print_timing(const RunFigures &f)
{
    const double cycles = static_cast<double>(f.cycles);
    // A run of no instructions shows 0.000 instead of dividing by zero; 1500 cycles over 1000
    // instructions show 1.500.
    std::fprintf(stderr, "kivo-sim: %llu cycles (%s), %.3f cycles per instruction",
                 static_cast<unsigned long long>(f.cycles), f.instruction_timing ? "one an instruction" : "ARM7TDMI",
                 f.instructions > 0 ? cycles / static_cast<double>(f.instructions) : 0.0);
    std::fputc('\n', stderr);
    for (unsigned source = 0; source < InterruptController::kSources; ++source) {
        const Runner::HandlerTime &h = f.handlers[source];
        // A source whose handler did not run gets no line, which also keeps the mean from dividing
        // by zero.
        if (h.count > 0) {
            std::fprintf(stderr, "kivo-sim: handler %s: %llu times, mean %.0f cycles, longest %llu\n",
                         InterruptController::kSourceNames[source],
                         static_cast<unsigned long long>(h.count),
                         static_cast<double>(h.total) / static_cast<double>(h.count),
                         static_cast<unsigned long long>(h.longest));
        }
    }
    // The shares are fractions of one second each, so their number is also the seconds measured:
    // 0.10 and 0.30 print as 20.00% on average, 30.00% at most, 2 s. An empty list has no mean and
    // prints nothing.
    if (!f.busy_shares.empty()) {
        double sum = 0, most = 0;
        for (const double share : f.busy_shares) {
            sum += share;
            most = std::max(most, share);
        }
        std::fprintf(stderr, "kivo-sim: main loop busy %.2f%% of each second on average, %.2f%% at most (%zu s)\n",
                     100.0 * sum / static_cast<double>(f.busy_shares.size()), 100.0 * most, f.busy_shares.size());
    }
    if (f.credit_line) {
        std::fprintf(stderr, "kivo-sim: boot to the credit line: %s\n", format_time(*f.credit_line).c_str());
    }
}

void print_stats(const RunFigures &f, double real_seconds)
{
    const double virt = static_cast<double>(f.virtual_time) / static_cast<double>(kSecond);
    // The speed factor counts the time covered since f.start, not the clock's reading: from 10 s
    // to 30 s in 4 s real is 5.0x, while the line still shows 30 s as virtual. The min keeps a
    // start later than the clock from giving a difference other than 0.
    const double ran = static_cast<double>(f.virtual_time - std::min(f.start, f.virtual_time)) / static_cast<double>(kSecond);
    std::fprintf(stderr, "kivo-sim: %.6f s virtual in %.3f s real (%.1fx), %llu instructions (%llu skipped idle)\n",
                 virt, real_seconds, real_seconds > 0 ? ran / real_seconds : 0.0,
                 static_cast<unsigned long long>(f.instructions), static_cast<unsigned long long>(f.skipped));
    print_timing(f);
    if (f.watchdog_resets > 0) {
        std::fprintf(stderr, "kivo-sim: %u watchdog resets; the figures are those of the whole run\n",
                     f.watchdog_resets);
    }
    // The size is divided by 2^20, so 3145728 bytes print as 3.0 MB.
    if (f.history) {
        std::fprintf(stderr, "kivo-sim: history: %zu snapshots from %.3f s, %.1f MB held\n", f.history->snapshots,
                     static_cast<double>(f.history->from) / static_cast<double>(kSecond),
                     static_cast<double>(f.history->bytes) / (1 << 20));
    }
    std::fprintf(stderr, "kivo-sim: deepest stack use:");
    for (const auto &s : f.stack_use) {
        std::fprintf(stderr, " %s %u/%u B", s.mode, s.used, s.size);
    }
    std::fputc('\n', stderr);
    std::fprintf(stderr, "kivo-sim: %llu exceptions the core raised on its own\n",
                 static_cast<unsigned long long>(f.core_exceptions));
    // The colon appears when a list follows it; with nothing unimplemented the line ends after the
    // count.
    std::fprintf(stderr, "kivo-sim: %zu unimplemented features used%s\n", f.unimplemented.size(),
                 f.unimplemented.empty() ? "" : ":");
    for (const GuestError &u : f.unimplemented) {
        std::fprintf(stderr, "kivo-sim:   %s (code at 0x%08x, first at %s)\n", u.what.c_str(), u.pc,
                     format_time(u.when).c_str());
    }
}

}  // namespace

// Stops at the first file that fails: a transcript that cannot be written means no screenshot and
// no figures either.
int write_run_outputs(const Options &options, const Board &board, const RunFigures &figures, const std::string &transcript,
                      double real_seconds)
{
    if (!options.uart_out.empty()) {
        if (const std::string problem = write_user_file(options.uart_out, transcript, "--uart-out"); !problem.empty()) {
            std::fprintf(stderr, "kivo-sim: cannot write %s: %s\n", options.uart_out.c_str(), problem.c_str());
            return 2;
        }
    }
    if (!options.lcd_out.empty()) {
        const LcdPicture picture = board.lcd.picture();
        // A dark screen is worth a message but is no failure; the picture is still written and the
        // status stays as it was.
        if (!picture.lit) {
            std::fprintf(stderr, "kivo-sim: the LCD shows nothing (%s); %s is all white\n",
                         picture.why_not_lit.c_str(), options.lcd_out.c_str());
        }
        std::vector<std::uint8_t> bytes;
        // Making the picture's bytes reports trouble by throwing. It is caught here so that it
        // ends as status 2, like a failed write, and does not leave the function as an exception.
        try {
            bytes = image::screenshot_bytes(options.lcd_out, picture);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kivo-sim: %s\n", e.what());
            return 2;
        }
        // The length goes along with the pointer because a picture's bytes can include zeros,
        // which would end a plain C string early.
        const std::string problem = write_user_file(
            options.lcd_out, {reinterpret_cast<const char *>(bytes.data()), bytes.size()}, "--lcd-out");
        if (!problem.empty()) {
            std::fprintf(stderr, "kivo-sim: cannot write %s: %s\n", options.lcd_out.c_str(), problem.c_str());
            return 2;
        }
    }
    if (options.stats) {
        print_stats(figures, real_seconds);
    }
    return 0;
}

std::string scenario_report(const std::string &script, const ScenarioOutcome &outcome)
{
    // Any other status gives an empty text, which report_run takes to mean that there is nothing
    // to complain about.
    if (outcome.status != ScenarioOutcome::Status::Failed && outcome.status != ScenarioOutcome::Status::ScriptError) {
        return {};
    }
    return "kivo-sim: " + script + ":" + std::to_string(outcome.line) + ": " + outcome.message;
}

int report_run(const Options &options, const Board &board, const RunFigures &figures, const std::string &transcript,
               const SessionEnd &end)
{
    if (const int status = write_run_outputs(options, board, figures, transcript, end.real_seconds); status != 0) {
        return status;
    }
    // The board's own list is asked as well as the stop reason, so errors recorded in a run that
    // stopped for another reason still give status 1.
    if (end.stop == Runner::Stop::GuestError || board.errors.any()) {
        const auto &errors = board.errors.all();
        // The list may be empty although the stop reason is a guest error, hence the general
        // wording. With three errors the first is described and "(and 2 more)" follows.
        std::fprintf(stderr, "kivo-sim: %s", errors.empty() ? "guest error" : errors.front().describe().c_str());
        if (errors.size() > 1) {
            std::fprintf(stderr, " (and %zu more)", errors.size() - 1);
        }
        std::fputc('\n', stderr);
        return 1;
    }
    if (end.stop == Runner::Stop::MainReturned) {
        std::fprintf(stderr, "kivo-sim: main returned to the boot program\n");
        return 1;
    }
    if (const std::string line = scenario_report(options.script, end.outcome); !line.empty()) {
        // With a page, the line went out when the script ended.
        if (!options.web) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        // A failed expectation is a verdict on the image (1); a script that could not go on is
        // trouble with the script (2).
        return end.outcome.status == ScenarioOutcome::Status::Failed ? 1 : 2;
    }
    // Reached when nothing went wrong. The line needs a script that ran to its end; a run without
    // one returns 0 in silence.
    if (end.script_ran && end.outcome.status == ScenarioOutcome::Status::Done && !options.quiet) {
        std::fprintf(stderr, "kivo-sim: %s: passed, %u command lines run, %s of virtual time\n", options.script.c_str(),
                     end.outcome.commands_run, format_time(figures.virtual_time).c_str());
    }
    return 0;
}

}  // namespace kivo::sim
