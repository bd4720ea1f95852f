// The host side of a cooked serial line: what the other side sees of its typing, and the lines the
// firmware gets.

#include <gtest/gtest.h>

#include <string>

#include "tools/kivo-sim/serial_link.h"

namespace {

using kivo::sim::CookedLine;

struct Typed {
    std::string echo;
    std::string lines;
};

Typed type(const std::string &bytes)
{
    CookedLine line;
    Typed t;
    for (const char c : bytes) {
        line.type(c, t.echo, t.lines);
    }
    return t;
}

TEST(CookedLineTest, EditsEchoesAndSendsALineAtEnter)
{
    const struct {
        const char *what;
        std::string typed;
        std::string echo;
        std::string lines;
    } cases[] = {
        {"plain", "12\r", "12\n", "12\n"},
        {"CR LF is one Enter, LF alone too", "5\r\n7\n", "5\n7\n", "5\n7\n"},
        {"an empty line", "\r", "\n", "\n"},
        {"nothing until Enter", "123", "123", ""},
        {"Backspace", "19\x7f" "5\r", "19\b \b5\n", "15\n"},
        {"Ctrl-H", "2x\x08" "1\r", "2x\b \b1\n", "21\n"},
        {"erasing past the start", "\x7f\x7f" "3\r", "3\n", "3\n"},
        {"Ctrl-U", "88\x15" "7\r", "88\b \b\b \b7\n", "7\n"},
        {"Ctrl-W", "a bc  \x17" "d\r", "a bc  \b \b\b \b\b \b\b \bd\n", "a d\n"},
        {"Ctrl-C drops the line", "99\x03" "4\r", "99^C\n4\n", "4\n"},
        {"cursor keys and other control bytes", "1\x1b[D\x1bOA\x1b[1;5C\x01" "2\r", "12\n", "12\n"},
        {"a UTF-8 character goes at one Backspace", "a\xc3\xb1\x7f\r", "a\xc3\xb1\b \b\n", "a\n"},
        {"a tab is kept", "a\tb\r", "a\tb\n", "a\tb\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Typed t = type(c.typed);
        EXPECT_EQ(t.echo, c.echo);
        EXPECT_EQ(t.lines, c.lines);
    }
}

// The firmware reads at most 255 characters of a line: the 256th rings the bell and is not kept.
TEST(CookedLineTest, AFullLineRingsTheBell)
{
    const Typed t = type(std::string(CookedLine::kMaxLine + 2, '7') + "\x7f\r");
    EXPECT_EQ(t.lines, std::string(CookedLine::kMaxLine - 1, '7') + "\n");
    EXPECT_EQ(t.echo, std::string(CookedLine::kMaxLine, '7') + "\a\a\b \b\n");
}

}  // namespace
