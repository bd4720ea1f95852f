// kivo-sim as a user runs it: exit status, transcript files, input files, and the reason for a
// guest error on stderr.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tools/kivo-sim/live_board.h"
#include "tests/support/sim_process.h"
#include "tests/support/system_fixture.h"

namespace {

namespace fs = std::filesystem;

using Result = SimResult;
using KivoSimTest = SimProcessTest;

// What a test image printed after the banner its start-up prints.
std::string after_banner(const std::string &uart)
{
    const std::string rule = "*******************************************\n";
    const std::size_t at = uart.find(rule, rule.size());
    return at == std::string::npos ? "no banner: " + uart : uart.substr(at + rule.size());
}

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
        ++n;
    }
    return n;
}

TEST_F(KivoSimTest, CleanRunWritesTheUartTranscript)
{
    const fs::path transcript = dir / "uart.txt";
    const Result r = sim("--until 1500ms --uart-out " + transcript.string());  // past the boot
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string uart = slurp(transcript);
    EXPECT_EQ(uart.rfind("*******************************************\n\nKivo Firmware 0.01\n", 0), 0U) << uart;
    EXPECT_NE(uart.find("\n*******************************************\n\n\n"), std::string::npos)
        << "the credit line follows the banner after two line feeds";
}

TEST_F(KivoSimTest, GuestErrorGivesStatusOneAndAOneLineReason)
{
    const Result r = sim("--until 300ms " + arm_image("guest_error.elf"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("0x01d00030"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no device or register"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// The bytes arrive while the image still prints its banner, so they wait in the 16-byte receive
// FIFO: a longer file would lose bytes there, as on the real line.
TEST_F(KivoSimTest, UartInputArrivesAtTheLineRate)
{
    const fs::path input = dir / "in.txt", transcript = dir / "uart.txt";
    std::ofstream(input, std::ios::binary) << "12\r\n-7\n65535\n";
    const Result r = sim("--until 300ms --uart-in " + input.string() + " --uart-out " + transcript.string() + " " +
                         arm_image("echo_numbers.elf"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string uart = slurp(transcript);
    const std::size_t ready = uart.find("ready\n");
    ASSERT_NE(ready, std::string::npos) << uart;
    EXPECT_EQ(uart.substr(ready), "ready\n12\n-7\n65535\n");
}

// Idle fast-forward skips work, never results: every scenario gives the same bytes on the console
// and the same screen with and without it.
TEST_F(KivoSimTest, ScenariosGiveTheSameResultsWithoutFastForward)
{
    for (const auto &entry : fs::directory_iterator(KIVO_SCENARIO_DIR)) {
        if (entry.path().extension() != ".scenario") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        std::string outputs[2][2];
        for (int slow = 0; slow < 2; ++slow) {
            const fs::path uart = dir / ("uart" + std::to_string(slow)), lcd = dir / ("lcd" + std::to_string(slow) + ".pgm");
            const Result r = sim("--script " + entry.path().string() + " --uart-out " + uart.string() + " --lcd-out " +
                                 lcd.string() + (slow == 1 ? " --no-fast-forward" : ""));
            ASSERT_EQ(r.status, 0) << r.err;
            outputs[slow][0] = slurp(uart);
            outputs[slow][1] = slurp(lcd);
        }
        EXPECT_EQ(outputs[0][0], outputs[1][0]);
        EXPECT_TRUE(outputs[0][1] == outputs[1][1]) << "the screens differ";
        EXPECT_GT(outputs[0][1].size(), 76800U);
    }
}

TEST_F(KivoSimTest, BadCommandLinesAreRefused)
{
    for (const char *args : {"--until soon", "--bogus", "--serial telnet", "/nonexistent/image.elf --until 1s",
                             "--web 70000", "--web port", "--serial tcp:", "--serial tcp:99999",
                             "--serial pty --serial stdio", "--serial-eol cr", "--serial pty --serial-line fancy",
                             "--serial-line cooked", "--until 5125h", "--snapshot-memory 12Q",
                             "--snapshot-memory 100K", "--snapshot-memory 2000G", "--snapshot-memory M",
                             "--snapshots --vcd /dev/null"}) {
        SCOPED_TRACE(args);
        const Result r = sim(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    const Result help = sim("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--uart-in FILE"), std::string::npos);
}

// With a serial back end the board runs in its own thread, paced to real time, and the run ends
// as a headless one does: at --until with the same transcript, or at a guest error with its reason.
TEST_F(KivoSimTest, LiveRunsEndAsHeadlessOnesDo)
{
    const fs::path input = dir / "in.txt", transcript = dir / "uart.txt";
    std::ofstream(input, std::ios::binary) << "12\r\n-7\n65535\n";
    const Result r = sim("--serial tcp:0 --until 300ms --stats --uart-in " + input.string() + " --uart-out " +
                         transcript.string() + " " + arm_image("echo_numbers.elf"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("serial line on tcp 127.0.0.1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0.300000 s virtual"), std::string::npos) << r.err;
    const std::string uart = slurp(transcript);
    const std::size_t ready = uart.find("ready\n");
    ASSERT_NE(ready, std::string::npos) << uart;
    EXPECT_EQ(uart.substr(ready), "ready\n12\n-7\n65535\n");

    const Result error = sim("--serial pty --until 2s " + arm_image("guest_error.elf"));
    EXPECT_EQ(error.status, 1);
    EXPECT_NE(error.err.find("0x01d00030"), std::string::npos) << error.err;
}

// Files that cannot be read or written as asked: a one-line reason and status 2, whatever the
// kind of file; endless inputs are cut off at their cap instead of filling the memory.
TEST_F(KivoSimTest, FileProblemsGiveTheReasonAndStatusTwo)
{
    // A screenshot of a panel that is off is a small file: its write fails only at the close.
    const fs::path full_png = dir / "full.png";
    fs::create_symlink("/dev/full", full_png);
    const struct {
        std::string args;
        const char *why;
        bool one_line = true;
    } cases[] = {
        {"--until 100ms --uart-out /dev/full", "No space left on device"},
        // After the note that the panel is off.
        {"--until 100ms --lcd-out " + full_png.string() + " " + arm_image("idle.elf"), "No space left on device", false},
        {"--script " + (dir / "full.scenario").string(), "No space left on device"},
        {"--script " + dir.string(), "Is a directory"},
        {"--wallpaper " + dir.string(), "Is a directory"},
        {"--uart-in /nonexistent/in.txt", "No such file or directory"},
        {"--uart-in /dev/zero", "larger than 16384 KB"},
        {"--script /dev/zero", "larger than 1024 KB"},
        {"--wallpaper /dev/zero", "larger than 1024 KB"},
        {"/nonexistent/image.elf", "the image /nonexistent/image.elf: No such file or directory"},
    };
    std::ofstream(dir / "full.scenario") << "screenshot " << full_png.string() << "\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = sim(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        if (c.one_line) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

// A FIFO named for an input or an output waits for the program at its other end: the wait is told
// on stderr, and Ctrl-C ends it with status 2. With a program there, the FIFO works as a pipe.
TEST_F(KivoSimTest, AFifoWaitsForItsOtherEndSaysSoAndCtrlCEndsTheWait)
{
    const std::string fifo = (dir / "pipe").string(), fifo_png = (dir / "pipe.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifo_png.c_str(), 0600), 0);
    for (const std::string &args :
         {"--until 100ms --uart-out " + fifo, "--until 100ms --lcd-out " + fifo_png, "--until 100ms --vcd " + fifo,
          "--uart-in " + fifo, "--script " + fifo, "--wallpaper " + fifo, fifo}) {
        SCOPED_TRACE(args);
        Background b = start(args);
        const std::string told = wait_for_err(b, "is a FIFO: waiting", 10);
        EXPECT_NE(told.find(fifo), std::string::npos) << told;
        const Result r = finish(b, SIGINT, 5);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    }
    Background b = start("--until 100ms --uart-out " + fifo + " " + arm_image("echo_numbers.elf"));
    const std::string transcript = slurp(fifo);  // opens the reading end, and waits for the writer's
    EXPECT_NE(transcript.find("ready\n"), std::string::npos) << transcript;
    EXPECT_EQ(finish(b).status, 0);
}

// Waits until the process runs kivo-sim (the shell that starts it has made its exec).
void wait_for_exec(pid_t pid)
{
    const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 5000; ++i) {
        std::error_code error;
        if (fs::read_symlink(exe, error).filename().string().rfind("kivo-sim", 0) == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// SIGINT and SIGTERM end a run the same way from the first instant, whatever runs it: 10 ms after
// kivo-sim starts, the simulator is still being loaded, and the run still ends at once with the
// transcript, the screenshot and the figures written and the exit status of a clean run. A shell
// starts a background job with SIGINT ignored; kivo-sim takes it all the same.
TEST_F(KivoSimTest, StopSignalsEndTheRunFromTheFirstInstant)
{
    const struct {
        const char *front_end;
        int signal;
        bool sigint_ignored;
    } cases[] = {
        {"", SIGINT, false},        {"", SIGTERM, false},           {"--web 0", SIGINT, true},
        {"--web 0", SIGTERM, false}, {"--serial pty", SIGINT, true}, {"--serial tcp:0", SIGTERM, false},
        {"--gdb 0", SIGINT, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.front_end) + (c.signal == SIGINT ? " SIGINT" : " SIGTERM") +
                     (c.sigint_ignored ? " (SIGINT ignored)" : ""));
        const fs::path uart = dir / "uart.txt", lcd = dir / "lcd.pgm";
        fs::remove(uart);
        fs::remove(lcd);
        Background b = start(std::string(c.front_end) + " --stats --uart-out " + uart.string() + " --lcd-out " +
                                 lcd.string(),
                             c.sigint_ignored);
        wait_for_exec(b.pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const Result r = finish(b, c.signal, 20);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(" s virtual in "), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(uart));
        EXPECT_EQ(fs::exists(lcd) ? fs::file_size(lcd) : 0, 76815U) << "a PGM of 320 x 240";
    }
}

// An output that cannot be written where it is to go is refused before the run, with the system's
// reason: nothing runs (no figures, no transcript), rather than a whole session ending in an error.
TEST_F(KivoSimTest, OutputsThatCannotBeWrittenAreRefusedBeforeTheRun)
{
    const fs::path script = dir / "shot.scenario", transcript = dir / "uart.txt";
    std::ofstream(script) << "at 100ms\nscreenshot " << (dir / "missing" / "menu.png").string() << "\n";
    const std::string missing = (dir / "missing" / "shot.png").string();
    const struct {
        std::string args;
        std::string why;
    } cases[] = {
        {"--lcd-out " + missing, "kivo-sim: --lcd-out " + missing + ": No such file or directory\n"},
        {"--vcd " + (script / "trace.vcd").string(), "Not a directory\n"},
        {"--script " + script.string(),
         "kivo-sim: " + script.string() + ":2: screenshot " + (dir / "missing" / "menu.png").string() +
             ": No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove(transcript);
        const Result r = sim(c.args + " --stats --until 200ms --uart-out " + transcript.string());
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.size() >= c.why.size() && r.err.compare(r.err.size() - c.why.size(), c.why.size(), c.why) == 0)
            << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(transcript)) << "the run did not start";
    }
    const Result folder = sim("--until 200ms --uart-out " + dir.string());
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err, "kivo-sim: --uart-out " + dir.string() + ": Is a directory\n");
}

// A power-on reset from a script: the board starts again at virtual time zero, prints its banner
// anew, and the run's figures count from the reset.
TEST_F(KivoSimTest, ScriptResetStartsTheBoardFromPowerOn)
{
    const fs::path script = dir / "reset.scenario";
    std::ofstream(script) << "expect-uart \"Kivo Firmware 0.01\\n\" within 300ms\n"
                             "at 2s\n"
                             "reset\n"
                             "expect-uart \"Kivo Firmware 0.01\\n\" within 300ms\n"
                             "at 1s\n";
    const fs::path transcript = dir / "uart.txt";
    const Result r = sim("--stats --script " + script.string() + " --uart-out " + transcript.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kivo-sim: 1.000000 s virtual"), std::string::npos) << r.err;
    const std::string uart = slurp(transcript);
    EXPECT_EQ(uart.rfind("*******************************************\n\nKivo Firmware 0.01\n", 0), 0U) << uart;
    EXPECT_EQ(count_of(uart, "Kivo Firmware 0.01\n"), 2U) << "the transcript goes on across the reset: " << uart;
}

// The bytes still in UART0's transmit FIFO when a fault stops the run reach the transcript.
TEST_F(KivoSimTest, TheLastLineBeforeAFaultIsDelivered)
{
    const fs::path transcript = dir / "uart.txt";
    const Result r = sim("--until 1s --uart-out " + transcript.string() + " " + arm_image("last_words.elf"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("0x01d00030"), std::string::npos) << r.err;
    EXPECT_EQ(after_banner(slurp(transcript)), "last words\n");
}

// A watchdog that runs out with its reset enabled restarts the board, and --until counts the
// virtual time of the whole run. The image prints its banner (about 57 ms), arms the watchdog and
// is reset 100 ms later: three starts fit in 450 ms, the third one ends before its reset.
TEST_F(KivoSimTest, TheWatchdogResetRestartsTheBoard)
{
    const fs::path transcript = dir / "uart.txt";
    const Result r = sim("--until 450ms --uart-out " + transcript.string() + " " + arm_image("watchdog_reset.elf"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string uart = slurp(transcript);
    EXPECT_EQ(count_of(uart, "Kivo Firmware 0.01\n"), 3U) << uart;
    EXPECT_EQ(count_of(uart, "*******************************************\nwatchdog armed\n"), 3U) << uart;
    EXPECT_EQ(uart.substr(uart.size() - 15), "watchdog armed\n") << uart;
}

// --stats tells of the whole run across the watchdog's resets: its virtual time, and the
// instructions of every start, more than twice those of the first start alone (150 ms, before the
// first reset at about 157 ms) for a run that holds two whole starts and most of a third.
TEST_F(KivoSimTest, StatsCountTheWholeRunAcrossWatchdogResets)
{
    const auto instructions = [](const std::string &err) {
        const std::size_t at = err.find(" real (");
        const std::size_t count = at == std::string::npos ? at : err.find("), ", at);
        return count == std::string::npos ? 0ULL : std::stoull(err.substr(count + 3));
    };
    const Result first = sim("--until 150ms --stats " + arm_image("watchdog_reset.elf"));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err.find("watchdog resets"), std::string::npos) << first.err;
    const Result whole = sim("--until 450ms --stats " + arm_image("watchdog_reset.elf"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err.rfind("kivo-sim: 0.450000 s virtual in ", 0), 0U) << whole.err;
    EXPECT_NE(whole.err.find("kivo-sim: 2 watchdog resets;"), std::string::npos) << whole.err;
    EXPECT_GT(instructions(whole.err), 2 * instructions(first.err)) << first.err << whole.err;
}

// Without --strict the core takes an undefined instruction and the firmware's handler runs; with
// it the run stops there as a guest error. --stats counts the core's exceptions and lists what the
// firmware used that the board does not model, which is also told once when first used.
TEST_F(KivoSimTest, StrictStopsAtTheCoresOwnExceptions)
{
    const fs::path transcript = dir / "uart.txt";
    const std::string args = "--until 300ms --stats --uart-out " + transcript.string() + " ";
    const std::string unmodelled = "kivo-sim: unimplemented: the board does not model RTC: RTCCON selects a test mode";

    const Result lenient = sim(args + arm_image("core_surprises.elf"));
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_NE(lenient.err.find("kivo-sim: 1 exceptions the core raised on its own\n"), std::string::npos) << lenient.err;
    EXPECT_EQ(lenient.err.rfind("kivo-sim: undefined instruction at 0x", 0), 0U) << lenient.err;
    std::istringstream lines(lenient.err);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("kivo-sim: ", 0), 0U) << "every line is kivo-sim's: " << line;
    }
    EXPECT_EQ(count_of(lenient.err, unmodelled), 1U) << lenient.err;
    EXPECT_NE(lenient.err.find("kivo-sim: 1 unimplemented features used:\nkivo-sim:   RTC: RTCCON selects a test mode"),
              std::string::npos)
        << lenient.err;
    EXPECT_EQ(after_banner(slurp(transcript)), "before\n\n\n*** ERROR FATAL: ejecutando isr_UNDEF_dummy")
        << "the firmware's handler reports the exception and does not return";

    const Result strict = sim("--strict " + args + arm_image("core_surprises.elf"));
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_NE(strict.err.find("undefined"), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find("kivo-sim: 0 exceptions the core raised on its own\n"), std::string::npos) << strict.err;
    EXPECT_EQ(after_banner(slurp(transcript)), "before\n");

    const Result help = sim("--help");
    EXPECT_NE(help.out.find("--strict"), std::string::npos);
}

std::string page_address(const std::string &err)
{
    const std::size_t at = err.find("page is at http://127.0.0.1:");
    const std::size_t end = at == std::string::npos ? at : err.find('/', at + 28);
    return end == std::string::npos ? "" : err.substr(at + 11, end + 1 - (at + 11));
}

// The number after `text` in `err`, or "" when it is not there.
std::string port_after(const std::string &err, const std::string &text)
{
    const std::size_t at = err.find(text);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t from = at + text.size();
    return err.substr(from, err.find_first_not_of("0123456789", from) - from);
}

// Every port kivo-sim opens is refused with the system's reason while another program holds it:
// another kivo-sim (whose server must not share its port with a second one) or a plain socket.
TEST_F(KivoSimTest, BusyPortsAreRefusedWithTheSystemsReason)
{
    Background first = start("--web 0 --serial tcp:0 --gdb 0 --gdb-no-wait " + arm_image("kivo.elf"));
    const std::string err = wait_for_err(first, "debugger port");
    const std::string web = port_after(err, "page is at http://127.0.0.1:");
    const std::string serial = port_after(err, "serial line on tcp 127.0.0.1:");
    const std::string gdb = port_after(err, "debugger port 127.0.0.1:");
    ASSERT_FALSE(web.empty() || serial.empty() || gdb.empty()) << err;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string plain = std::to_string(ntohs(address.sin_port));

    const struct {
        const char *option;
        std::string port;
    } cases[] = {
        {"--web", web}, {"--serial", serial}, {"--gdb", gdb}, {"--web", plain}, {"--serial", plain}, {"--gdb", plain},
    };
    for (const auto &c : cases) {
        const std::string option = std::string(c.option) + (c.option == std::string("--serial") ? " tcp:" : " ");
        SCOPED_TRACE(option + c.port);
        // A second page that starts keeps serving until Ctrl-C: it is ended after a while.
        Background second = start(option + c.port + " --until 1s");
        const Result r = finish(second, 0, 10);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "kivo-sim: " + std::string(c.option) + ": cannot listen on 127.0.0.1:" + c.port +
                             ": Address already in use\n");
    }
    ::close(fd);
    // The first one still has its page to itself: every answer comes from its own board.
    EXPECT_NE(curl("http://127.0.0.1:" + web + "/api/state").find("virtual_ms"), std::string::npos);
    EXPECT_EQ(finish(first, SIGINT).status, 0);
}

TEST_F(KivoSimTest, TheWallpaperToolWithoutItsFilesGivesItsUsage)
{
    const fs::path err = dir / "wallpaper-stderr";
    const int raw = std::system((std::string(KIVO_WALLPAPER_TOOL) + " 2>" + err.string()).c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_EQ(slurp(err).rfind("usage: kivo-wallpaper [--dither] IN.png OUT.bmp\n", 0), 0U) << slurp(err);
}

// Input edges wait for virtual time to pass; a paused board must still take "run" and speed
// changes posted after them, and then carry the edges.
TEST_F(KivoSimTest, RunAndSpeedAreNotHeldBehindInputWhilePaused)
{
    Background b = start("--web 0 " + arm_image("kivo.elf"));
    const std::string page = page_address(wait_for_err(b, "page is at"));
    ASSERT_NE(page, "") << slurp(b.err);
    const auto post = [&](const std::string &what, const std::string &body) {
        return curl("-X POST -H 'Content-Type: application/json' -d '" + body + "' " + page + "api/" + what);
    };
    const auto virtual_ms = [&](std::string &state) {
        state = curl(page + "api/state");
        const std::size_t at = state.find("\"virtual_ms\":");
        return at == std::string::npos ? 0ULL : std::stoull(state.substr(at + 13));
    };
    const std::pair<const char *, const char *> strokes[] = {
        {"key", R"("key":"E")"},
        {"button", R"("button":"left")"},
    };
    for (const auto &[what, which] : strokes) {
        SCOPED_TRACE(what);
        EXPECT_EQ(post("run", R"({"state":"pause"})"), R"({"ok":true})");
        EXPECT_EQ(post(what, std::string("{") + which + R"(,"down":true})"), R"({"ok":true})");
        EXPECT_EQ(post(what, std::string("{") + which + R"(,"down":false})"), R"({"ok":true})");
        EXPECT_EQ(post("run", R"({"state":"run","speed":"10x"})"), R"({"ok":true})");
        std::string state;
        const unsigned long long before = virtual_ms(state);
        bool moving = false;
        for (int i = 0; i < 100 && !moving; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            moving = virtual_ms(state) > before + 200 && state.find(R"("state":"run")") != std::string::npos &&
                     state.find(R"("speed":"10x")") != std::string::npos;
        }
        EXPECT_TRUE(moving) << state;
        EXPECT_EQ(post("run", R"({"speed":"realtime"})"), R"({"ok":true})");
    }
    const Result r = finish(b, SIGINT);
    EXPECT_EQ(r.status, 0) << r.err;
}

// A script runs on the live board too: over a serial line it ends the run as a headless one does;
// with the page the board stays on show, the result goes out when the script ends, and the exit
// status is the script's.
TEST_F(KivoSimTest, ScriptsRunOnTheLiveBoard)
{
    const fs::path pass = dir / "pass.scenario", fail = dir / "fail.scenario";
    std::ofstream(pass) << "expect-uart \"Kivo Firmware 0.01\\n\" within 300ms\nat 600ms\n";
    std::ofstream(fail) << "at 300ms\nexpect-uart \"no such text\" within 100ms\n";
    const struct {
        std::string args;
        int status;
        bool by_itself;
    } cases[] = {
        {"--serial tcp:0 --script " + pass.string(), 0, true},
        {"--serial pty --script " + fail.string(), 1, true},
        {"--web 0 --script " + fail.string(), 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const auto started = std::chrono::steady_clock::now();
        Background b = start(c.args + " " + arm_image("kivo.elf"));
        if (!c.by_itself) {
            EXPECT_NE(wait_for_err(b, "expect-uart").find(fail.string() + ":2: expect-uart"), std::string::npos)
                << slurp(b.err);
        }
        const Result r = finish(b, c.by_itself ? 0 : SIGINT, 20);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_GE(wall, 0.35) << "the live board runs in real time";
        if (c.status == 1) {
            EXPECT_NE(r.err.find(fail.string() + ":2: expect-uart \"no such text\" within"), std::string::npos) << r.err;
        }
    }
}

// The session as a debugger will hold it, and its power-on reset, in the test's own process.
class SessionTest : public ::testing::Test {
protected:
    using LiveBoard = kivo::sim::LiveBoard;

    void start(kivo::sim::SessionSetup setup)
    {
        setup.observed = true;
        session = std::make_unique<LiveBoard>(image, kivo::Runner::default_wallpaper(), setup);
        thread = std::thread([this] { end = session->run(nullptr); });
    }
    void TearDown() override
    {
        if (session) {
            session->quit();
            thread.join();
        }
    }
    // Waits up to five seconds for the published state to satisfy `done`.
    template <typename Done> kivo::sim::LiveState wait_for(Done done)
    {
        kivo::sim::LiveState s = session->state();
        for (int i = 0; i < 500 && !done(s); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            s = session->state();
        }
        return s;
    }
    unsigned banners()
    {
        std::uint64_t from = 0;
        const std::string uart = session->uart_since(from);
        unsigned n = 0;
        for (std::size_t at = 0; (at = uart.find("Kivo Firmware 0.01\n", at)) != std::string::npos; ++at) {
            ++n;
        }
        return n;
    }

    kivo::ElfImage image = kivo::ElfImage::load(arm_image("kivo.elf"));
    std::unique_ptr<LiveBoard> session;
    std::thread thread;
    kivo::sim::SessionEnd end;
};

TEST_F(SessionTest, HaltFreezesVirtualTimeAndHoldsCommandsUntilLifted)
{
    start({});
    wait_for([](const auto &s) { return s.virtual_time > 100 * kivo::kMillisecond; });
    session->set_halted(true);
    const kivo::Time frozen = wait_for([](const auto &s) { return s.halted; }).virtual_time;
    session->post({kivo::sim::RunControl{false, kivo::sim::Pace::Fast10}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const kivo::sim::LiveState held = session->state();
    EXPECT_TRUE(held.halted);
    EXPECT_EQ(held.virtual_time, frozen);
    EXPECT_TRUE(held.running) << "a pause posted while halted waits";
    EXPECT_EQ(held.pace, kivo::sim::Pace::Max);

    session->set_halted(false);
    const kivo::sim::LiveState after = wait_for([](const auto &s) { return !s.running; });
    EXPECT_FALSE(after.halted);
    EXPECT_FALSE(after.running);
    EXPECT_EQ(after.pace, kivo::sim::Pace::Fast10);
}

// A reset brings back a run that ended at --until: the board boots again from time zero.
TEST_F(SessionTest, ResetRestartsTheBoardFromPowerOn)
{
    kivo::sim::SessionSetup setup;
    setup.until = 1 * kivo::kSecond;
    setup.stay_on_show = true;
    // One cycle an instruction: five times the instructions of the chip's cycles in that second,
    // so that the restarted run is still under way when the test looks.
    setup.timing = kivo::Runner::Timing::Instructions;
    start(setup);
    // The run stops at the first instruction at or after the end time.
    const auto at_the_end = [](kivo::Time t) { return t >= kivo::kSecond && t < kivo::kSecond + kivo::kMicrosecond; };
    EXPECT_TRUE(at_the_end(wait_for([](const auto &s) { return !s.stopped.empty(); }).virtual_time));
    EXPECT_TRUE(session->ended());
    EXPECT_EQ(banners(), 1U);

    session->post({kivo::sim::PowerOn{}});
    const kivo::sim::LiveState restarted = wait_for([](const auto &s) { return s.stopped.empty(); });
    EXPECT_LT(restarted.virtual_time, kivo::kSecond);
    const kivo::sim::LiveState again = wait_for([](const auto &s) { return !s.stopped.empty(); });
    EXPECT_TRUE(at_the_end(again.virtual_time));
    EXPECT_EQ(banners(), 2U) << "the firmware printed its banner again";
}

}  // namespace

namespace {

// The number that follows `before` in `text`, or -1.
double figure(const std::string &text, const std::string &before)
{
    const std::size_t at = text.find(before);
    return at == std::string::npos ? -1 : std::stod(text.substr(at + before.size()));
}

// Two minutes of the benchmark ride with the chip's cycles: the figures the README gives, within
// a twentieth, and the same counts and handler times with and without fast-forward.
TEST_F(KivoSimTest, TheRidesCycleFiguresAreTheReadmesAndFastForwardKeepsThem)
{
    const std::string ride = "--script " + std::string(KIVO_SCENARIO_DIR) + "/../../bench/ride_hour.scenario " +
                             "--until 120s --stats " + arm_image("kivo.elf");
    const Result fast = sim(ride);
    ASSERT_EQ(fast.status, 0) << fast.err;
    const Result slow = sim(ride + " --no-fast-forward");
    ASSERT_EQ(slow.status, 0) << slow.err;
    EXPECT_NEAR(figure(fast.err, "(ARM7TDMI), "), 5.41, 0.27) << "cycles per instruction\n" << fast.err;
    EXPECT_NEAR(figure(fast.err, "handler timer4: 401 times, mean "), 593, 30) << "the wheel's handler\n" << fast.err;
    EXPECT_NEAR(figure(fast.err, "boot to the credit line: "), 1.029, 0.05) << fast.err;
    EXPECT_NEAR(figure(fast.err, "main loop busy "), 1.75, 0.09) << fast.err;
    const auto from = [](const std::string &err, const char *line) {
        const std::size_t at = err.find(line);
        return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
    };
    for (const char *line : {"cycles (", "handler timer4", "handler tick", "handler eint1", "boot to"}) {
        EXPECT_EQ(from(fast.err, line), from(slow.err, line)) << line;
        EXPECT_NE(from(fast.err, line), "") << line;
    }
    EXPECT_EQ(from(slow.err, "main loop busy"), "") << "no share without fast-forward to tell idle";
}

}  // namespace
