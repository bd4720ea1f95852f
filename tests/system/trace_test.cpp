// Signal traces of the virtual board: the tap's ordering, the dump's format, and traces of real
// runs read back by readers nobody here wrote (sigrok-cli's UART decoder, GTKWave's vcd2fst).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"
#include "tools/kivo-sim/live_board.h"
#include "tests/support/sim_process.h"
#include "tests/support/system_fixture.h"
#include "board/trace.h"
#include "tools/kivo-sim/vcd_writer.h"
#include "tests/support/vcd_dump.h"

namespace {

using kivo::Time;
using kivo::Trace;

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned rising_edges(const std::vector<std::pair<Time, std::string>> &changes)
{
    unsigned n = 0;
    for (const auto &c : changes) {
        n += c.second == "1" ? 1U : 0U;
    }
    return n;
}

std::string command_output(const std::string &command, int &status)
{
    std::FILE *p = ::popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    std::size_t n = 0;
    while (p != nullptr && (n = std::fread(chunk, 1, sizeof chunk, p)) > 0) {
        out.append(chunk, n);
    }
    status = p != nullptr ? ::pclose(p) : -1;
    return out;
}

// The tap hands changes on in time order, whoever reported them first, and drops repeats.
TEST(TraceTap, ChangesLeaveInTimeOrderWithoutRepeats)
{
    Time board_now = 100;
    Trace trace;
    trace.set_clock([&] { return board_now; });
    const kivo::TraceProbe a = trace.add("x.a", 1, 0);
    const kivo::TraceProbe b = trace.add("x.b", 8, Trace::kFloating);
    std::vector<Trace::Change> out;
    trace.set_sink([&](const Trace::Change &c) { out.push_back(c); });

    b.set_at(130, 0x41);  // decided ahead (a frame), and the CPU runner reports ahead of the board
    b.set_at(150, Trace::kFloating);
    a.set(0);             // no change
    board_now = 120;
    a.set(1);
    board_now = 140;
    a.set(1);  // repeat
    a.set(0);
    trace.finish();  // 150 lies beyond the end: dropped

    const std::vector<std::tuple<Time, std::uint32_t, std::uint64_t>> expected = {
        {120, a.signal, 1}, {130, b.signal, 0x41}, {140, a.signal, 0}};
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(std::tuple(out[i].when, out[i].signal, out[i].value), expected[i]) << i;
    }
}

TEST(TraceTap, SelectorForgetAndTimeBase)
{
    Time board_now = 0;
    Trace trace([](const std::string &name) { return kivo::sim::signal_selected("u.*,k", name); });
    trace.set_clock([&] { return board_now; });
    EXPECT_FALSE(trace.add("v.txd", 1, 1)) << "not selected: the probe has no trace";
    EXPECT_FALSE(trace.add("kk", 1, 1));
    const kivo::TraceProbe txd = trace.add("u.txd", 1, 1);
    ASSERT_TRUE(txd);
    std::vector<Trace::Change> out;
    trace.set_sink([&](const Trace::Change &c) { out.push_back(c); });
    txd.set_at(10, 0);
    txd.set_at(20, 1);
    board_now = 5;
    txd.trace->forget_future(txd.signal);  // a reset mid-frame
    board_now = 30;
    trace.set_time_base(1000);             // a new board from its own time 0
    const kivo::TraceProbe again = trace.add("u.txd", 1, 0);
    EXPECT_EQ(again.signal, txd.signal) << "a name added again keeps its place";
    trace.finish();
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].when, 1030U);
    EXPECT_EQ(out[0].value, 0U);
    EXPECT_EQ(trace.signals().size(), 1U);
}

