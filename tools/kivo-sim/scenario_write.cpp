// Scenario commands written out in the language's plain form, as a recording writes them and the
// parser reads them back.
#include <string>

#include "tools/kivo-sim/scenario.h"

namespace kivo::sim {

namespace {

using Kind = ScenarioCommand::Kind;

const char *side(bool right) { return right ? "right" : "left"; }
// The leading blank is part of the word, so callers append it straight after the key or side.
const char *edge(bool down) { return down ? " down" : " up"; }
// The mask keeps the index inside the sixteen digits: key 10 gives 'A'.
char key_name(unsigned key) { return "0123456789ABCDEF"[key & 15]; }

}  // namespace

std::string duration_text(Time t)
{
    std::string text = std::to_string(t / kSecond);
    if (const Time fraction = t % kSecond; fraction != 0) {
        // Adding a whole second puts a 1 in front of the twelve digits, and substr drops it again.
        // For 12.000015625 s the fraction 15625000 becomes "000015625000", then "000015625"
        // without its trailing zeros.
        std::string digits = std::to_string(fraction + kSecond).substr(1);  // twelve, leading zeros kept
        // The fraction is not zero here, so a digit other than 0 is always found.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + "s";
}

std::string scenario_line(const ScenarioCommand &c)
{
    switch (c.kind) {
    case Kind::Wait: return "wait " + duration_text(c.time);
    case Kind::At: return "at " + duration_text(c.time);
    // The hold is written even when it equals the default, as in "key 5 hold 0.2s".
    case Kind::Key: return std::string("key ") + key_name(c.number) + " hold " + duration_text(c.time);
    case Kind::Button: return std::string("button ") + side(c.right) + " hold " + duration_text(c.time);
    case Kind::KeyEdge: return std::string("key ") + key_name(c.number) + edge(c.on);
    case Kind::ButtonEdge: return std::string("button ") + side(c.right) + edge(c.on);
    case Kind::Speed: return "speed " + std::to_string(c.number) + (c.nowait ? " nowait" : "");
    case Kind::Serial: return "serial " + quoted(c.text);
    case Kind::ExpectUart:
        // A time of 0 means a single look, which the plain form expresses by leaving `within` out.
        return "expect-uart " + quoted(c.text) + (c.time != 0 ? " within " + duration_text(c.time) : "");
    case Kind::ExpectLcd:
        return "expect-lcd " + std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.number) + " " +
               quoted(c.text);
    case Kind::ExpectLed: return std::string("expect-led ") + side(c.right) + (c.on ? " on" : " off");
    case Kind::Reset: return "reset";
    case Kind::Screenshot: return "screenshot " + quoted(c.text);
    case Kind::Recording: return "recording";
    case Kind::NotReplayable: return "not-replayable " + quoted(c.text);
    // Only the file's name is written, not the bytes in data, so reading the line back depends on
    // that file.
    case Kind::Wallpaper: return "wallpaper " + quoted(c.text);
    }
    return "";
}

}  // namespace kivo::sim
