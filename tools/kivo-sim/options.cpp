/*
 * Turns the command line into an Options value, with small parsers for durations, ports, sizes and
 * serial choices. parse_options walks argv once: an argument listed in kValueOptions hands the
 * next argument to that entry's function, plain flags are set in place, and what remains is the
 * image. Rules that tie two options together wait until the walk is over, so they hold whatever
 * the order on the command line. The small parsers answer bad text with nullopt or false; the
 * option code turns that into a std::invalid_argument, whose message main prints before it returns
 * 2.
 */
#include "tools/kivo-sim/options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kivo::sim {

// Splits the text into the digits before the point, the decimals and the rest, which must be
// exactly one of the units. "10", "10 s", ".5s" and "5.s" are therefore all refused as not a
// duration. The arithmetic stays in integers, because a double has 53 bits of precision and could
// not hold every picosecond count up to the limit.
std::optional<Time> parse_duration(const std::string &text, std::string *problem)
{
    const auto fail = [&](const char *why) {
        // A caller that needs no reason leaves the pointer null.
        if (problem != nullptr) {
            *problem = why;
        }
        return std::nullopt;
    };
    // Gives the index just past the run of digits that starts at `at`, or `at` itself when there
    // is none, which is how a missing whole part or missing decimals are noticed. The cast to
    // unsigned char is needed because isdigit is undefined for a negative char.
    const auto digits_from = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
            ++end;
        }
        return end;
    };
    const std::size_t whole_end = digits_from(0);
    // Without a point the number ends here, and the loop over the decimals further down does not
    // run, since it starts at whole_end + 1, already past number_end.
    std::size_t number_end = whole_end;
    if (whole_end < text.size() && text[whole_end] == '.') {
        number_end = digits_from(whole_end + 1);
        if (number_end == whole_end + 1) {
            return fail("not a duration");
        }
    }
    static constexpr std::pair<const char *, Time> kUnits[] = {
        {"us", kMicrosecond}, {"ms", kMillisecond}, {"s", kSecond}, {"m", 60 * kSecond}, {"h", 3600 * kSecond},
    };
    const std::string unit = text.substr(number_end);
    // The whole remainder is compared, not a prefix, so "ms" cannot be taken for "m" and the order
    // of the table does not matter. Case counts: "S" is no unit.
    const auto *found = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto &u) { return unit == u.first; });
    if (whole_end == 0 || found == std::end(kUnits)) {
        return fail("not a duration");
    }
    // In picoseconds, exactly: the whole part, then each decimal a tenth of the one before.
    using Wide = unsigned __int128;
    constexpr Wide kMax = std::numeric_limits<Time>::max();
    Wide ps = 0;
    // The limit is tested after each digit, not once at the end, so that a very long number cannot
    // wrap even the 128-bit type. Before each step ps times the unit is at most kMax, so the next
    // product is only about ten times that and fits easily.
    for (std::size_t i = 0; i < whole_end; ++i) {
        ps = ps * 10 + static_cast<unsigned>(text[i] - '0');
        if (ps * found->second > kMax) {
            return fail("too large");
        }
    }
    ps *= found->second;
    Wide place = found->second;
    // For "1.5s" ps starts at 1,000,000,000,000 and place at the same value; the digit 5 brings
    // place down to a tenth, 100,000,000,000, and adds five of them, which gives 1,500,000,000,000
    // ps.
    for (std::size_t i = whole_end + 1; i < number_end; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (place % 10 != 0 && digit != 0) {
            return fail("finer than a picosecond");
        }
        place /= 10;
        ps += digit * place;
    }
    // The whole part was within the limit, but the decimals can still carry the sum over it:
    // 18446744s fits in 2^64 ps, 18446744.1s does not. The test has to come before the cast, which
    // would silently drop the high bits.
    if (ps > kMax) {
        return fail("too large");
    }
    return static_cast<Time>(ps);
}

