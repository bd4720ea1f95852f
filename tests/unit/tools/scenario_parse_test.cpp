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

TEST(ScenarioParseTest, GoodLinesMeanWhatTheySay)
{
    struct Case {
        std::string line;
        Kind kind;
        kivo::Time time;
        unsigned number;
        bool right;
        std::string text;
    };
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto command = parse_scenario_line(c.line, 5);
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->kind, c.kind);
        EXPECT_EQ(command->line, 5U);
        EXPECT_EQ(command->time, c.time);
        EXPECT_EQ(command->number, c.number);
        EXPECT_EQ(command->right, c.right);
        EXPECT_EQ(command->text, c.text);
    }
    const auto lcd = parse_scenario_line("expect-lcd 12 34 2 \"ab\"", 1);
    EXPECT_EQ(lcd->x, 12U);
    EXPECT_EQ(lcd->y, 34U);
    EXPECT_TRUE(parse_scenario_line("expect-led left on", 1)->on);
    EXPECT_FALSE(parse_scenario_line("expect-led left off", 1)->on);
    for (const char *nothing : {"", "   ", "# comment", "\t# indented comment\r"}) {
        EXPECT_FALSE(parse_scenario_line(nothing, 1).has_value()) << nothing;
    }
}

// Durations as the command line and the scripts write them: whole or decimal numbers of a unit,
// exact to the picosecond, up to what virtual time counts (2^64 ps).
TEST(ScenarioParseTest, DurationsReadWholeAndDecimalNumbers)
{
    using kivo::sim::parse_duration;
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
        std::string problem;
        EXPECT_FALSE(parse_duration(b.text, &problem).has_value());
        EXPECT_EQ(problem, b.problem);
    }
}

TEST(ScenarioParseTest, BadLinesAreRefusedWithTheirLineAndReason)
{
    struct Case {
        std::string line;
        const char *reason;
    };
    const Case cases[] = {
        {"jump 3", "unknown command \"jump\""},
        {"wait", "wait: missing a duration"},
        {"wait 5", "\"5\" is not a duration"},
        {"wait 99999999999999999999s", "\"99999999999999999999s\" is too large"},
        {"wait 1.s", "\"1.s\" is not a duration"},
        {"wait 1s 2s", "unexpected \"2s\""},
        {"at soon", "\"soon\" is not a duration"},
        {"key G", "\"G\" is not a key"},
        {"key 10", "\"10\" is not a key"},
        {"key 1 hold", "missing a duration"},
        {"key 1 hold 0ms", "a hold of 0"},
        {"key 1 for 2s", "expected 'hold DURATION'"},
        {"button middle", "expected left or right"},
        {"speed 100", "100 is more than 99"},
        {"speed -1", "is not a number"},
        {"speed 4294967297", "is not a number"},
        {"serial hola", "expected a quoted text"},
        {"serial \"\"", "the text is empty"},
        {"serial \"open", "no closing quote"},
        {"serial \"ends in \\", "no closing quote"},
        {"serial \"\\q\"", "unknown escape \\q"},
        {"serial \"\\x4\"", "\\x needs two hexadecimal digits"},
        {"serial \"\\xZZ\"", "\\x needs two hexadecimal digits"},
        {"serial \"a\"b", "a space must follow the closing quote"},
        {"serial a\"b\"", "a quote inside the word"},
        {"expect-uart \"x\" within", "missing a duration"},
        {"expect-uart \"x\" within 1s extra", "unexpected \"extra\""},
        {"expect-lcd 0 0 3 \"A\"", "SIZE must be 1, 2 or 4"},
        {"expect-lcd 320 0 1 \"A\"", "X 320 is more than 319"},
        {"expect-lcd 0 240 1 \"A\"", "Y 240 is more than 239"},
        {"expect-lcd 0 200 4 \"A\"", "past the bottom"},
        {"expect-lcd 300 0 2 \"AB\"", "past the right edge"},
        {"expect-lcd 0 0 1 \"" + std::string(41, 'x') + "\"", "past the right edge"},
        {"expect-lcd 0 0 1", "missing a quoted text"},
        {"expect-led left dim", "expected off or on"},
        {"screenshot shot.jpg", "must end in .png or .pgm"},
        {"\"key\" 1", "starts with a command"},
        {std::string(5000, 'w'), "longer than 4096"},
        // Words are shown escaped, so that a control byte cannot cut or garble the message.
        {std::string("expect-lcd 1 \0 1 \"a\"", 20), "Y \"\\x00\" is not a number"},
        {"key \x1b[2J", "\"\\x1B[2J\" is not a key"},
        {std::string("wait 1s \0", 9), "unexpected \"\\x00\" at the end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        try {
            parse_scenario_line(c.line, 17);
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioSyntaxError &e) {
            EXPECT_EQ(e.line(), 17U);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
            EXPECT_EQ(e.what(), "line 17: " + e.reason());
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

}  // namespace