TEST(VcdWriter, ScopesValuesAndTimes)
{
    const std::string path = ::testing::TempDir() + "/writer.vcd";
    kivo::sim::VcdWriter w(path);
    w.begin({{"uart0.txd", 1, 1}, {"uart0.tx", 8, Trace::kFloating}, {"leds.left", 1, 0}, {"cpu.mode", 5, 0x13}});
    w.change({0, 2, 1});
    w.change({8750000, 0, 0});
    w.change({8750000, 1, 0x0A});
    w.change({17500000, 1, Trace::kFloating});
    ASSERT_EQ(w.close(20000000), "");
    const std::string text = file_text(path);
    EXPECT_NE(text.find("$timescale 1ps $end"), std::string::npos);
    EXPECT_NE(text.find("$scope module board $end\n$scope module cpu $end\n$var wire 5 $ mode $end\n$upscope $end\n"
                        "$scope module leds $end\n$var wire 1 # left $end\n$upscope $end\n"
                        "$scope module uart0 $end\n$var wire 8 \" tx $end\n$var wire 1 ! txd $end\n"
                        "$upscope $end\n$upscope $end\n$enddefinitions $end\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("$dumpvars\n1!\nbz \"\n0#\nb10011 $\n$end\n1#\n#8750000\n0!\nb1010 \"\n#17500000\nbz \"\n#20000000\n"),
              std::string::npos)
        << text;
    const auto dump = read_vcd(text).signals;
    EXPECT_EQ(dump.at("uart0.tx").size(), 3U);
}

TEST(VcdWriter, CodesAreDistinctPrintableAndShort)
{
    EXPECT_EQ(kivo::sim::VcdWriter::code(0), "!");
    EXPECT_EQ(kivo::sim::VcdWriter::code(93), "~");
    EXPECT_EQ(kivo::sim::VcdWriter::code(94), "!\"");
    EXPECT_NE(kivo::sim::VcdWriter::code(94 * 94), kivo::sim::VcdWriter::code(94));
}

TEST(VcdWriter, AFullDiskIsAnErrorAtClose)
{
    kivo::sim::VcdWriter w("/dev/full");
    w.begin({{"leds.left", 1, 0}});
    for (Time t = 1; t < 100000; ++t) {
        w.change({t, 0, t & 1});
    }
    EXPECT_NE(w.close(100000).find("No space left on device"), std::string::npos);
}

TEST(SignalSelection, PatternLists)
{
    const struct {
        const char *patterns, *name;
        bool selected;
    } cases[] = {
        {"", "uart0.txd", true},           {"uart0.*", "uart0.txd", true},  {"uart0.*", "uart1.txd", false},
        {"uart?.txd", "uart1.txd", true},  {"leds.*,intc.timer4", "intc.timer4", true},
        {"leds.*,intc.timer4", "intc.timer40", false}, {",", "leds.left", false}, {"cpu.mode", "cpu.modes", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kivo::sim::signal_selected(c.patterns, c.name), c.selected) << c.patterns << " / " << c.name;
    }
}

// VFRAME as the registers time it: one pulse a frame, high through the first line, from the
// moment the controller is enabled until it is disabled; nothing without a video clock.
TEST(LcdFrameSignal, PulsesAtTheRateTheTimingRegistersGive)
{
    const struct {
        unsigned clkval, wlh, wdly, lineblank, hozval, lineval;
        std::uint64_t line_cycles;  // worked out by hand from the register fields
    } cases[] = {
        {28, 0, 0, 0, 79, 239, 80 * 56 + 4 + 4},        // the board's 320 x 240 as the firmware sets it
        {2, 3, 2, 10, 79, 239, 80 * 4 + 16 + 12 + 80},  // the shortest video clock, every delay
        {10, 1, 1, 0, 39, 99, 40 * 20 + 8 + 8},
    };
    for (const auto &c : cases) {
        kivo::Board board;
        Trace trace([](const std::string &name) { return name == "lcd.frame"; });
        board.attach_trace(trace);
        std::vector<Trace::Change> out;
        trace.set_sink([&](const Trace::Change &change) { out.push_back(change); });
        const std::uint32_t con1 = c.clkval << 12 | c.wlh << 10 | c.wdly << 8 | 1U << 5;  // 4-bit single scan
        board.bus.write(0x01F00004, c.lineblank << 21 | c.hozval << 10 | c.lineval, 4);
        board.bus.write(0x01F00000, con1, 4);
        board.scheduler.advance_to(1000);
        const Time start = board.scheduler.now();
        board.bus.write(0x01F00000, con1 | 1U, 4);  // ENVID
        const std::uint32_t hz = board.clock.mclk_hz();
        const Time line = kivo::cycles_to_time(c.line_cycles, hz);
        const Time frame = kivo::cycles_to_time(c.line_cycles * (c.lineval + 1), hz);
        board.scheduler.advance_to(start + 3 * frame + frame / 2);
        board.bus.write(0x01F00000, con1, 4);  // disabled in the fourth frame's middle
        board.scheduler.advance_to(start + 6 * frame);
        trace.finish();
        std::vector<std::pair<Time, std::uint64_t>> expected;
        for (Time n = 0; n < 4; ++n) {
            expected.emplace_back(start + n * frame, 1);
            expected.emplace_back(start + n * frame + line, 0);
        }
        std::vector<std::pair<Time, std::uint64_t>> seen;
        seen.reserve(out.size());
        for (const Trace::Change &change : out) {
            seen.emplace_back(change.when, change.value);
        }
        EXPECT_EQ(seen, expected) << "CLKVAL " << c.clkval << ", LINEVAL " << c.lineval;
    }
}

