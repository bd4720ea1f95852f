// kivo-sim as a user runs it: exit status, transcript files, input files, and the reason for a
// guest error on stderr.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim_process.h"
#include "system_fixture.h"

namespace {

namespace fs = std::filesystem;

using Result = SimResult;
using KivoSimTest = SimProcessTest;

TEST_F(KivoSimTest, CleanRunWritesTheUartTranscript)
{
    const fs::path transcript = dir / "uart.txt";
    const Result r = sim("--until 300ms --uart-out " + transcript.string());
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
                             "--web 70000", "--web port", "--serial tcp:", "--serial tcp:99999"}) {
        SCOPED_TRACE(args);
        const Result r = sim(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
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

}  // namespace
