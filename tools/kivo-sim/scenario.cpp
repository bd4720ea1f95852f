/*
 * Turns the text of a scenario into a list of checked commands. Each line is split into words and
 * quoted texts, its first word selects a row of kCommands, and that row's function draws the
 * arguments through Arguments into a ScenarioCommand. Once every line has been read,
 * check_scenario looks at the rules that span several commands. A mistake leaves as a
 * ScenarioSyntaxError with its line and column, so the caller gets a whole list or none. The
 * escapes that quoted writes are the ones the reader of quoted texts undoes.
 */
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

// The message of the base class has the position in it; the reason is also kept without it.
ScenarioSyntaxError::ScenarioSyntaxError(unsigned line, unsigned column, const std::string &what)
    : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what),
      line_(line), column_(column), reason_(what)
{
}

// The result is printable ASCII whatever the bytes were, and read_quoted turns it back into the
// same bytes. Byte 0x07 becomes \x07, and a character of two UTF-8 bytes becomes two escapes.
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, byte 0xE9 is negative and would be printed as FFFFFFE9, cut off by
        // the small buffer below.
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
            // Backslash, x, two digits and the terminating zero.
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
    // Kept because the quotes themselves are gone from the text: a command that wants a quoted
    // text can still refuse a bare word, and the other way round.
    bool quoted = false;
    unsigned column = 0;  // where it starts on its line, from 1
};

// The carriage return counts as a blank, so lines ended with CR LF read the same. A '#' ends a
// word without a space before it: "reset#now" is reset and a comment.
bool ends_word(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '#'; }

// Counts bytes, so a tab is one column and a UTF-8 character may be several.
unsigned column_of(std::size_t i) { return static_cast<unsigned>(i + 1); }

// A word from line[i] on, up to a space or a '#'.
Token read_word(const std::string &line, std::size_t &i, unsigned number)
{
    Token token;
    token.column = column_of(i);
    while (i < line.size() && !ends_word(line[i])) {
        // A word such as ab"cd" is refused, not joined together; the message shows the part read
        // so far.
        if (line[i] == '"') {
            throw ScenarioSyntaxError(number, column_of(i), "a quote inside the word " + quoted(token.text));
        }
        token.text += line[i++];
    }
    return token;
}

// The escape after a backslash, from line[i] on (the backslash is read).
char read_escape(const std::string &line, std::size_t &i, unsigned number)
{
    // The backslash sits just before i, and complaints point to it. The caller has made sure that
    // one more character exists, so the next read stays inside the line.
    const unsigned at = column_of(i - 1);
    const char e = line[i++];
    switch (e) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '\\': return '\\';
    case '"': return '"';
    case 'x': {
        // Both digits are looked up within the line's bounds, and a missing one counts as a wrong
        // one, so "\x4" at the end of a line is reported and not read past.
        const int hi = i < line.size() ? hex_digit(line[i]) : -1;
        const int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            throw ScenarioSyntaxError(number, at, "\\x needs two hexadecimal digits");
        }
        i += 2;
        // \x41 gives 4 * 16 + 1 = 65, the letter A.
        return static_cast<char>(hi * 16 + lo);
    }
    default:
        // An escape character that cannot be printed is itself shown escaped, so the message stays
        // readable.
        throw ScenarioSyntaxError(number, at,
                                  std::string("unknown escape \\") +
                                      (std::isprint(static_cast<unsigned char>(e)) != 0 ? std::string(1, e)
                                                                                        : quoted(std::string(1, e))));
    }
}

// A quoted text from line[i] on (at its opening quote), with its escapes undone.
Token read_quoted(const std::string &line, std::size_t &i, unsigned number)
{
    Token token;
    token.quoted = true;
    token.column = column_of(i);
    ++i;
    bool closed = false;
    while (i < line.size()) {
        const char ch = line[i++];
        if (ch == '"') {
            closed = true;
            break;
        }
        // A backslash as the line's very last character adds nothing; the loop then ends and the
        // text is reported as unclosed.
        if (ch != '\\') {
            token.text += ch;
        } else if (i < line.size()) {
            token.text += read_escape(line, i, number);
        }
    }
    if (!closed) {
        // Points to the opening quote, since the end of the line says little about which text was
        // left open.
        throw ScenarioSyntaxError(number, token.column, "the text has no closing quote");
    }
    // "a"b is refused, while "a"#note is a text and a comment.
    if (i < line.size() && !ends_word(line[i])) {
        throw ScenarioSyntaxError(number, column_of(i), "a space must follow the closing quote");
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
        // Comments were dealt with above, so what is left here is blanks. Either reader below
        // takes at least one character, which keeps the loop moving.
        if (ends_word(c)) {
            ++i;
        } else {
            tokens.push_back(c == '"' ? read_quoted(line, i, number) : read_word(line, i, number));
        }
    }
    return tokens;
}