TEST(LcdFrameSignal, NoPulseWithoutAVideoClockOrWithTheLcdClockOff)
{
    kivo::Board board;
    Trace trace([](const std::string &name) { return name == "lcd.frame"; });
    board.attach_trace(trace);
    std::vector<Trace::Change> out;
    trace.set_sink([&](const Trace::Change &change) { out.push_back(change); });
    board.bus.write(0x01F00004, 79U << 10 | 239U, 4);
    board.bus.write(0x01F00000, 1U << 5 | 1U, 4);  // enabled, but CLKVAL 0
    board.scheduler.advance_to(100 * kivo::kMillisecond);
    board.bus.write(0x01F00000, 28U << 12 | 1U << 5 | 1U, 4);  // a video clock: frames start
    board.scheduler.advance_to(150 * kivo::kMillisecond);
    const Time off = board.scheduler.now();
    board.bus.write(0x01D80004, board.bus.read(0x01D80004, 4) & ~(1U << 6), 4);  // the LCD clock off
    board.scheduler.advance_to(300 * kivo::kMillisecond);
    trace.finish();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().when, 100 * kivo::kMillisecond) << "the first frame starts with the video clock";
    for (const Trace::Change &change : out) {
        EXPECT_TRUE(change.value == 0 || change.when < off) << "a frame started at " << change.when;
    }
}

// A short ride traced by the session: sigrok-cli's UART decoder reads the console text back
// from the TXD pin, and the wheel emulator's output pulses once for each wheel interrupt taken.
TEST(TracedRide, UartPinDecodesToTheTranscriptAndWheelPulsesMatchInterrupts)
{
    const std::string path = ::testing::TempDir() + "/ride.vcd";
    const kivo::ElfImage image = kivo::ElfImage::load(arm_image("kivo.elf"));
    kivo::sim::VcdWriter vcd(path);
    Trace trace(
        [](const std::string &name) { return kivo::sim::signal_selected("uart0.txd,timers.tout4,lcd.frame", name); });
    kivo::sim::SessionSetup setup;
    setup.until = 3 * kivo::kSecond;
    setup.trace = &trace;
    kivo::sim::LiveBoard session(image, kivo::Runner::default_wallpaper(), setup);
    vcd.begin(trace.signals());
    trace.set_sink([&](const Trace::Change &c) { vcd.change(c); });
    session.run(nullptr);
    trace.finish();
    ASSERT_EQ(vcd.close(trace.now()), "");

    const std::string uart = session.board().uart0_output();
    ASSERT_NE(uart.find("listo para rodar"), std::string::npos) << uart;
    // 115200 baud from 64 MHz is UBRDIV 34: 16 * 35 clocks a bit, 114286 baud. 1 sample in 100000
    // of 1 ps is 10 MHz, 87 samples a bit.
    int status = 0;
    const std::string decoded = command_output(
        "sigrok-cli -I vcd:downsample=100000 -i " + path + " -P uart:rx=txd:baudrate=114286 -B uart=rx", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decoded, uart);

    const auto dump = read_vcd(file_text(path)).signals;
    const std::uint64_t wheel_irqs = session.runner().irqs_from(kivo::InterruptController::kTimer4);
    EXPECT_GE(wheel_irqs, 2U) << "the wheel turns about once a second at the start";
    EXPECT_EQ(rising_edges(dump.at("timers.tout4")), wheel_irqs);

    // The firmware's panel timing at 64 MHz: 240 lines of 80 video clocks of 56 cycles and 8
    // cycles of VLINE and its delay, 16.83 ms a frame, each pulse one line long.
    const auto &frames = dump.at("lcd.frame");
    ASSERT_GE(frames.size(), 20U) << "the LCD is on from the start of the ride";
    for (std::size_t i = 1; i + 2 < frames.size(); i += 2) {
        ASSERT_EQ(frames[i].second, "1") << i;
        EXPECT_EQ(frames[i + 1].first - frames[i].first, 4488U * 15625U) << i;
        EXPECT_EQ(frames[i + 2].first - frames[i].first, 16830U * kivo::kMicrosecond) << i;
    }
}

