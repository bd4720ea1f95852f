// The scenario language: what each good line means and what each bad line is told.

#include <gtest/gtest.h>

#include "tools/kivo-sim/options.h"
#include "tools/kivo-sim/scenario.h"

namespace {

using kivo::kMillisecond;
using kivo::kSecond;
using kivo::sim::parse_scenario;
using kivo::sim::parse_scenario_line;
using kivo::sim::ScenarioCommand;
using kivo::sim::ScenarioSyntaxError;
using Kind = ScenarioCommand::Kind;

// Scenario text goes through parse_scenario_line, parse_scenario and parse_duration, and the tests
// compare the fields of the commands or the line, column and reason of the ScenarioSyntaxError
// thrown. The line parser is told its line number by the caller; parse_scenario counts lines
// itself and adds the rules that span lines, such as the order of times. scenario_line goes the
// other way, from command to text, and the last test parses its output again to close the circle.
TEST(ScenarioParseTest, GoodLinesMeanWhatTheySay)
{
    // One set of fields serves all kinds of command: time holds a wait, a hold or a "within"
    // limit, and number holds a key, a speed or a text size. What a line does not use must stay 0,
    // false or empty, except that a key or button without "hold" gets 200 ms.
    struct Case {
        std::string line;
        Kind kind;
        kivo::Time time;
        unsigned number;
        bool right;
        std::string text;
    };
    // Two LCD cases just fit the 320 by 240 screen. A character cell is 8 by 16 pixels times the
    // size, so at size 4 the "7" at 288, 176 ends at 288 + 32 = 320 and 176 + 64 = 240, and 40
    // characters of size 1 fill 40 * 8 = 320. A # inside quotes is text, not the start of a
    // comment.
    const Case cases[] = {
        {"wait 250ms", Kind::Wait, 250 * kMillisecond, 0, false, ""},
        {"  at 1m   # a minute in", Kind::At, 60 * kSecond, 0, false, ""},
        {"key 7", Kind::Key, 200 * kMillisecond, 7, false, ""},
        {"key f hold 2s", Kind::Key, 2 * kSecond, 15, false, ""},
        {"button right", Kind::Button, 200 * kMillisecond, 0, true, ""},
        {"button left hold 1500ms", Kind::Button, 1500 * kMillisecond, 0, false, ""},
        {"speed 0", Kind::Speed, 0, 0, false, ""},
        {"speed 99", Kind::Speed, 0, 99, false, ""},
        {R"(serial "23\n\r\\\"\x41\xf1#")", Kind::Serial, 0, 0, false, "23\n\r\\\"A\xF1#"},
        {"expect-uart \"Hora: \" within 2s", Kind::ExpectUart, 2 * kSecond, 0, false, "Hora: "},
        {"expect-uart \"a # b\"", Kind::ExpectUart, 0, 0, false, "a # b"},
        {"expect-lcd 288 176 4 \"7\"", Kind::ExpectLcd, 0, 4, false, "7"},
        {"expect-lcd 0 0 1 \"" + std::string(40, 'x') + "\"", Kind::ExpectLcd, 0, 1, false, std::string(40, 'x')},
        {"expect-led right on", Kind::ExpectLed, 0, 0, true, ""},
        {"screenshot shots/menu.PNG", Kind::Screenshot, 0, 0, false, "shots/menu.PNG"},
        {"screenshot \"with space.pgm\"", Kind::Screenshot, 0, 0, false, "with space.pgm"},
        {"key a down", Kind::KeyEdge, 0, 10, false, ""},
        {"button right up", Kind::ButtonEdge, 0, 0, true, ""},
        {"speed 14 nowait", Kind::Speed, 0, 14, false, ""},
        {"recording", Kind::Recording, 0, 0, false, ""},
        {"not-replayable \"why\"", Kind::NotReplayable, 0, 0, false, "why"},
        {"wallpaper \"my grey.bmp\"", Kind::Wallpaper, 0, 0, false, "my grey.bmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The 5 is an arbitrary line number that has to come back in the command.
        const auto command = parse_scenario_line(c.line, 5);
        // Ends the test here on an empty result, which the checks below would dereference.
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->kind, c.kind);
        EXPECT_EQ(command->line, 5U);
        EXPECT_EQ(command->time, c.time);
        EXPECT_EQ(command->number, c.number);
        EXPECT_EQ(command->right, c.right);
        EXPECT_EQ(command->text, c.text);
    }
    // Position, on and nowait have no column in the table, so they are checked here. For a key or
    // a button, on means down.
    const auto lcd = parse_scenario_line("expect-lcd 12 34 2 \"ab\"", 1);
    EXPECT_EQ(lcd->x, 12U);
    EXPECT_EQ(lcd->y, 34U);
    EXPECT_TRUE(parse_scenario_line("expect-led left on", 1)->on);
    EXPECT_FALSE(parse_scenario_line("expect-led left off", 1)->on);
    EXPECT_TRUE(parse_scenario_line("key 3 down", 1)->on);
    EXPECT_FALSE(parse_scenario_line("button left up", 1)->on);
    EXPECT_TRUE(parse_scenario_line("speed 3 nowait", 1)->nowait);
    EXPECT_FALSE(parse_scenario_line("speed 3", 1)->nowait);
    // A line without a command is no error: it gives an empty optional, also when a carriage
    // return is left at its end.
    for (const char *nothing : {"", "   ", "# comment", "\t# indented comment\r"}) {
        EXPECT_FALSE(parse_scenario_line(nothing, 1).has_value()) << nothing;
    }
}

