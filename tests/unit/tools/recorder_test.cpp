// The recorder on its own: the lines it writes for each command, each input in one piece, the
// run's clock after a reset, and the end of a session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kivo-sim/recorder.h"
#include "tools/kivo-sim/scenario.h"

namespace {

using kivo::kMillisecond;
using kivo::kSecond;
using namespace kivo::sim;

// Timed commands go into a Recorder whose sink appends each piece of text to a vector, and the
// tests compare that text with the scenario lines they expect. The first piece is the header, so
// body() joins the pieces after it. Two tests put "recording" in front of the body and hand it to
// parse_scenario, which checks the written text against the parser that has to replay it. The last
// test calls last_uart_line without a recorder.
class RecorderTest : public ::testing::Test {
protected:
    void input(kivo::Time at, Action action, Source source = Source::Page)
    {
        Command c(std::move(action), source);
        c.at = at;
        recorder.input(c);
    }
    // What the inputs wrote, after the header.
    std::string body() const
    {
        std::string text;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            text += pieces[i];
        }
        return text;
    }

    // Must stay declared before the recorder: the header is already in here before the first
    // input, so the sink needs a constructed vector from the start.
    std::vector<std::string> pieces;
    Recorder recorder{[this](const std::string &piece) { pieces.push_back(piece); }, "kivo.elf"};
};

TEST_F(RecorderTest, EachInputIsOnePieceAtTheTimeItTookEffect)
{
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_NE(pieces[0].find("\nrecording\n"), std::string::npos) << "the header says what the file is";
    // Time 0 needs no "at" line, and the two inputs at 1.5 s share one.
    input(0, SerialBytes{"at once\n"}, Source::CommandLine);
    input(1500 * kMillisecond, KeyEdge{12, true});
    input(1500 * kMillisecond, ButtonEdge{kivo::PushButtons::Left, false});
    input(2 * kSecond + 15625, SpeedGoal{14}, Source::Script);
    input(3 * kSecond, RunControl{false, std::nullopt});
    input(3 * kSecond, MemoryWrite{0x0C001000, {1, 2}}, Source::Debugger);
    input(3 * kSecond, RegisterWrite{0x12, 13, 0x0C7FF000}, Source::Debugger);
    input(4 * kSecond, PowerOn{});
    // Earlier than the 4 s before it, yet written as "at 1s": the power-on restarted the clock,
    // and the parser accepts an earlier time after a reset.
    input(kSecond, KeyEdge{3, false});
    EXPECT_EQ(body(), "serial \"at once\\n\"\n"
                      "at 1.5s\nkey C down\n"
                      "button left up\n"
                      "at 2.000000015625s\nspeed 14 nowait\n"
                      "at 3s\n# pause\n"
                      "not-replayable \"the debugger wrote 2 bytes at 0x0C001000 (at 3s)\"\n"
                      "not-replayable \"the debugger set r13 of mode 0x00000012 to 0x0C7FF000 (at 3s)\"\n"
                      "at 4s\nreset\n"
                      "at 1s\nkey 3 up\n");
    EXPECT_EQ(pieces.size(), 10U) << "one piece an input";
    // Of the nine inputs the two debugger writes count, though they come out as not-replayable
    // lines.
    EXPECT_EQ(recorder.inputs(), 8U) << "the pause is a comment, not an input";
    EXPECT_EQ(recorder.last_input(), kSecond) << "on the clock the reset started again";
}

TEST_F(RecorderTest, SerialBytesGoInLinesThatReadBackWhole)
{
    std::string bytes;
    for (int i = 0; i < 2500; ++i) {
        // 37 is odd, so any 256 steps in a row give every byte value once: quotes, backslashes,
        // line ends and NUL all pass through the escapes.
        bytes.push_back(static_cast<char>(i * 37));
    }
    input(kSecond, SerialBytes{bytes});
    const Scenario replay = parse_scenario("recording\n" + body());
    std::string read;
    for (const ScenarioCommand &c : replay) {
        if (c.kind == ScenarioCommand::Kind::Serial) {
            read += c.text;
        }
    }
    EXPECT_EQ(replay.size(), 2U + 3U) << "recording, at and three lines of bytes";
    EXPECT_TRUE(read == bytes);
}

TEST_F(RecorderTest, TheEndSaysWhenAndWhatTheScreenAndTheLineShowed)
{
    input(kSecond, KeyEdge{2, true});
    Recorder::Ending end;
    end.at = 2 * kSecond;
    end.why = "interrupted";
    end.screen = {{38, 64, 2, "08"}, {77, 135, 1, "say \"hi\""}};
    end.uart = "Kivo\n - Day: 5\n - Month: ";
    recorder.finish(end);
    recorder.input(Command(KeyEdge{2, false}));  // nothing after the end
    // Only the unfinished last line of the UART output is expected, and the whole ending is one
    // piece.
    EXPECT_EQ(pieces.back(), "at 2s\n# the session ended here: interrupted\n"
                             "expect-lcd 38 64 2 \"08\"\nexpect-lcd 77 135 1 \"say \\\"hi\\\"\"\n"
                             "expect-uart \" - Month: \"\n");
    EXPECT_TRUE(recorder.finished());
    EXPECT_NO_THROW(parse_scenario("recording\n" + body()));
}

TEST(LastUartLine, IsTheLastLineWithSomethingInIt)
{
    // Line ends after the last line with text stay part of the result; output of line ends alone
    // comes back whole.
    const struct {
        const char *output;
        const char *line;
    } cases[] = {
        {"", ""},
        {"a\nprompt: ", "prompt: "},
        {"a\nbb\n", "bb\n"},
        {"a\nbb\n\n\n", "bb\n\n\n"},
        {"\n\n", "\n\n"},
        {"only", "only"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(last_uart_line(c.output, 100), c.line) << c.output;
    }
    // The limit of 10 counts the line end, which leaves nine of the 300 letters.
    EXPECT_EQ(last_uart_line("x\n" + std::string(300, 'y') + "\n", 10), "yyyyyyyyy\n") << "its end, when it is long";
}

}  // namespace
