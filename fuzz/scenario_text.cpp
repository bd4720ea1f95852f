// Fuzz target: arbitrary text as a scenario script. The parser either accepts it or names a line
// and a column of the text with a reason, all of which the message holds; every command it
// accepts, written back out in the language's plain form (scenario_line(), as a recording writes
// it), reads back as the same command.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/kivo-sim/scenario.h"

namespace {

using kivo::sim::ScenarioCommand;

// The length of line `number` (from 1) of the text, its line feed left out.
std::size_t line_length(const std::string &text, unsigned number)
{
    std::size_t start = 0;
    for (unsigned n = 1; n < number; ++n) {
        start = text.find('\n', start) + 1;
    }
    const std::size_t end = text.find('\n', start);
    return (end == std::string::npos ? text.size() : end) - start;
}

bool same(const ScenarioCommand &a, const ScenarioCommand &b)
{
    return a.kind == b.kind && a.line == b.line && a.time == b.time && a.number == b.number && a.right == b.right &&
           a.on == b.on && a.nowait == b.nowait && a.x == b.x && a.y == b.y && a.text == b.text;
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
        // The whole reason reaches the message: a byte of the script cannot cut it short. The
        // column is on the line, or just past its end.
        if (e.line() < 1 || e.line() > lines || e.reason().empty() || e.column() < 1 ||
            e.column() > line_length(text, e.line()) + 1 ||
            e.what() != "line " + std::to_string(e.line()) + ", column " + std::to_string(e.column()) + ": " +
                            e.reason()) {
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
        const std::string line = kivo::sim::scenario_line(c);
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
