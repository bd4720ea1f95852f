// kivo-sim --record and its replay through --script: a session written down as it ran replays
// to the same UART bytes, the same screen and the same trace; a recording cut short by SIGKILL
// replays up to its last input; a damaged one is refused with its line and column.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/sim_process.h"
#include "tests/support/system_fixture.h"

namespace {

namespace fs = std::filesystem;

// Every signal of the board but cpu.skipping, whose stretches depend on where the run was cut
// into slices (the live run and its replay cut it differently); everything else is the run's.
const char *const kTraced = "intc.*,cpu.mode,cpu.irq,cpu.fiq,cpu.halted,timers.*,uart0.*,keypad.*,buttons.*,leds.*,"
                            "segments.*,lcd.*";

class RecordTest : public SimProcessTest {
protected:
    // The outputs of a run, for the replay to give again.
    std::string outputs(const std::string &name) const
    {
        return " --uart-out " + (dir / (name + ".txt")).string() + " --lcd-out " + (dir / (name + ".png")).string() +
               " --vcd " + (dir / (name + ".vcd")).string() + " --vcd-signals '" + kTraced + "'";
    }
    // Replays the recording and compares its outputs with the session's.
    void expect_same_replay(const fs::path &recording, const std::string &image)
    {
        const SimResult r = sim("--script " + recording.string() + outputs("replay") + " " + arm_image(image));
        EXPECT_EQ(r.status, 0) << r.err << slurp(recording);
        for (const char *ext : {".txt", ".png", ".vcd"}) {
            SCOPED_TRACE(ext);
            const std::string live = slurp(dir / (std::string("live") + ext));
            EXPECT_FALSE(live.empty());
            EXPECT_TRUE(live == slurp(dir / (std::string("replay") + ext))) << "the replay's output differs";
        }
    }
    int connect_to(std::uint16_t port) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        return fd;
    }
    // Reads from fd until `text` has come or five seconds have passed; what came.
    static std::string read_until(int fd, const std::string &text, std::string &seen)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            char chunk[256];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                seen.append(chunk, static_cast<std::size_t>(n));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return seen;
    }
    // kivo-sim with a TCP serial line; its port.
    std::uint16_t start_tcp(Background &b, const std::string &args)
    {
        b = start("--serial tcp:0 " + args);
        const std::string told = "serial line on tcp 127.0.0.1:";
        const std::string err = wait_for_err(b, told);
        const std::size_t at = err.find(told);
        EXPECT_NE(at, std::string::npos) << err;
        return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(err.substr(at + told.size())));
    }
};

// A scripted run, and a run fed by --uart-in: the recording holds the inputs, the time the run
// ended and what it showed then, and replays to the same bytes.
TEST_F(RecordTest, ARecordingReplaysToTheSameTranscriptScreenAndTrace)
{
    const fs::path numbers = dir / "numbers.txt";
    std::ofstream(numbers, std::ios::binary) << std::string("12\n-7\n\0\xff\x7f" "5\n", 11);
    const struct {
        std::string args;
        const char *image;
        const char *expected;  // a line the recording must hold
    } cases[] = {
        {"--script " + std::string(KIVO_SCENARIO_DIR) + "/clock_dialog_english.scenario", "kivo.elf",
         "expect-lcd 38 64 2 \"08\""},
        {"--until 300ms --uart-in " + numbers.string(), "echo_numbers.elf", "serial \"12\\n-7\\n\\x00\\xFF\\x7F5\\n\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        const fs::path recording = dir / "session.scenario";
        const SimResult live = sim(c.args + " --quiet --record " + recording.string() + outputs("live") + " " +
                                   arm_image(c.image));
        ASSERT_EQ(live.status, 0) << live.err;
        const std::string text = slurp(recording);
        EXPECT_NE(text.find("\nrecording\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\n") + c.expected + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nexpect-uart \""), std::string::npos) << "the last line the UART sent: " << text;
        expect_same_replay(recording, c.image);
    }
}

// A wallpaper other than the one that ships, given on the command line or put in by a script, is
// in the recording by its file's name, and the replay shows it as the session did.
TEST_F(RecordTest, AnotherWallpaperIsRecordedAndReplayed)
{
    std::string bmp = slurp(KIVO_DEFAULT_WALLPAPER);
    ASSERT_GT(bmp.size(), 1000U);
    const std::size_t pixels = static_cast<unsigned char>(bmp[10]) | static_cast<unsigned char>(bmp[11]) << 8;
    std::fill(bmp.begin() + static_cast<long>(pixels), bmp.end(), '\x11');  // one grey all over
    const fs::path wallpaper = dir / "grey.bmp", script = dir / "change.scenario";
    std::ofstream(wallpaper, std::ios::binary) << bmp;
    // The boot, a second of the chip's cycles, copies the wallpaper near its end.
    std::ofstream(script) << "at 300ms\nwallpaper " << wallpaper.string() << "\nat 1500ms\n";
    const fs::path plain = dir / "plain.png";
    ASSERT_EQ(sim("--until 1500ms --lcd-out " + plain.string() + " " + arm_image("kivo.elf")).status, 0);
    for (const std::string &args : {"--until 1500ms --wallpaper " + wallpaper.string(), "--script " + script.string()}) {
        SCOPED_TRACE(args);
        const fs::path recording = dir / "session.scenario";
        const SimResult live = sim(args + " --quiet --record " + recording.string() + outputs("live") + " " +
                                   arm_image("kivo.elf"));
        ASSERT_EQ(live.status, 0) << live.err;
        EXPECT_NE(slurp(recording).find("\nwallpaper \"" + wallpaper.string() + "\"\n"), std::string::npos)
            << slurp(recording);
        EXPECT_NE(slurp(dir / "live.png"), slurp(plain)) << "the grey wallpaper shows";
        expect_same_replay(recording, "kivo.elf");
    }
}