// Durations as the command line and the scripts write them: whole or decimal numbers of a unit,
// exact to the picosecond, up to what virtual time counts (2^64 ps).
TEST(ScenarioParseTest, DurationsReadWholeAndDecimalNumbers)
{
    using kivo::sim::parse_duration;
    // 2^64 ps is about 18446744 s. 5124 h is 18446400 s and fits; 5125 h, among the bad ones
    // below, is 18450000 s and does not. The smallest step is 0.000001 us, which is 1 ps.
    const struct {
        const char *text;
        kivo::Time value;
    } good[] = {
        {"1.5s", 1500 * kivo::kMillisecond}, {"0.25ms", 250 * kivo::kMicrosecond}, {"2h", 7200 * kivo::kSecond},
        {"0.000001us", 1},                   {"1.000000000000s", kivo::kSecond},    {"0s", 0},
        {"5124h", 5124ULL * 3600 * kivo::kSecond},
    };
    for (const auto &g : good) {
        SCOPED_TRACE(g.text);
        EXPECT_EQ(parse_duration(g.text), g.value);
    }
    // A decimal point needs digits on both sides, and a unit must follow. 18446744073709552 us is
    // there for the overflow: multiplied by 1000000 in 64 bits it would wrap round to 384000 ps
    // and pass for a short time. The long row of nines is already too large before its unit is
    // applied.
    const struct {
        const char *text;
        const char *problem;
    } bad[] = {
        {"10", "not a duration"},       {".5s", "not a duration"},   {"1.s", "not a duration"},
        {"1.5", "not a duration"},      {"1,5s", "not a duration"},  {"-1s", "not a duration"},
        {"5125h", "too large"},         {"18446744073709552us", "too large"},
        {"99999999999999999999999999999999999999999s", "too large"}, {"0.0000001us", "finer than a picosecond"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.text);
        // The reason comes back through the optional second argument, which the good cases leave
        // out.
        std::string problem;
        EXPECT_FALSE(parse_duration(b.text, &problem).has_value());
        EXPECT_EQ(problem, b.problem);
    }
}

