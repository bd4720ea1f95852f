#include "tools/kivo-sim/scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "board/soc/lcd_controller.h"
#include "tools/kivo-sim/input_names.h"
#include "tools/kivo-sim/options.h"
#include "tools/kivo-sim/speed_presser.h"
#include "tools/kivo-sim/text_util.h"

namespace kivo::sim {

ScenarioSyntaxError::ScenarioSyntaxError(unsigned line, const std::string &what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line), reason_(what)
{
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string format_time(Time t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(t / kSecond),
                  static_cast<unsigned long long>(t % kSecond / kMillisecond));
    return text;
}

namespace {

using Kind = ScenarioCommand::Kind;

struct Token {
    std::string text;
    bool quoted = false;
};

bool ends_word(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '#'; }

// A word from line[i] on, up to a space or a '#'.
Token read_word(const std::string &line, std::size_t &i, unsigned number)
{
    Token token;
    while (i < line.size() && !ends_word(line[i])) {
        if (line[i] == '"') {
            throw ScenarioSyntaxError(number, "a quote inside the word " + quoted(token.text));
        }
        token.text += line[i++];
    }
    return token;
}

// The escape after a backslash, from line[i] on (the backslash is read).
char read_escape(const std::string &line, std::size_t &i, unsigned number)
{
    const char e = line[i++];
    switch (e) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '\\': return '\\';
    case '"': return '"';
    case 'x': {
        const int hi = i < line.size() ? hex_digit(line[i]) : -1;
        const int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            throw ScenarioSyntaxError(number, "\\x needs two hexadecimal digits");
        }
        i += 2;
        return static_cast<char>(hi * 16 + lo);
    }
    default:
        throw ScenarioSyntaxError(number, std::string("unknown escape \\") +
                                              (std::isprint(static_cast<unsigned char>(e)) != 0
                                                   ? std::string(1, e)
                                                   : quoted(std::string(1, e))));
    }
}

// A quoted text from line[i] on (at its opening quote), with its escapes undone.
Token read_quoted(const std::string &line, std::size_t &i, unsigned number)
{
    Token token;
    token.quoted = true;
    ++i;
    bool closed = false;
    while (i < line.size()) {
        const char ch = line[i++];
        if (ch == '"') {
            closed = true;
            break;
        }
        if (ch != '\\') {
            token.text += ch;
        } else if (i < line.size()) {
            token.text += read_escape(line, i, number);
        }
    }
    if (!closed) {
        throw ScenarioSyntaxError(number, "the text has no closing quote");
    }
    if (i < line.size() && !ends_word(line[i])) {
        throw ScenarioSyntaxError(number, "a space must follow the closing quote");
    }
    return token;
}

// Words and quoted texts up to a '#' outside quotes.
std::vector<Token> tokenize(const std::string &line, unsigned number)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '#') {
            break;
        }
        if (ends_word(c)) {
            ++i;
        } else {
            tokens.push_back(c == '"' ? read_quoted(line, i, number) : read_word(line, i, number));
        }
    }
    return tokens;
}

// Reads the arguments of one command, with the line number for every complaint.
class Arguments {
public:
    Arguments(const std::vector<Token> &tokens, unsigned line) : tokens_(tokens), line_(line) {}

    [[noreturn]] void fail(const std::string &what) const
    {
        throw ScenarioSyntaxError(line_, tokens_[0].text + ": " + what);
    }
    bool more() const { return next_ < tokens_.size(); }
    const Token &take(const char *what)
    {
        if (!more()) {
            fail(std::string("missing ") + what);
        }
        return tokens_[next_++];
    }
    std::string word(const char *what)
    {
        const Token &t = take(what);
        if (t.quoted) {
            fail(std::string("expected ") + what + ", not a quoted text");
        }
        return t.text;
    }
    std::string text()
    {
        const Token &t = take("a quoted text");
        if (!t.quoted) {
            fail("expected a quoted text such as \"ready\", not " + quoted(t.text));
        }
        return t.text;
    }
    Time duration(const char *what)
    {
        const std::string w = word(what);
        std::string problem;
        const auto d = parse_duration(w, &problem);
        if (!d) {
            fail(quoted(w) + " is " + problem + (problem == "not a duration" ? " such as 250ms, 1.5s or 1m" : ""));
        }
        return *d;
    }
    unsigned number(const char *what, unsigned max)
    {
        const std::string w = word(what);
        if (w.empty() || w.size() > 6 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            fail(std::string(what) + " " + quoted(w) + " is not a number from 0 to " + std::to_string(max));
        }
        const unsigned long v = std::stoul(w);
        if (v > max) {
            fail(std::string(what) + " " + w + " is more than " + std::to_string(max));
        }
        return static_cast<unsigned>(v);
    }
    bool choice(const char *what, const char *first, const char *second)
    {
        const std::string w = word(what);
        if (w != first && w != second) {
            fail("expected " + std::string(first) + " or " + second + ", not " + quoted(w));
        }
        return w == second;
    }
    // An optional "KEYWORD DURATION".
    std::optional<Time> option(const char *keyword)
    {
        if (!more()) {
            return std::nullopt;
        }
        const std::string w = word(keyword);
        if (w != keyword) {
            fail("expected '" + std::string(keyword) + " DURATION' or the end of the line, not " + quoted(w));
        }
        return duration("a duration");
    }
    void end()
    {
        if (more()) {
            const Token &t = tokens_[next_];
            fail("unexpected " + quoted(t.text) + " at the end of the line");
        }
    }

private:
    const std::vector<Token> &tokens_;
    unsigned line_;
    std::size_t next_ = 1;
};