class TraceRunTest : public SimProcessTest {};

// A trace of every signal: Debian's sigrok reads 1-bit signals only and, given a file with wider
// ones, decodes nothing; the README's filter keeps the 1-bit ones, and the decoder reads the console
// text back from it.
TEST_F(TraceRunTest, AFullTraceDecodesThroughTheReadmesFilter)
{
    const std::string vcd = (dir / "full.vcd").string(), uart = (dir / "uart.txt").string();
    const SimResult run = sim("--until 1500ms --uart-out " + uart + " --vcd " + vcd);
    ASSERT_EQ(run.status, 0) << run.err;
    int status = 0;
    const std::string decoded = command_output(
        "awk '$1 == \"$var\" && $3 != 1 { next } /^b/ { next } { print }' " + vcd + " > " + vcd + ".bits && "
        "sigrok-cli -I vcd:downsample=100000 -i " + vcd + ".bits -P uart:rx=txd:baudrate=114286 -B uart=rx",
        status);
    EXPECT_EQ(status, 0);
    const std::string transcript = file_text(uart);
    ASSERT_NE(transcript.find("listo para rodar"), std::string::npos) << transcript;
    EXPECT_EQ(decoded, transcript);
}

// Skipping idle passes writes what running them writes, and GTKWave's converter reads the file.
TEST_F(TraceRunTest, FastForwardWritesTheSameTraceAndVcd2fstReadsIt)
{
    // Every signal but the one that shows the skipping itself.
    const std::string signals = "intc.*,cpu.irq,cpu.fiq,cpu.mode,cpu.halted,timers.*,uart*,keypad.*,buttons.*,leds.*,segments.*";
    const std::string script = std::string(KIVO_SCENARIO_DIR) + "/clock_dialog_english.scenario";
    const std::string common = "--script " + script + " --stats --vcd-signals '" + signals + "' " + arm_image("kivo.elf");
    const SimResult fast = sim("--vcd " + (dir / "fast.vcd").string() + " " + common);
    ASSERT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(fast.err.find("(0 skipped idle)"), std::string::npos) << "fast-forward skipped nothing: " << fast.err;
    const SimResult slow = sim("--no-fast-forward --vcd " + (dir / "slow.vcd").string() + " " + common);
    ASSERT_EQ(slow.status, 0) << slow.err;
    const std::string traced = slurp(dir / "fast.vcd");
    EXPECT_EQ(traced, slurp(dir / "slow.vcd"));
    const auto dump = read_vcd(traced).signals;
    for (const char *name : {"keypad.rows", "keypad.columns", "uart0.rxd", "uart0.rx", "cpu.mode", "intc.eint1", "cpu.irq"}) {
        EXPECT_GE(dump.at(name).size(), 2U) << name << " never changed in the dialog";
    }

    int status = 0;
    const std::string out = command_output("vcd2fst " + (dir / "fast.vcd").string() + " " + (dir / "fast.fst").string() + " 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_GT(std::filesystem::file_size(dir / "fast.fst"), 0U);
}

// A loop waiting on a timer's count is skipped a count step at a time: the console's bits, and
// so the end of each wait, come at the same picosecond as when every pass runs.
TEST_F(TraceRunTest, TimerWaitsSkippedWriteTheSameTrace)
{
    const std::string common = "--until 3s --stats --vcd-signals 'timers.*,uart0.*,intc.*' " + arm_image("delays.elf");
    const SimResult fast = sim("--vcd " + (dir / "fast.vcd").string() + " " + common);
    ASSERT_EQ(fast.status, 0) << fast.err;
    const SimResult slow = sim("--no-fast-forward --vcd " + (dir / "slow.vcd").string() + " " + common);
    ASSERT_EQ(slow.status, 0) << slow.err;
    // The software delays are stores to RAM, never skipped; the timer waits are most of the rest:
    // more than a quarter of the instructions are skipped.
    const std::size_t end = fast.err.find(" skipped idle)");
    const std::size_t start = fast.err.rfind('(', end);
    const std::size_t run = fast.err.rfind("real (", start);
    ASSERT_TRUE(end != std::string::npos && start != std::string::npos && run != std::string::npos) << fast.err;
    const std::uint64_t instructions = std::stoull(fast.err.substr(fast.err.find("), ", run) + 3));
    EXPECT_GT(4 * std::stoull(fast.err.substr(start + 1, end - start - 1)), instructions) << fast.err;
    const std::string traced = slurp(dir / "fast.vcd");
    EXPECT_EQ(traced, slurp(dir / "slow.vcd"));
    EXPECT_GE(read_vcd(traced).signals.at("uart0.txd").size(), 100U);
}

TEST_F(TraceRunTest, BadTraceOptionsAndAFullDisk)
{
    const std::string image = arm_image("kivo.elf");
    const SimResult full = sim("--until 200ms --vcd /dev/full " + image);
    EXPECT_EQ(full.status, 2);
    EXPECT_NE(full.err.find("kivo-sim: --vcd /dev/full: No space left on device"), std::string::npos) << full.err;
    const SimResult none = sim("--until 10ms --vcd " + (dir / "t.vcd").string() + " --vcd-signals 'nothing.*' " + image);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--vcd-signals nothing.* matches none of the board's signals"), std::string::npos) << none.err;
    const SimResult alone = sim("--until 10ms --vcd-signals 'uart0.*' " + image);
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("--vcd-signals chooses the signals of a trace: it needs --vcd FILE"), std::string::npos);
    const SimResult nowhere = sim("--until 10ms --vcd " + (dir / "no/such/dir/t.vcd").string() + " " + image);
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.err.find("No such file or directory"), std::string::npos) << nowhere.err;
}

}  // namespace