TEST(ScenarioParseTest, BadLinesAreRefusedWithTheirLineColumnAndReason)
{
    // The reason is a part of the message that must occur in it, not the whole of it.
    struct Case {
        std::string line;
        const char *reason;
        unsigned column;  // of the word the reason is about, or just past the line for a missing one
    };
    // Columns count from 1. A bad escape is reported at its backslash, but a missing closing quote
    // at the opening one: 9 and 8 after "serial ". Text that does not fit the screen is reported
    // at the text, not at X or Y: 300 + 2 * 16 = 332 is past 320, and 200 + 64 = 264 is past 240.
    // Speed 4294967297 is 2^32 + 1, which cut to 32 bits would pass as 1. The strings holding a
    // NUL are built with their length, since a plain literal would end at that byte.
    const Case cases[] = {
        {"jump 3", "unknown command \"jump\"", 1},
        {"wait", "wait: missing a duration", 5},
        {"wait 5", "\"5\" is not a duration", 6},
        {"wait 99999999999999999999s", "\"99999999999999999999s\" is too large", 6},
        {"wait 1.s", "\"1.s\" is not a duration", 6},
        {"wait 1s 2s", "unexpected \"2s\"", 9},
        {"at soon", "\"soon\" is not a duration", 4},
        {"key G", "\"G\" is not a key", 5},
        {"key 10", "\"10\" is not a key", 5},
        {"key 1 hold", "missing a duration", 11},
        {"key 1 hold 0ms", "a hold of 0", 12},
        {"key 1 for 2s", "expected 'hold DURATION', down, up", 7},
        {"key 1 down now", "unexpected \"now\"", 12},
        {"button left sideways", "expected 'hold DURATION', down, up", 13},
        {"speed 5 later", "expected nowait", 9},
        {"recording now", "unexpected \"now\"", 11},
        {"not-replayable", "missing a quoted text", 15},
        {"wallpaper", "missing a file name", 10},
        {"wallpaper \"\"", "the file name is empty", 11},
        {"button middle", "expected left or right", 8},
        {"speed 100", "100 is more than 99", 7},
        {"speed -1", "is not a number", 7},
        {"speed 4294967297", "is not a number", 7},
        {"serial hola", "expected a quoted text", 8},
        {"serial \"\"", "the text is empty", 8},
        {"serial \"open", "no closing quote", 8},
        {"serial \"ends in \\", "no closing quote", 8},
        {"serial \"\\q\"", "unknown escape \\q", 9},
        {"serial \"\\x4\"", "\\x needs two hexadecimal digits", 9},
        {"serial \"\\xZZ\"", "\\x needs two hexadecimal digits", 9},
        {"serial \"a\"b", "a space must follow the closing quote", 11},
        {"serial a\"b\"", "a quote inside the word", 9},
        {"expect-uart \"x\" within", "missing a duration", 23},
        {"expect-uart \"x\" within 1s extra", "unexpected \"extra\"", 27},
        {"expect-lcd 0 0 3 \"A\"", "SIZE must be 1, 2 or 4", 16},
        {"expect-lcd 320 0 1 \"A\"", "X 320 is more than 319", 12},
        {"expect-lcd 0 240 1 \"A\"", "Y 240 is more than 239", 14},
        {"expect-lcd 0 200 4 \"A\"", "past the bottom", 20},
        {"expect-lcd 300 0 2 \"AB\"", "past the right edge", 20},
        {"expect-lcd 0 0 1 \"" + std::string(41, 'x') + "\"", "past the right edge", 18},
        {"expect-lcd 0 0 1", "missing a quoted text", 17},
        {"expect-led left dim", "expected off or on", 17},
        {"screenshot shot.jpg", "must end in .png or .pgm", 12},
        {"\"key\" 1", "starts with a command", 1},
        {std::string(5000, 'w'), "longer than 4096", 4097},
        // Words are shown escaped, so that a control byte cannot cut or garble the message.
        {std::string("expect-lcd 1 \0 1 \"a\"", 20), "Y \"\\x00\" is not a number", 14},
        {"key \x1b[2J", "\"\\x1B[2J\" is not a key", 5},
        {std::string("wait 1s \0", 9), "unexpected \"\\x00\" at the end", 9},
    };
    for (const Case &c : cases) {
        // Cut short because one case is 5000 characters long.
        SCOPED_TRACE(c.line.substr(0, 60));
        try {
            parse_scenario_line(c.line, 17);
            // Reached only when nothing was thrown; it records the failure and the loop goes on
            // with the next case.
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioSyntaxError &e) {
            EXPECT_EQ(e.line(), 17U);
            EXPECT_EQ(e.column(), c.column) << e.reason();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
            // what() is put together from the three parts checked above, so a change to its
            // wording shows up here.
            EXPECT_EQ(e.what(), "line 17, column " + std::to_string(c.column) + ": " + e.reason());
        }
    }
}

TEST(ScenarioParseTest, AScriptCountsEveryLineAndStopsAtTheFirstBadOne)
{
    const auto scenario = parse_scenario("# start\n\nwait 1s\r\n  # note\nkey 3 hold 50ms\n");
    ASSERT_EQ(scenario.size(), 2U);
    EXPECT_EQ(scenario[0].line, 3U);
    EXPECT_EQ(scenario[1].line, 5U);
    try {
        parse_scenario("wait 1s\n\nkey X\nwait nonsense\n");
        ADD_FAILURE() << "accepted";
    } catch (const ScenarioSyntaxError &e) {
        EXPECT_EQ(e.line(), 3U);
    }
}