// Reads the arguments of one command, with the line and the column for every complaint: the
// column of the word it is about, or the end of the line for one that is missing.
class Arguments {
public:
    // Keeps a reference to the tokens, so they must outlive this object, and there must be at
    // least one: the command's name, which heads each complaint.
    Arguments(const std::vector<Token> &tokens, unsigned line, unsigned end)
        : tokens_(tokens), line_(line), end_(end)
    {
    }

    // About the word read last (the command itself before any argument).
    [[noreturn]] void fail(const std::string &what) const { fail_at(tokens_[next_ - 1].column, what); }
    [[noreturn]] void fail_at(unsigned column, const std::string &what) const
    {
        throw ScenarioSyntaxError(line_, column, tokens_[0].text + ": " + what);
    }
    bool more() const { return next_ < tokens_.size(); }
    const Token &take(const char *what)
    {
        // Nothing is consumed when the argument is missing, and the complaint points to where it
        // should have stood.
        if (!more()) {
            fail_at(end_, std::string("missing ") + what);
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
            // The examples are added when parse_duration's reason is exactly "not a duration". The
            // two texts are tied together: rewording it there silently drops the examples here.
            fail(quoted(w) + " is " + problem + (problem == "not a duration" ? " such as 250ms, 1.5s or 1m" : ""));
        }
        return *d;
    }
    unsigned number(const char *what, unsigned max)
    {
        const std::string w = word(what);
        // Digits alone, six at most, so signs are refused and std::stoul can neither throw nor
        // overflow. "007" is taken as 7; a seventh digit is refused even when it is a leading
        // zero.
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
        // True means the second word, so callers pass the one that stands for true last.
        return w == second;
    }
    // An optional "KEYWORD DURATION".
    std::optional<Time> option(const char *keyword)
    {
        // The end of the line is the normal way to leave the option out; any other word than the
        // keyword is an error.
        if (!more()) {
            return std::nullopt;
        }
        const std::string w = word(keyword);
        if (w != keyword) {
            fail("expected '" + std::string(keyword) + " DURATION' or the end of the line, not " + quoted(w));
        }
        return duration("a duration");
    }
    // Has to run after a command's own reading: the parse functions take what they know and leave
    // extra words for this to refuse.
    void end()
    {
        if (more()) {
            const Token &t = tokens_[next_];
            fail_at(t.column, "unexpected " + quoted(t.text) + " at the end of the line");
        }
    }
    unsigned column() const { return tokens_[next_ - 1].column; }

private:
    const std::vector<Token> &tokens_;
    unsigned line_;
    unsigned end_;  // the column just past the line's last character
    // Starts past the command's name, so next_ - 1 is a valid index from the beginning.
    std::size_t next_ = 1;
};

