// Fuzz target: arbitrary text as a scenario script. The parser either accepts it or names a line
// of the text with a reason, all of which the message holds; every command it accepts, written
// back out in the language's plain form (durations in their largest whole unit, or in
// microseconds with decimals, texts through quoted()), reads back as the same command.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/kivo-sim/scenario.h"

namespace {

using kivo::sim::ScenarioCommand;
using Kind = ScenarioCommand::Kind;

std::string duration(kivo::Time t)
{
    const struct {
        kivo::Time scale;
        const char *unit;
    } units[] = {{3600 * kivo::kSecond, "h"}, {60 * kivo::kSecond, "m"}, {kivo::kSecond, "s"},
                 {kivo::kMillisecond, "ms"}, {kivo::kMicrosecond, "us"}};
    for (const auto &u : units) {
        if (t % u.scale == 0) {
            return std::to_string(t / u.scale) + u.unit;
        }
    }
    // Finer than a microsecond: microseconds with the picoseconds as six decimals.
    std::string fraction = std::to_string(t % kivo::kMicrosecond + kivo::kMicrosecond).substr(1);
    while (fraction.back() == '0') {
        fraction.pop_back();
    }
    return std::to_string(t / kivo::kMicrosecond) + "." + fraction + "us";
}

const char *side(bool right) { return right ? "right" : "left"; }

std::string written(const ScenarioCommand &c)
{
    using kivo::sim::quoted;
    switch (c.kind) {
    case Kind::Wait: return "wait " + duration(c.time);
    case Kind::At: return "at " + duration(c.time);
    case Kind::Key: return "key " + std::string(1, "0123456789ABCDEF"[c.number & 15]) + " hold " + duration(c.time);
    case Kind::Button: return std::string("button ") + side(c.right) + " hold " + duration(c.time);
    case Kind::Speed: return "speed " + std::to_string(c.number);
    case Kind::Serial: return "serial " + quoted(c.text);
    case Kind::ExpectUart: return "expect-uart " + quoted(c.text) + (c.time != 0 ? " within " + duration(c.time) : "");
    case Kind::ExpectLcd:
        return "expect-lcd " + std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.number) +
               " " + quoted(c.text);
    case Kind::ExpectLed: return std::string("expect-led ") + side(c.right) + (c.on ? " on" : " off");
    case Kind::Reset: return "reset";
    case Kind::Screenshot: return "screenshot " + quoted(c.text);
    }
    std::abort();
}

bool same(const ScenarioCommand &a, const ScenarioCommand &b)
{
    return a.kind == b.kind && a.line == b.line && a.time == b.time && a.number == b.number && a.right == b.right &&
           a.on == b.on && a.x == b.x && a.y == b.y && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Lines as getline reads them: the last one needs no line feed.
    std::size_t lines = 0;
    for (const char ch : text) {
        lines += ch == '\n' ? 1 : 0;
    }
    lines += !text.empty() && text.back() != '\n' ? 1 : 0;
    kivo::sim::Scenario scenario;
    try {
        scenario = kivo::sim::parse_scenario(text);
    } catch (const kivo::sim::ScenarioSyntaxError &e) {
        // The whole reason reaches the message: a byte of the script cannot cut it short.
        if (e.line() < 1 || e.line() > lines || e.reason().empty() ||
            e.what() != "line " + std::to_string(e.line()) + ": " + e.reason()) {
            std::abort();
        }
        return 0;
    }
    unsigned previous = 0;
    for (const ScenarioCommand &c : scenario) {
        if (c.line <= previous || c.line > lines) {
            std::abort();
        }
        previous = c.line;
        // Bytes a text takes raw are written back escaped, four characters a byte: a line near the
        // limit can come back longer than the parser reads, which it refuses as it should.
        const std::string line = written(c);
        if (line.size() > kivo::sim::kScenarioLineLimit) {
            continue;
        }
        const auto again = kivo::sim::parse_scenario_line(line, c.line);
        if (!again || !same(*again, c)) {
            std::abort();
        }
    }
    return 0;
}