// What a whole script may not hold, wherever its lines are: an `at` before the one before it, a
// recording that is not printable text with every line ended, a recording of a run the
// debugger wrote into.
TEST(ScenarioParseTest, ScriptsNoRunCanPlayAreRefusedWithLineAndColumn)
{
    // The first case is a single picosecond too early, and the wait between the two "at" lines
    // makes no difference to the comparison. A comment may come before "recording", a command may
    // not. A missing last line end is reported just past the text: "key 5 down" has 10 characters,
    // so column 11. The not-replayable line is refused here although parse_scenario_line accepts
    // it by itself.
    const struct {
        std::string text;
        unsigned line, column;
        const char *reason;
    } cases[] = {
        {"at 2s\nwait 1s\n  at 1.999999999999s\n", 3, 6, "at 1.999999999999s is earlier than the at 2s on line 1"},
        {"recording\nat 1s\nserial \"\t\"\n", 3, 9, "byte 0x09 in a recording"},
        {"# note\nrecording\nat 1s\r\n", 3, 6, "byte 0x0D in a recording"},
        {"recording\nat 1s\nkey 5 down", 3, 11, "the last line has no line end"},
        {"wait 1s\nrecording\n", 2, 1, "recording: only the first command"},
        {"not-replayable \"the debugger wrote r3\"\n", 1, 1, "cannot be replayed: the debugger wrote r3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_scenario(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioSyntaxError &e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        }
    }
    // Time goes back at a reset, and a script without `recording` may be any text.
    EXPECT_EQ(parse_scenario("at 2s\nreset\nat 1s\n").size(), 3U);
    // A wallpaper line lets the times start again just as a reset does.
    EXPECT_EQ(parse_scenario("at 2s\nwallpaper grey.bmp\nat 1s\n").size(), 3U);
    // Bytes above 0x7F, a carriage return and an unended last line are all accepted here, because
    // no "recording" line asks for the stricter rules.
    EXPECT_EQ(parse_scenario("serial \"\xc3\xa9\"\r\nwait 1s").size(), 2U);
}

// Commands written out as a recording writes them read back as the same commands; times are
// exact to the picosecond.
TEST(ScenarioParseTest, CommandsWrittenOutReadBackTheSame)
{
    // The written form is one fixed spelling, whatever the input used: times in seconds without
    // trailing zeros (90m becomes 5400s, 50ms becomes 0.05s), letter keys and hexadecimal digits
    // in capitals, file names in quotes.
    const struct {
        const char *line;
        const char *written;
    } cases[] = {
        {"at 1.000000015625s", "at 1.000000015625s"},
        {"wait 90m", "wait 5400s"},
        {"key f down", "key F down"},
        {"key 0 hold 50ms", "key 0 hold 0.05s"},
        {"button left up", "button left up"},
        {"speed 7 nowait", "speed 7 nowait"},
        {R"(serial "\x00\xff\\\"\n")", R"(serial "\x00\xFF\\\"\n")"},
        {"expect-uart \"a\" within 1us", "expect-uart \"a\" within 0.000001s"},
        {"expect-lcd 1 2 4 \"x\"", "expect-lcd 1 2 4 \"x\""},
        {"not-replayable \"why\"", "not-replayable \"why\""},
        {"recording", "recording"},
        {"wallpaper grey.bmp", "wallpaper \"grey.bmp\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const auto command = parse_scenario_line(c.line, 1);
        ASSERT_TRUE(command);
        const std::string written = kivo::sim::scenario_line(*command);
        // The exact text also covers number, right, x and y, which are not compared after the
        // second parse.
        EXPECT_EQ(written, c.written);
        // Parsing the written line again shows that the fixed spelling is itself valid input and
        // loses nothing of the time or the escaped bytes.
        const auto again = parse_scenario_line(written, 1);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->kind, command->kind);
        EXPECT_EQ(again->time, command->time);
        EXPECT_EQ(again->text, command->text);
        EXPECT_EQ(again->on, command->on);
        EXPECT_EQ(again->nowait, command->nowait);
    }
}

}  // namespace