bool right_of(Arguments &args)
{
    const std::string b = args.word("left or right");
    const auto button = button_named(b);
    if (!button) {
        args.fail("expected left or right, not " + quoted(b));
    }
    // The choice of side is kept as a flag: false is left, true is right.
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

// What follows a key or a button: a hold (the default one when nothing follows), or one edge.
void hold_or_edge(Arguments &args, ScenarioCommand &c, Kind edge)
{
    // The kind stays Key or Button as the table set it; with nothing more on the line it is a
    // press of the default length.
    if (!args.more()) {
        c.time = kDefaultHold;
        return;
    }
    const std::string w = args.word("hold, down or up");
    if (w == "down" || w == "up") {
        // "key 5 down" turns the Key command into a KeyEdge with on set, and leaves the time alone
        // since an edge has no length.
        c.kind = edge;
        c.on = w == "down";
        return;
    }
    if (w != "hold") {
        args.fail("expected 'hold DURATION', down, up or the end of the line, not " + quoted(w));
    }
    c.time = args.duration("a duration");
    if (c.time == 0) {
        args.fail("a hold of 0 presses nothing");
    }
}

void parse_key(Arguments &args, ScenarioCommand &c)
{
    const std::string k = args.word("a key 0-9 or A-F");
    const auto key = key_named(k);
    if (!key) {
        args.fail(quoted(k) + " is not a key 0-9 or A-F");
    }
    // The number field serves several commands: the key here, the size for expect-lcd, the index
    // for speed.
    c.number = *key;
    hold_or_edge(args, c, Kind::KeyEdge);
}

void parse_expect_lcd(Arguments &args, ScenarioCommand &c)
{
    c.x = args.number("X", LcdPicture::kWidth - 1);
    c.y = args.number("Y", LcdPicture::kHeight - 1);
    c.number = args.number("SIZE", 4);
    // The range check let 0 and 3 through; they are refused here.
    if (c.number != 1 && c.number != 2 && c.number != 4) {
        args.fail("SIZE must be 1, 2 or 4");
    }
    c.text = nonempty_text(args);
    // A cell is 16 rows high at size 1. Size 2 at row 40 covers rows 40 to 71 and so needs a
    // screen of at least 72; ending exactly at the last row is accepted.
    if (c.y + 16 * c.number > LcdPicture::kHeight) {
        args.fail("a cell of size " + std::to_string(c.number) + " at row " + std::to_string(c.y) +
                  " runs past the bottom of the screen");
    }
    // Each character is 8 columns at size 1, so five at size 2 take 80. Comparing the bare length
    // first keeps the product small before it is worked out.
    if (c.text.size() > LcdPicture::kWidth || c.x + c.text.size() * 8 * c.number > LcdPicture::kWidth) {
        args.fail("the text runs past the right edge of the screen");
    }
}

void parse_screenshot(Arguments &args, ScenarioCommand &c)
{
    // Taken as it comes, bare or quoted, so a name with spaces or a '#' can be written in quotes.
    c.text = args.take("a file name").text;
    std::string ext = c.text.size() >= 4 ? c.text.substr(c.text.size() - 4) : "";
    // Only the copy of the ending is lowered: "Shot.PNG" is accepted and keeps its spelling.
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

// parse_scenario_line searches this from the top. A new command needs a row here, with a function
// that reads its arguments. One that takes none has an empty function, and the check at the end of
// the line then refuses whatever follows it.
constexpr CommandSyntax kCommands[] = {
    {"wait", Kind::Wait, [](Arguments &a, ScenarioCommand &c) { c.time = a.duration("a duration"); }},
    {"at", Kind::At,
     [](Arguments &a, ScenarioCommand &c) {
         c.time = a.duration("a time");
         // Moves the command's column from its name to the time, so that a complaint about the
         // order of times points to the time.
         c.column = a.column();
     }},
    {"key", Kind::Key, parse_key},
    {"button", Kind::Button,
     [](Arguments &a, ScenarioCommand &c) {
         c.right = right_of(a);
         hold_or_edge(a, c, Kind::ButtonEdge);
     }},
    {"speed", Kind::Speed,
     [](Arguments &a, ScenarioCommand &c) {
         c.number = a.number("the speed index", SpeedPresser::kMaxIndex);
         if (a.more()) {
             const std::string w = a.word("nowait");
             if (w != "nowait") {
                 a.fail("expected nowait or the end of the line, not " + quoted(w));
             }
             // Without the word the flag keeps its default.
             c.nowait = true;
         }
     }},
    {"serial", Kind::Serial, [](Arguments &a, ScenarioCommand &c) { c.text = nonempty_text(a); }},
    {"expect-uart", Kind::ExpectUart,
     [](Arguments &a, ScenarioCommand &c) {
         c.text = nonempty_text(a);
         // A missing "within" becomes 0, the same value as an explicit "within 0s" would give if
         // durations of 0 are read.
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
    {"recording", Kind::Recording, [](Arguments &, ScenarioCommand &) {}},
    {"not-replayable", Kind::NotReplayable, [](Arguments &a, ScenarioCommand &c) { c.text = nonempty_text(a); }},
    {"wallpaper", Kind::Wallpaper,
     [](Arguments &a, ScenarioCommand &c) {
         c.text = a.take("a file name").text;
         if (c.text.empty()) {
             a.fail("the file name is empty");
         }
     }},
};

}  // namespace

// Blank lines and lines with just a comment give nullopt, which is not an error.
std::optional<ScenarioCommand> parse_scenario_line(const std::string &line, unsigned number)
{
    if (line.size() > kScenarioLineLimit) {
        throw ScenarioSyntaxError(number, column_of(kScenarioLineLimit),
                                  "the line is longer than " + std::to_string(kScenarioLineLimit) + " characters");
    }
    const std::vector<Token> tokens = tokenize(line, number);
    if (tokens.empty()) {
        return std::nullopt;
    }
    if (tokens[0].quoted) {
        throw ScenarioSyntaxError(number, tokens[0].column, "a line starts with a command, not a quoted text");
    }
    const std::string &name = tokens[0].text;
    for (const CommandSyntax &syntax : kCommands) {
        if (name == syntax.name) {
            // The place for a missing argument is just past the last character that is not blank:
            // "key" with spaces after it gives column 4. A comment on the line counts as part of
            // it.
            const std::size_t end = line.find_last_not_of(" \t\r");
            Arguments args(tokens, number, column_of(end == std::string::npos ? 0 : end + 1));
            ScenarioCommand c;
            c.line = number;
            c.kind = syntax.kind;
            c.column = tokens[0].column;
            // Runs after the defaults are set because it may replace them: an edge changes the
            // kind, an `at` the column.
            syntax.parse(args, c);
            args.end();
            return c;
        }
    }
    // A long run of characters, as in a file that is no script, is cut to 40 in the message.
    const std::string shown = name.size() > 40 ? name.substr(0, 40) + "..." : name;
    throw ScenarioSyntaxError(number, tokens[0].column, "unknown command " + quoted(shown));
}

namespace {

// A recording holds what kivo-sim writes: printable text, each line ended. Anything else is a file
// that was damaged or cut short.
void check_recording_text(const std::string &text)
{
    unsigned line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Stricter than the ordinary reader: tabs and carriage returns are refused too, since
        // escapes stand for them in what is recorded.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            line_start = i + 1;
        } else if (c < 0x20 || c > 0x7E) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", c);
            throw ScenarioSyntaxError(line, column_of(i - line_start),
                                      std::string("byte ") + byte + " in a recording, which holds printable text only");
        }
    }
    // A cut line can still be valid: "key 5 down" cut after the 5 would replay as a whole press.
    // The missing line end gives it away.
    if (!text.empty() && text.back() != '\n') {
        throw ScenarioSyntaxError(line, column_of(text.size() - line_start),
                                  "the last line has no line end: the recording was cut short in it");
    }
}

// What the script asks for that no run can do: an `at` before an earlier one (time goes back only
// at a power-on: a reset, a wallpaper), a recording of a run the debugger wrote into.
void check_scenario(const Scenario &scenario)
{
    const ScenarioCommand *last_at = nullptr;
    for (const ScenarioCommand &c : scenario) {
        if (c.kind == Kind::Reset || c.kind == Kind::Wallpaper) {
            last_at = nullptr;  // a power-on: the run's clock starts again
        } else if (c.kind == Kind::At) {
            // Equal times are fine. "at 2s" then "at 1s" is refused, but with a reset between them
            // it passes, as last_at is empty again.
            if (last_at != nullptr && c.time < last_at->time) {
                throw ScenarioSyntaxError(c.line, c.column,
                                          "at " + duration_text(c.time) + " is earlier than the at " +
                                              duration_text(last_at->time) + " on line " +
                                              std::to_string(last_at->line) + ": time goes back only at a reset");
            }
            last_at = &c;
        } else if (c.kind == Kind::NotReplayable) {
            // The reason as the file has it, its bytes that are not plain text escaped (a NUL would
            // end the message there).
            const std::string shown = quoted(c.text);
            // The substr takes off the quotes that quoted put around the reason.
            throw ScenarioSyntaxError(c.line, c.column,
                                      "this recording cannot be replayed: " + shown.substr(1, shown.size() - 2));
        } else if (c.kind == Kind::Recording && &c != &scenario.front()) {
            // First means first in the list, so comments and blank lines may stand before it.
            throw ScenarioSyntaxError(c.line, c.column, "recording: only the first command may say so");
        }
    }
}

}  // namespace

Scenario parse_scenario(const std::string &text)
{
    Scenario scenario;
    std::istringstream in(text);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        // Lines without a command are counted too, so the numbers match those of an editor.
        ++number;
        if (auto c = parse_scenario_line(line, number)) {
            // The list is still empty here because the command is added below. The whole text is
            // checked at once, so damage further down is reported as such before the parser
            // stumbles over it.
            if (scenario.empty() && c->kind == Kind::Recording) {
                check_recording_text(text);
            }
            scenario.push_back(std::move(*c));
        }
    }
    // Needs the full list, so a syntax error on a later line is reported before an `at` that goes
    // back on an earlier one. An empty text passes and gives an empty list.
    check_scenario(scenario);
    return scenario;
}

}  // namespace kivo::sim