// Bytes typed on a serial line (any byte, a line end turned into the firmware's) are recorded as
// they reach UART0; a session ended by Ctrl-C replays to where it ended.
TEST_F(RecordTest, ASerialLineSessionReplaysWithEveryByte)
{
    const fs::path recording = dir / "session.scenario";
    Background b;
    const std::uint16_t port = start_tcp(b, "--record " + recording.string() + outputs("live") + " " +
                                                arm_image("echo_numbers.elf"));
    const int fd = connect_to(port);
    std::string seen;
    read_until(fd, "ready", seen);
    const std::string typed("12\r-7\r\n\x00\xff" "3\r", 11);
    for (const char c : typed) {
        ASSERT_EQ(::send(fd, &c, 1, MSG_NOSIGNAL), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_NE(read_until(fd, "12\r\n-7\r\n0\r\n", seen).find("12\r\n-7\r\n0\r\n"), std::string::npos) << seen;
    ::close(fd);
    const SimResult live = finish(b, SIGINT);
    ASSERT_EQ(live.status, 0) << live.err;
    const std::string text = slurp(recording);
    EXPECT_NE(text.find("serial \"\\x00\""), std::string::npos) << text;
    EXPECT_NE(text.find("# the session ended here: interrupted"), std::string::npos) << text;
    expect_same_replay(recording, "echo_numbers.elf");
}

// Killed without a chance to finish, the recording has every input it took but no end: the
// replay runs up to its last input and stops there, with what those inputs made the firmware say.
TEST_F(RecordTest, ARecordingCutShortBySigkillReplaysUpToItsLastInput)
{
    const fs::path recording = dir / "session.scenario";
    Background b;
    const std::uint16_t port = start_tcp(b, "--record " + recording.string() + " " + arm_image("echo_numbers.elf"));
    const int fd = connect_to(port);
    std::string seen;
    read_until(fd, "ready", seen);
    ASSERT_EQ(::send(fd, "41\r", 3, MSG_NOSIGNAL), 3);
    read_until(fd, "41\r\n", seen);
    ASSERT_EQ(::send(fd, "-8\r", 3, MSG_NOSIGNAL), 3);
    read_until(fd, "-8\r\n", seen);
    ::close(fd);
    finish(b, SIGKILL);
    const std::string text = slurp(recording);
    ASSERT_EQ(text.find("# the session ended"), std::string::npos) << text;
    const std::size_t last_at = text.rfind("\nat ");
    ASSERT_NE(last_at, std::string::npos) << text;
    const std::string last_time = text.substr(last_at + 4, text.find('\n', last_at + 1) - last_at - 5);

    const fs::path uart = dir / "replay.txt";
    const SimResult r = sim("--script " + recording.string() + " --uart-out " + uart.string() + " " +
                            arm_image("echo_numbers.elf"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" s of virtual time"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(last_time.substr(0, last_time.find('.') + 4)), std::string::npos)
        << "ends at the last input, " << last_time << ": " << r.err;
    EXPECT_NE(slurp(uart).find("ready\n41\n"), std::string::npos) << "the first input replayed";
}

// A recording that was cut in a line, edited into the past or damaged is refused before the run,
// with the line and the column of the fault and exit status 2.
TEST_F(RecordTest, ADamagedRecordingIsRefusedWithItsLineAndColumn)
{
    const std::string head = "# made by hand\nrecording\nat 1s\nkey 5 down\n";
    const struct {
        const char *name;
        std::string text;
        const char *where;  // FILE:LINE:COLUMN: and the start of the reason
    } cases[] = {
        {"cut in a line", head + "at 1.2s\nkey 5 do", ":6:9: the last line has no line end"},
        {"cut in a text", head + "serial \"12\\", ":5:12: the last line has no line end"},
        {"time going back", head + "at 1.5s\nkey 5 up\nat 1.25s\nkey 7 down\n",
         ":7:4: at 1.25s is earlier than the at 1.5s on line 5"},
        {"a control byte", head + "serial \"a\x01" "b\"\n", ":5:10: byte 0x01 in a recording"},
        {"a byte past ASCII", head + "serial \"\xc3\xa9\"\n", ":5:9: byte 0xC3 in a recording"},
        {"a broken escape", head + "serial \"\\q\"\n", ":5:9: unknown escape \\q"},
        {"a word that is no command", head + "kye 5 up\n", ":5:1: unknown command \"kye\""},
        {"the debugger wrote", head + "not-replayable \"the debugger wrote 4 bytes at 0x0C001000\"\n",
         ":5:1: this recording cannot be replayed: the debugger wrote 4 bytes"},
        {"a wallpaper that is not there", head + "wallpaper /nonexistent/grey.bmp\n",
         ":5:1: wallpaper /nonexistent/grey.bmp: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "bad.scenario";
        std::ofstream(file, std::ios::binary) << c.text;
        const SimResult r = sim("--script " + file.string() + " " + arm_image("echo_numbers.elf"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("kivo-sim: " + file.string() + c.where, 0), 0U) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

}  // namespace