Time hold_of(Arguments &args)
{
    const Time hold = args.option("hold").value_or(kDefaultHold);
    if (hold == 0) {
        args.fail("a hold of 0 presses nothing");
    }
    return hold;
}

bool right_of(Arguments &args)
{
    const std::string b = args.word("left or right");
    const auto button = button_named(b);
    if (!button) {
        args.fail("expected left or right, not " + quoted(b));
    }
    return *button == PushButtons::Right;
}

std::string nonempty_text(Arguments &args)
{
    std::string text = args.text();
    if (text.empty()) {
        args.fail("the text is empty");
    }
    return text;
}

void parse_key(Arguments &args, ScenarioCommand &c)
{
    const std::string k = args.word("a key 0-9 or A-F");
    const auto key = key_named(k);
    if (!key) {
        args.fail(quoted(k) + " is not a key 0-9 or A-F");
    }
    c.number = *key;
    c.time = hold_of(args);
}

void parse_expect_lcd(Arguments &args, ScenarioCommand &c)
{
    c.x = args.number("X", LcdPicture::kWidth - 1);
    c.y = args.number("Y", LcdPicture::kHeight - 1);
    c.number = args.number("SIZE", 4);
    if (c.number != 1 && c.number != 2 && c.number != 4) {
        args.fail("SIZE must be 1, 2 or 4");
    }
    c.text = nonempty_text(args);
    if (c.y + 16 * c.number > LcdPicture::kHeight) {
        args.fail("a cell of size " + std::to_string(c.number) + " at row " + std::to_string(c.y) +
                  " runs past the bottom of the screen");
    }
    if (c.text.size() > LcdPicture::kWidth || c.x + c.text.size() * 8 * c.number > LcdPicture::kWidth) {
        args.fail("the text runs past the right edge of the screen");
    }
}

void parse_screenshot(Arguments &args, ScenarioCommand &c)
{
    c.text = args.take("a file name").text;
    std::string ext = c.text.size() >= 4 ? c.text.substr(c.text.size() - 4) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
    if (ext != ".png" && ext != ".pgm") {
        args.fail("the file name must end in .png or .pgm");
    }
}

// Each command: its name, its kind and how its arguments are read.
struct CommandSyntax {
    const char *name;
    Kind kind;
    void (*parse)(Arguments &, ScenarioCommand &);
};

constexpr CommandSyntax kCommands[] = {
    {"wait", Kind::Wait, [](Arguments &a, ScenarioCommand &c) { c.time = a.duration("a duration"); }},
    {"at", Kind::At, [](Arguments &a, ScenarioCommand &c) { c.time = a.duration("a time"); }},
    {"key", Kind::Key, parse_key},
    {"button", Kind::Button,
     [](Arguments &a, ScenarioCommand &c) {
         c.right = right_of(a);
         c.time = hold_of(a);
     }},
    {"speed", Kind::Speed,
     [](Arguments &a, ScenarioCommand &c) { c.number = a.number("the speed index", SpeedPresser::kMaxIndex); }},
    {"serial", Kind::Serial, [](Arguments &a, ScenarioCommand &c) { c.text = nonempty_text(a); }},
    {"expect-uart", Kind::ExpectUart,
     [](Arguments &a, ScenarioCommand &c) {
         c.text = nonempty_text(a);
         c.time = a.option("within").value_or(0);
     }},
    {"expect-lcd", Kind::ExpectLcd, parse_expect_lcd},
    {"expect-led", Kind::ExpectLed,
     [](Arguments &a, ScenarioCommand &c) {
         c.right = right_of(a);
         c.on = a.choice("on or off", "off", "on");
     }},
    {"reset", Kind::Reset, [](Arguments &, ScenarioCommand &) {}},
    {"screenshot", Kind::Screenshot, parse_screenshot},
};

}  // namespace

std::optional<ScenarioCommand> parse_scenario_line(const std::string &line, unsigned number)
{
    if (line.size() > kScenarioLineLimit) {
        throw ScenarioSyntaxError(number, "the line is longer than " + std::to_string(kScenarioLineLimit) +
                                              " characters");
    }
    const std::vector<Token> tokens = tokenize(line, number);
    if (tokens.empty()) {
        return std::nullopt;
    }
    if (tokens[0].quoted) {
        throw ScenarioSyntaxError(number, "a line starts with a command, not a quoted text");
    }
    const std::string &name = tokens[0].text;
    for (const CommandSyntax &syntax : kCommands) {
        if (name == syntax.name) {
            Arguments args(tokens, number);
            ScenarioCommand c;
            c.line = number;
            c.kind = syntax.kind;
            syntax.parse(args, c);
            args.end();
            return c;
        }
    }
    const std::string shown = name.size() > 40 ? name.substr(0, 40) + "..." : name;
    throw ScenarioSyntaxError(number, "unknown command " + quoted(shown));
}

Scenario parse_scenario(const std::string &text)
{
    Scenario scenario;
    std::istringstream in(text);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (auto c = parse_scenario_line(line, number)) {
            scenario.push_back(std::move(*c));
        }
    }
    return scenario;
}

}  // namespace kivo::sim
