// kivo-sim: the bicycle computer's ARM image on the virtual board, from the command line.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/cpu/elf_image.h"
#include "board/cpu/runner.h"
#include "tools/image/wallpaper.h"
#include "tools/kivo-sim/live_board.h"
#include "tools/kivo-sim/live_main.h"
#include "tools/kivo-sim/options.h"
#include "tools/kivo-sim/resident_code.h"
#include "tools/kivo-sim/scenario.h"
#include "tools/kivo-sim/user_files.h"

// Ctrl-C and SIGTERM end the run the same way from the first instant. The handler goes in from the
// executable's pre-initialisation array, which the dynamic loader runs before the initialisers of
// the shared libraries: LLVM's, which the CPU engine brings in, take tens of milliseconds, during
// which a signal would otherwise kill the program without its outputs.
__attribute__((section(".preinit_array"), used)) void (*const kStopSignalsFirst)() = kivo::sim::install_stop_signals;

namespace {

using kivo::sim::Options;

// The whole of a file the user named, up to `limit` bytes; nullopt after a one-line message.
std::optional<std::string> read_input(const std::string &path, std::size_t limit, const char *option)
{
    std::string bytes;
    if (const std::string problem = kivo::sim::read_user_file(path, limit, option, bytes); !problem.empty()) {
        std::fprintf(stderr, "kivo-sim: %s %s: %s\n", option, path.c_str(), problem.c_str());
        return std::nullopt;
    }
    return bytes;
}

// Why a file cannot be written at `path` (its folder missing or not writable, a folder in its
// place), or nothing. The outputs are written when the run ends; a path that cannot take them is
// refused before the run, not after it.
std::optional<std::string> output_problem(const std::string &path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return std::strerror(EISDIR);
        }
        return ::access(path.c_str(), W_OK) == 0 ? std::nullopt : std::optional<std::string>(std::strerror(errno));
    }
    if (errno != ENOENT) {
        return std::strerror(errno);
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::strerror(ENOTDIR);
    }
    return ::access(folder.c_str(), W_OK) == 0 ? std::nullopt : std::optional<std::string>(std::strerror(errno));
}

// The files the run is to write, and the screenshots of its script, checked before it starts;
// false after a one-line message.
bool outputs_writable(const Options &options, const std::optional<kivo::sim::Scenario> &script)
{
    for (const auto &[option, path] : {std::pair{"--uart-out", &options.uart_out}, std::pair{"--lcd-out", &options.lcd_out},
                                       std::pair{"--vcd", &options.vcd}, std::pair{"--record", &options.record}}) {
        if (path->empty()) {
            continue;
        }
        if (const auto problem = output_problem(*path)) {
            std::fprintf(stderr, "kivo-sim: %s %s: %s\n", option, path->c_str(), problem->c_str());
            return false;
        }
    }
    if (!script) {
        return true;
    }
    for (const kivo::sim::ScenarioCommand &c : *script) {
        if (c.kind != kivo::sim::ScenarioCommand::Kind::Screenshot) {
            continue;
        }
        if (const auto problem = output_problem(c.text)) {
            std::fprintf(stderr, "kivo-sim: %s:%u: screenshot %s: %s\n", options.script.c_str(), c.line, c.text.c_str(),
                         problem->c_str());
            return false;
        }
    }
    return true;
}

// A wallpaper file, checked; nullopt after a one-line message that starts with `where`.
std::optional<std::vector<std::uint8_t>> wallpaper_file(const std::string &path, const std::string &where)
{
    std::string bytes;
    std::string problem = kivo::sim::read_user_file(path, kivo::sim::kWallpaperLimit, "--wallpaper", bytes);
    std::vector<std::uint8_t> wallpaper(bytes.begin(), bytes.end());
    if (problem.empty() && !(problem = kivo::image::wallpaper_problem(wallpaper)).empty()) {
        problem += "; the wallpaper must be a 320 x 240 BMP of 4 bits a pixel (kivo-wallpaper converts a PNG)";
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "kivo-sim: %s%s: %s\n", where.c_str(), path.c_str(), problem.c_str());
        return std::nullopt;
    }
    return wallpaper;
}

