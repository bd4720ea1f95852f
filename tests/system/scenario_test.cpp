// kivo-sim --script as a user runs it: every command against a test image that reacts to keys,
// push buttons and serial lines, and the message and exit status of every way a script fails.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/sim_process.h"
#include "tests/support/system_fixture.h"

namespace {

namespace fs = std::filesystem;

using Result = SimResult;

// Each test writes a scenario as text, lets kivo-sim run it as a process of its own, and judges
// the run by its exit status, its stderr and the files it wrote.
class ScenarioTest : public SimProcessTest {
protected:
    // `more` goes into the command line as written, so it may hold several options. Each call
    // overwrites the same test.scenario, so a test may run several scripts, but only one after
    // another.
    Result script(const std::string &text, const std::string &image = "scenario_target.elf",
                  const std::string &more = "")
    {
        const fs::path file = dir / "test.scenario";
        // The stream is a temporary, closed at the end of this statement, so the whole script is
        // on disk before the simulator starts.
        std::ofstream(file, std::ios::binary) << text;
        return sim("--script " + file.string() + " " + more + " " + arm_image(image));
    }
};

TEST_F(ScenarioTest, EveryCommandDrivesAndChecksTheBoard)
{
    const fs::path png = dir / "shot.png", pgm = dir / "shot.pgm", uart = dir / "uart.txt";
    // Doubled backslashes leave the escapes for the scenario parser: \\x21 reaches it as \x21 and
    // comes back from the image as "!". At size 1 a character is 8 pixels wide, so reading at x 16
    // instead of 8 starts at the "i" of "Kivo".
    const Result r = script("# the test image's start-up\n"
                            "expect-uart \"ready\\n\" within 500ms\n"
                            "expect-lcd 8 8 1 \"Kivo 42\"\n"
                            "expect-lcd 16 8 1 \"ivo\"\n"
                            "expect-lcd 8 40 2 \"km/h\"\n"
                            "expect-lcd 8 100 4 \"7\"\n"
                            "expect-led left off\n"
                            "key c hold 50ms\n"
                            "expect-uart \"key c\\n\"\n"
                            "expect-led left on\n"
                            "serial \"hola\\x21\\n\"\n"
                            "expect-uart \"line hola!\\n\" within 50ms\n"
                            "button right hold 30ms\n"
                            "expect-uart \"ci 11\\n\"\n"
                            "speed 12\n"
                            "expect-led right on\n"
                            "speed 9\n"
                            "expect-uart \"ci 10\\nci 9\\n\"\n"
                            "expect-led right off\n"
                            "at 1500ms\n"
                            "screenshot " + png.string() + "\n"
                            "screenshot " + pgm.string() + "\n",
                            "scenario_target.elf", "--uart-out " + uart.string());
    EXPECT_EQ(r.status, 0) << r.err;
    // The 21 counts commands only, not the comment line at the top. The time is exactly 1.500 s
    // because "at 1500ms" sets the clock and the screenshots after it add nothing.
    EXPECT_EQ(r.err, "kivo-sim: " + (dir / "test.scenario").string() +
                         ": passed, 21 command lines run, 1.500 s of virtual time\n");
    // This second run replaces the script but is given no output files, so the pictures and
    // transcript checked below are still those of the first run.
    EXPECT_EQ(script("wait 10ms\n", "scenario_target.elf", "--quiet").err, "") << "--quiet leaves out the summary";
    EXPECT_EQ(slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(slurp(pgm).substr(0, 11), "P5\n320 240\n");
    // speed presses one button at a time, one step each: no index is skipped or repeated.
    const std::string sent = slurp(uart);
    // 11 comes from the button, 12 from "speed 12", and 11, 10, 9 from "speed 9".
    EXPECT_NE(sent.find("ci 11\nci 12\nci 11\nci 10\nci 9\n"), std::string::npos) << sent;
}

// Each failure names the script's line, what was expected and what was there, on one line.
TEST_F(ScenarioTest, FailuresStopTheRunWithTheLineAndWhatWasThere)
{
    // Status 1 means the run started and a check or the guest failed; 2 means the script itself
    // could not be carried out, as with bad syntax, a time already past or a file that cannot be
    // written.
    struct Case {
        const char *name;
        std::string text;
        const char *image;
        int status;
        const char *message;
    };
    // Blank and comment lines count towards the line number, hence :3: for "led" and "syntax". In
    // "uart" the first match stops after "ready", so only its line end is left for the second. A
    // message ending in \n also pins that nothing follows the text shown.
    const Case cases[] = {
        {"uart", "expect-uart \"ready\" within 500ms\nexpect-uart \"ready\" within 20ms\n", "scenario_target.elf",
         1, ":2: expect-uart \"ready\" within 0.020 s: not sent; UART0 sent \"\\n\" since the previous match"},
        {"lcd", "wait 300ms\nexpect-lcd 8 8 1 \"Kivo 43\"\n", "scenario_target.elf", 1,
         ":2: expect-lcd 8 8 1 \"Kivo 43\": the LCD shows \"Kivo 42\""},
        {"lcd longer", "wait 300ms\nexpect-lcd 8 8 1 \"Kiwi\"\n", "scenario_target.elf", 1,
         ":2: expect-lcd 8 8 1 \"Kiwi\": the LCD shows \"Kivo 42\"\n"},
        {"lcd misplaced", "wait 300ms\nexpect-lcd 9 8 1 \"K\"\n", "scenario_target.elf", 1,
         ":2: expect-lcd 9 8 1 \"K\": the LCD shows \"???????\"\n"},
        {"lcd dark", "wait 100ms\nexpect-lcd 0 0 1 \"A\"\n", "echo_numbers.elf", 1, ":2: expect-lcd 0 0 1 \"A\": the LCD shows nothing"},
        {"led", "wait 300ms\n\nexpect-led right on\n", "scenario_target.elf", 1,
         ":3: expect-led right on: the right LED is off"},
        {"no speed index", "speed 12\n", "echo_numbers.elf", 1, ":1: speed 12: the image has no speed index ci"},
        {"guest error", "wait 300ms\nwait 1s\n", "guest_error.elf", 1, "no device or register"},
        {"at in the past", "wait 100ms\nat 50ms\n", "scenario_target.elf", 2,
         ":2: at 0.050 s: the run is already at 0.1"},
        {"syntax", "wait 1s\n# fine\nkey Q\n", "scenario_target.elf", 2, ":3:5: key: \"Q\" is not a key 0-9 or A-F"},
        {"screenshot", "screenshot /nonexistent/dir/shot.png\n", "scenario_target.elf", 2,
         ":1: screenshot /nonexistent/dir/shot.png: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = script(c.text, c.image);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The first line end must be the last character. Empty output would pass here, as both
        // sides become npos, but the check above has already failed it.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST_F(ScenarioTest, TheRunEndsWithTheScriptUnlessUntilIsLater)
{
    const fs::path uart = dir / "uart.txt";
    Result r = script("wait 20ms\n", "scenario_target.elf", "--uart-out " + uart.string());
    EXPECT_EQ(r.status, 0) << r.err;
    // Both runs write the same file, so finding no "ready" here also means that the one found
    // below comes from the second run.
    EXPECT_EQ(slurp(uart).find("ready"), std::string::npos) << "stopped before the image printed anything";
    r = script("wait 20ms\n", "scenario_target.elf", "--until 300ms --uart-out " + uart.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(uart).find("ready\n"), std::string::npos);

    // script() always creates its file, so a script that does not exist needs a command line built
    // by hand.
    const std::string missing = std::string(KIVO_SIM) + " --script /nonexistent.scenario >/dev/null 2>&1";
    const int raw = std::system(missing.c_str());
    // std::system returns a wait status, from which the exit code has to be extracted.
    EXPECT_EQ(WEXITSTATUS(raw), 2);
}

}  // namespace
