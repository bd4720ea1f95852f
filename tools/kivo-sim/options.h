#pragma once
// Command line of kivo-sim.

#include <cstdint>
#include <optional>
#include <string>

#include "board/soc/time.h"

namespace kivo::sim {

// "250ms", "1.5s", "10s", "1m", "500us", "2h": a number, with decimals if need be, and a unit.
// Nullopt for anything else, with why in `problem`: "not a duration", "too large" (virtual time
// counts 2^64 ps, about 213 days) or "finer than a picosecond".
std::optional<Time> parse_duration(const std::string &text, std::string *problem = nullptr);

// A TCP port, 1 to 65535.
std::optional<std::uint16_t> parse_port(const std::string &text);
// "stdio", "pty" or "tcp:PORT".
bool serial_choice_valid(const std::string &line);

struct Options {
    std::string elf;
    std::optional<Time> until;
    std::string uart_out;
    std::string uart_in;
    std::string serial;  // "", "stdio", "pty" or "tcp:PORT"
    bool serial_crlf = true;  // --serial-eol crlf (the default) or lf
    bool serial_cooked = false;  // --serial-line cooked: edited, echoed and sent a line at a time
    bool serial_line_given = false;
    std::optional<std::uint16_t> web;  // serve the web page on 127.0.0.1 at this port
    std::optional<std::uint16_t> gdb;  // a debugger's port on 127.0.0.1
    bool gdb_wait = true;   // held at the first instruction until the debugger continues
    std::string lcd_out;    // screenshot at the end of the run, .png or .pgm
    std::string wallpaper;  // BMP placed at 0x0C210000 instead of the one that ships
    std::string script;     // scenario to run; the run ends with it unless --until is later
    std::string record;     // the session's inputs written as a scenario that replays it
    std::string vcd;          // trace of the board's signals, as a Value Change Dump
    std::string vcd_signals;  // the signals traced: comma-separated shell patterns, empty for all
    std::string restore;      // a snapshot the board starts from instead of power-on
    bool snapshots = false;   // snapshots in memory to go back to, with no debugger too
    std::optional<std::size_t> snapshot_memory;  // what they and their log hold at most (given)
    bool realtime = false;
    bool stats = false;
    bool strict = false;  // an exception the core raises on its own is a guest error
    bool quiet = false;  // no summary after a script that passed
    bool fast_forward = true;
    bool instruction_timing = false;  // --timing instructions: one cycle an instruction
    bool help = false;
};

// What kivo-sim reads at most from each input file: a file larger than this is refused.
inline constexpr std::size_t kScriptLimit = 1 << 20;
inline constexpr std::size_t kUartInLimit = 16 << 20;
inline constexpr std::size_t kWallpaperLimit = 1 << 20;
inline constexpr std::size_t kImageLimit = 64 << 20;  // an ELF file with all its debug information
// RAM and ROM in full, and a --uart-in file's bytes still waiting for the line.
inline constexpr std::size_t kSnapshotLimit = 96 << 20;

// A size in bytes: a number with K, M or G after it (powers of 1024; a B after them or alone
// may follow); nothing for anything else or more than 2^40.
std::optional<std::size_t> parse_size(const std::string &text);

// Throws std::invalid_argument with a message for the user.
Options parse_options(int argc, char **argv, const std::string &default_elf);
const char *usage();

}  // namespace kivo::sim