std::optional<std::vector<std::uint8_t>> read_wallpaper(const Options &options)
{
    if (options.wallpaper.empty()) {
        return kivo::Runner::default_wallpaper();
    }
    return wallpaper_file(options.wallpaper, "--wallpaper ");
}

// The files the script's wallpaper commands name, read and checked before the run; false after a
// one-line message.
bool read_script_wallpapers(const Options &options, kivo::sim::Scenario &script)
{
    for (kivo::sim::ScenarioCommand &c : script) {
        if (c.kind != kivo::sim::ScenarioCommand::Kind::Wallpaper) {
            continue;
        }
        const std::string where = options.script + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) +
                                  ": wallpaper ";
        std::optional<std::vector<std::uint8_t>> bytes = wallpaper_file(c.text, where);
        if (!bytes) {
            return false;
        }
        c.data = std::move(*bytes);
    }
    return true;
}

// --restore: the snapshot, checked against the image; nullopt after a one-line message.
std::optional<kivo::Snapshot> read_snapshot(const Options &options, const kivo::ElfImage &image)
{
    const std::optional<std::string> bytes = read_input(options.restore, kivo::sim::kSnapshotLimit, "--restore");
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return kivo::Snapshot::check({bytes->begin(), bytes->end()}, kivo::image_digest(image),
                                     "--restore " + options.restore);
    } catch (const kivo::SnapshotError &e) {
        std::fprintf(stderr, "kivo-sim: --restore %s: %s\n", options.restore.c_str(), e.what());
        return std::nullopt;
    }
}

std::optional<kivo::sim::Scenario> read_script(const Options &options)
{
    const std::optional<std::string> text = read_input(options.script, kivo::sim::kScriptLimit, "--script");
    if (!text) {
        return std::nullopt;
    }
    try {
        return kivo::sim::parse_scenario(*text);
    } catch (const kivo::sim::ScenarioSyntaxError &e) {
        std::fprintf(stderr, "kivo-sim: %s:%u:%u: %s\n", options.script.c_str(), e.line(), e.column(),
                     e.reason().c_str());
        return std::nullopt;
    }
}

int run(const Options &options)
{
    kivo::sim::RunInputs inputs;
    std::optional<std::string> image = read_input(options.elf, kivo::sim::kImageLimit, "the image");
    if (!image) {
        return 2;
    }
    try {
        inputs.image = kivo::ElfImage::parse(options.elf, *image);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-sim: %s\n", e.what());
        return 2;
    }
    std::optional<std::vector<std::uint8_t>> wallpaper = read_wallpaper(options);
    if (!wallpaper) {
        return 2;
    }
    inputs.wallpaper = std::move(*wallpaper);
    if (!options.restore.empty()) {
        inputs.snapshot = read_snapshot(options, inputs.image);
        if (!inputs.snapshot) {
            return 2;
        }
    }
    if (!options.script.empty()) {
        inputs.script = read_script(options);
        if (!inputs.script || !read_script_wallpapers(options, *inputs.script)) {
            return 2;
        }
    }
    if (!options.uart_in.empty()) {
        std::optional<std::string> bytes = read_input(options.uart_in, kivo::sim::kUartInLimit, "--uart-in");
        if (!bytes) {
            return 2;
        }
        inputs.uart_in = std::move(*bytes);
    }
    if (!outputs_writable(options, inputs.script)) {
        return 2;
    }
    return kivo::sim::run_session(options, inputs);
}

}  // namespace

int main(int argc, char **argv)
{
    kivo::sim::release_unused_library_code();
    kivo::sim::return_large_blocks_when_freed();
    Options options;
    try {
        options = kivo::sim::parse_options(argc, argv, KIVO_DEFAULT_ELF);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-sim: %s (kivo-sim --help lists the options)\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(kivo::sim::usage(), stdout);
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kivo-sim: %s\n", e.what());
        return 2;
    }
}