namespace {

// A reset from a script goes on in the same file: the new board's time 0 follows the old one's
// last time, and its levels start from power-on.
TEST_F(TraceRunTest, AResetGoesOnInTheSameTrace)
{
    const std::filesystem::path script = dir / "reset.scenario";
    std::ofstream(script) << "expect-uart \"Kivo Firmware 0.01\\n\" within 300ms\n"
                             "at 2s\n"
                             "reset\n"
                             "expect-uart \"Kivo Firmware 0.01\\n\" within 300ms\n"
                             "at 1s\n";
    const std::filesystem::path vcd = dir / "reset.vcd";
    const SimResult r = sim("--script " + script.string() + " --vcd " + vcd.string() +
                            " --vcd-signals 'uart0.tx,cpu.mode' " + arm_image("kivo.elf"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = file_text(vcd.string());
    Time last = 0;
    for (std::size_t at = text.find("\n#"); at != std::string::npos; at = text.find("\n#", at + 1)) {
        const Time t = std::stoull(text.substr(at + 2));
        ASSERT_GE(t, last) << "time went back at byte " << at;
        last = t;
    }
    EXPECT_GE(last, 3 * kivo::kSecond);
    const auto dump = read_vcd(text).signals;
    std::string first, second;
    for (const auto &[when, value] : dump.at("uart0.tx")) {
        if (value != "z") {
            (when < 2 * kivo::kSecond ? first : second).push_back(static_cast<char>(std::stoul(value, nullptr, 2)));
        }
    }
    EXPECT_NE(first.find("Kivo Firmware 0.01\n"), std::string::npos) << first;
    EXPECT_NE(second.find("Kivo Firmware 0.01\n"), std::string::npos) << second;
    bool svc_after_reset = false;
    for (const auto &[when, value] : dump.at("cpu.mode")) {
        svc_after_reset = svc_after_reset || (when >= 2 * kivo::kSecond && value == "10011");
    }
    EXPECT_TRUE(svc_after_reset);
}

}  // namespace