// The length and the characters are checked before the conversion, so std::stoul gets one to five
// digits and cannot throw; a sign or a space, which it would accept, is refused. Leading zeros
// pass, so "00080" is 80. Zero is refused here, and callers that allow it as "any free port" test
// for it themselves.
std::optional<std::uint16_t> parse_port(const std::string &text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool serial_choice_valid(const std::string &line)
{
    // rfind with position 0 looks at the start of the text only, so it is a prefix test. "tcp:0"
    // has to be named separately because parse_port refuses zero; "tcp:" alone fails, as its port
    // text is empty.
    return line == "stdio" || line == "pty" || (line.rfind("tcp:", 0) == 0 && (line == "tcp:0" || parse_port(line.substr(4))));
}

// The figures in this text are written by hand. A change to kUartInLimit, kScriptLimit or
// kWallpaperLimit in options.h, to a default in Options or to an entry of kValueOptions has to be
// repeated here.
const char *usage()
{
    return "usage: kivo-sim [options] [IMAGE.elf]\n"
           "Runs the bicycle computer's ARM image on the virtual S3CEV40 board.\n"
           "\n"
           "  IMAGE.elf          the image to run (default: the one the ARM build made)\n"
           "  --until TIME       stop at this virtual time (10s, 1.5s, 250ms, 1m, 500us, 2h);\n"
           "                     without it the run goes on until interrupted\n"
           "  --uart-out FILE    write every byte UART0 sent to FILE\n"
           "  --uart-in FILE     feed FILE (16 MB at most) to UART0's receiver from the start, at the\n"
           "                     line's rate; bytes the firmware does not read in time are lost, as on\n"
           "                     a real line\n"
           "  --serial stdio     the serial console on this terminal (implies --realtime)\n"
           "  --serial pty       UART0 on a new pseudo-terminal for picocom, minicom, screen\n"
           "                     (raw, no echo; the device path goes to stderr; implies --realtime)\n"
           "  --serial tcp:PORT  UART0 on 127.0.0.1:PORT for one client at a time (0: a free port;\n"
           "                     implies --realtime)\n"
           "  --serial-eol crlf|lf  line ends on the serial line: crlf (the default, as terminal\n"
           "                     programs send and expect) turns CR or CR LF typed into LF and\n"
           "                     LF sent into CR LF; lf passes the bytes as they are\n"
           "  --serial-line raw|cooked  raw (the default) passes each byte typed at once, as the\n"
           "                     firmware expects of a line; cooked echoes what is typed, lets\n"
           "                     Backspace, Ctrl-H, Ctrl-W and Ctrl-U edit it, and sends it at\n"
           "                     Enter (on this terminal: the terminal's own line editing)\n"
           "  --web PORT         serve the board's page and its API on http://127.0.0.1:PORT/\n"
           "                     (0: a free port; the address goes to stderr)\n"
           "  --gdb PORT         a debugger's port (GDB's remote protocol) on 127.0.0.1:PORT\n"
           "                     (0: a free port; the address goes to stderr); the board is held\n"
           "                     at its first instruction until the debugger continues it\n"
           "  --gdb-no-wait      with --gdb: run at once; a debugger that attaches interrupts the run\n"
           "  --lcd-out FILE     write what the LCD shows at the end of the run, as PNG or\n"
           "                     binary PGM by the name's extension (.png, .pgm)\n"
           "  --wallpaper FILE   the wallpaper to place at 0x0C210000: a 320 x 240 BMP of\n"
           "                     4 bits a pixel (kivo-wallpaper makes one from a PNG; 1 MB at most)\n"
           "  --script FILE      run the scenario FILE (1 MB at most: keys, buttons, serial input\n"
           "                     and expectations; see the README); the run ends with its last\n"
           "                     line, or at --until if that is later; with --web or a serial\n"
           "                     line it runs on the live board\n"
           "  --record FILE      write every input of the session (the page's, a serial line's,\n"
           "                     the script's, --uart-in) with its virtual time to FILE as a\n"
           "                     scenario that replays the run with --script, ending with the\n"
           "                     time the session ended and what the LCD and UART0 showed then\n"
           "  --vcd FILE         write a trace of the board's signals over virtual time to FILE\n"
           "                     (Value Change Dump, 1 ps unit: interrupt requests, the UART pins\n"
           "                     and bytes, keypad, buttons, LEDs, segments, CPU mode; see the README)\n"
           "  --vcd-signals LIST the signals --vcd traces: comma-separated patterns of their\n"
           "                     names, * and ? as in the shell (uart0.*,intc.timer4,leds.*)\n"
           "  --restore FILE     start the board from the snapshot FILE (GDB's monitor snapshot save\n"
           "                     writes one) instead of from power-on: the run goes on from its\n"
           "                     virtual time; refused (status 2) when it was taken of another\n"
           "                     image or by another format version, or is cut short or damaged\n"
           "  --snapshots        keep snapshots in memory every 10 s of virtual time and every\n"
           "                     input, so that GDB can go back (they are kept while a debugger\n"
           "                     is attached in any case; not with --vcd)\n"
           "  --snapshot-memory SIZE  the most they hold (K, M, G; by default 256M with --snapshots\n"
           "                     or --gdb, else 32M: the page goes back seconds only)\n"
           "  --realtime         pace virtual time to the wall clock\n"
           "  --stats            print virtual time, cycles, instructions, cycles per instruction\n"
           "                     and the speed ratio at the end, each interrupt handler's mean and\n"
           "                     longest cycles, the main loop's busy share of each second, the\n"
           "                     boot time to the credit line, the exceptions the core raised on\n"
           "                     its own, and what the firmware used that the board does not model\n"
           "  --timing MODEL     cycles (the default): each instruction takes the ARM7TDMI's\n"
           "                     cycles with the board's memory; instructions: one cycle each\n"
           "  --strict           an exception the core raises on its own (an undefined\n"
           "                     instruction, an abort) stops the run as a guest error; without\n"
           "                     it the core takes it and the firmware's handler runs\n"
           "  --quiet            no summary line after a script that passed\n"
           "  --no-fast-forward  run idle loops pass by pass instead of skipping to the next event\n"
           "                     (the results are the same; only the host time differs)\n"
           "  --help             this text\n"
           "\n"
           "Exit status: 0 for a clean run, 1 when the firmware made a guest error or an\n"
           "expectation of the script failed (reason on stderr), 2 for a bad command line,\n"
           "image, script or snapshot.\n";
}

namespace {

// A port number, or 0 for any free one.
std::optional<std::uint16_t> port_or_any(const std::string &text)
{
    // Only the exact text "0" means any free port; "00" goes to parse_port and is refused.
    return text == "0" ? std::optional<std::uint16_t>(0) : parse_port(text);
}

void take_serial(Options &o, const std::string &text)
{
    // A filled o.serial doubles as the mark that the option was seen, which works because
    // serial_choice_valid refuses an empty text. Most other value options simply let the last one
    // given win.
    if (!o.serial.empty()) {
        throw std::invalid_argument("--serial given twice: the board has one serial console");
    }
    if (!serial_choice_valid(text)) {
        throw std::invalid_argument("--serial: '" + text + "' is none of stdio, pty, tcp:PORT");
    }
    o.serial = text;
    // Set for all three kinds of line. No option sets realtime back to false, so it does not
    // matter whether --realtime comes before or after.
    o.realtime = true;
}

void take_lcd_out(Options &o, const std::string &text)
{
    o.lcd_out = text;
    // The extension is whatever follows the last dot of the whole path, compared in lower case, so
    // "shot.PNG" is accepted while o.lcd_out keeps the name as typed. A dot in a folder does not
    // help: "a.b/shot" gives ".b/shot" and is refused.
    const std::size_t dot = text.rfind('.');
    std::string ext = dot == std::string::npos ? "" : text.substr(dot);
    for (char &c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext != ".png" && ext != ".pgm") {
        throw std::invalid_argument("--lcd-out: the file name must end in .png or .pgm");
    }
}

// An option that takes a value: its name, and what the value sets (std::invalid_argument for a
// value it does not take).
struct ValueOption {
    const char *name;
    // A plain function pointer, so the lambdas in the table must not capture anything; what they
    // need comes in through the Options reference and the text.
    void (*take)(Options &, const std::string &);
};

// An option that takes a value needs just an entry here, since parse_options finds it by name.
// Names are matched whole, so --serial and --serial-eol do not get in each other's way, whatever
// their order.
constexpr ValueOption kValueOptions[] = {
    {"--until",
     [](Options &o, const std::string &text) {
         std::string problem;
         o.until = parse_duration(text, &problem);
         if (!o.until) {
             // The hint is chosen by comparing the exact words parse_duration put in problem, so a
             // change of wording there would drop the hint without any error. For "10" the message
             // reads: '10' is not a duration such as 10s, 1.5s or 250ms.
             const char *hint = problem == "too large"        ? " (virtual time counts up to 213 days)"
                                : problem == "not a duration" ? " such as 10s, 1.5s or 250ms"
                                                              : "";
             throw std::invalid_argument("--until: '" + text + "' is " + problem + hint);
         }
     }},
    {"--uart-out", [](Options &o, const std::string &text) { o.uart_out = text; }},
    {"--uart-in", [](Options &o, const std::string &text) { o.uart_in = text; }},
    {"--serial", take_serial},
    {"--serial-eol",
     [](Options &o, const std::string &text) {
         if (text != "lf" && text != "crlf") {
             throw std::invalid_argument("--serial-eol: '" + text + "' is neither lf nor crlf");
         }
         o.serial_crlf = text == "crlf";
     }},
    {"--serial-line",
     [](Options &o, const std::string &text) {
         if (text != "raw" && text != "cooked") {
             throw std::invalid_argument("--serial-line: '" + text + "' is neither raw nor cooked");
         }
         o.serial_cooked = text == "cooked";
         // Remembers that the option was given at all: "raw" leaves serial_cooked at its default,
         // so parse_options could not otherwise tell that the option was used without --serial.
         o.serial_line_given = true;
     }},
    {"--web",
     [](Options &o, const std::string &text) {
         // An empty optional means that no page was asked for, and 0 means any free port. The two
         // must stay apart, so bad text throws instead of leaving the field empty; --gdb follows
         // the same rule.
         o.web = port_or_any(text);
         if (!o.web) {
             throw std::invalid_argument("--web: '" + text + "' is not a port number (1 to 65535, 0: any free one)");
         }
     }},
    {"--gdb",
     [](Options &o, const std::string &text) {
         o.gdb = port_or_any(text);
         if (!o.gdb) {
             throw std::invalid_argument("--gdb: '" + text + "' is not a port number (1 to 65535, 0: any free one)");
         }
     }},
    {"--lcd-out", take_lcd_out},
    {"--wallpaper", [](Options &o, const std::string &text) { o.wallpaper = text; }},
    {"--script", [](Options &o, const std::string &text) { o.script = text; }},
    {"--record", [](Options &o, const std::string &text) { o.record = text; }},
    {"--vcd", [](Options &o, const std::string &text) { o.vcd = text; }},
    {"--vcd-signals", [](Options &o, const std::string &text) { o.vcd_signals = text; }},
    {"--restore", [](Options &o, const std::string &text) { o.restore = text; }},
    {"--timing",
     [](Options &o, const std::string &text) {
         if (text != "cycles" && text != "instructions") {
             throw std::invalid_argument("--timing is cycles or instructions, not " + text);
         }
         o.instruction_timing = text == "instructions";
     }},
    {"--snapshot-memory",
     [](Options &o, const std::string &text) {
         const std::optional<std::size_t> size = parse_size(text);
         // The floor is 2^20 bytes: "1024K" passes, "512K" is refused with the same message as
         // text that is no size.
         if (!size || *size < (std::size_t{1} << 20)) {
             throw std::invalid_argument("--snapshot-memory: '" + text + "' is not a size of 1M or more (such as 64M or 1G)");
         }
         o.snapshot_memory = *size;
     }},
};

// The option named `arg` if it takes a value, else null.
const ValueOption *value_option(const std::string &arg)
{
    for (const ValueOption &option : kValueOptions) {
        if (arg == option.name) {
            // The pointer leads into the constant table, so it stays valid for the whole run and
            // the caller does not own it.
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// Reads digits, then an optional K, M or G, then an optional B, in either case: "64M", "64mb" and
// "67108864" give the same size.
std::optional<std::size_t> parse_size(const std::string &text)
{
    std::size_t digits = 0;
    std::uint64_t value = 0;
    // At most 13 digits are taken, enough for 2^40 = 1099511627776, and value stays far below the
    // 64-bit limit. A fourteenth digit is left in the unit text and refused there.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 13) {
        value = value * 10 + static_cast<unsigned>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    std::string unit = text.substr(digits);
    // One B is dropped, so "64B" leaves an empty unit and counts plain bytes, while "64BB" leaves
    // "B" and is refused below.
    if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) {
        unit.pop_back();
    }
    unsigned shift = 0;
    if (unit == "K" || unit == "k") {
        shift = 10;
    } else if (unit == "M" || unit == "m") {
        shift = 20;
    } else if (unit == "G" || unit == "g") {
        shift = 30;
    } else if (!unit.empty()) {
        return std::nullopt;
    }
    // The bound is shifted down instead of the value up, so the test itself cannot overflow. With
    // G the shift is 30 and the bound 2^10: "1024G" is accepted as exactly 2^40, "1025G" is not.
    if (value > (std::uint64_t{1} << (40 - shift))) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value << shift);
}

Options parse_options(int argc, char **argv, const std::string &default_elf)
{
    Options o;
    o.elf = default_elf;
    // o.elf already holds the default, so it cannot show whether an image was named; this flag
    // does, and lets a second name be refused.
    bool elf_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (const ValueOption *option = value_option(arg)) {
            if (i + 1 >= argc) {
                throw std::invalid_argument(arg + " needs a value");
            }
            // The next argument is taken as the value whatever it looks like, even when it starts
            // with a dash, and the increment keeps the loop from reading it again as an option.
            option->take(o, argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            // The walk goes on after --help, so a mistake elsewhere on the line still throws and
            // the usage text is not printed.
            o.help = true;
        } else if (arg == "--realtime") {
            o.realtime = true;
        } else if (arg == "--stats") {
            o.stats = true;
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--gdb-no-wait") {
            o.gdb_wait = false;
        } else if (arg == "--snapshots") {
            o.snapshots = true;
        } else if (arg == "--no-fast-forward") {
            o.fast_forward = false;
        } else if (!arg.empty() && arg[0] == '-') {
            // Reached after the known names have been tried, so anything left with a leading dash
            // is a mistake and not an image name; a lone "-" is refused too.
            throw std::invalid_argument("unknown option " + arg);
        } else if (!elf_given) {
            o.elf = arg;
            elf_given = true;
        } else {
            throw std::invalid_argument("more than one image given");
        }
    }
    if (o.serial_line_given && o.serial.empty()) {
        throw std::invalid_argument("--serial-line sets up a serial line: it needs --serial");
    }
    // gdb_wait is true unless --gdb-no-wait cleared it, so false here shows that the option was
    // given.
    if (!o.gdb_wait && !o.gdb) {
        throw std::invalid_argument("--gdb-no-wait needs --gdb PORT");
    }
    if (o.snapshots && !o.vcd.empty()) {
        throw std::invalid_argument("--snapshots goes back in time, which a --vcd trace cannot: give one of them");
    }
    if (!o.vcd_signals.empty() && o.vcd.empty()) {
        throw std::invalid_argument("--vcd-signals chooses the signals of a trace: it needs --vcd FILE");
    }
    return o;
}

}  // namespace kivo::sim
