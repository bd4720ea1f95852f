/*
 * Streams trace changes into a VCD text file through a stdio buffer that the object itself owns.
 * begin() must come before change(), since it fills codes_ and widths_, which value() looks up by
 * a signal's position in the list begin() was given. written_time_ holds the last time stamp put
 * out, so that changes at one moment share it and close() adds a final one only when the run went
 * on past it.
 */
#include "tools/kivo-sim/vcd_writer.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <stdexcept>

#include "tools/kivo-sim/user_files.h"

namespace kivo::sim {

namespace {

// Gives at least one part, an empty one for empty text, so the caller's path.back() is valid.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            return parts;
        }
        from = at + 1;
    }
}

}  // namespace

VcdWriter::VcdWriter(const std::string &path) : path_(path), buffer_(1 << 20)
{
    const int fd = open_user_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, "--vcd");
    file_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (file_ == nullptr) {
        // Kept before ::close() can overwrite errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("--vcd " + path + ": " + file_problem(error));
    }
    // stdio writes through buffer_ until the file is closed, so the destructor closes it in its
    // body, before the members go.
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

VcdWriter::~VcdWriter()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// Digits run from the lowest up, from '!' for 0 to '~' for 93: index 93 gives '~' alone, and 94
// gives '!' followed by '"'.
std::string VcdWriter::code(std::size_t index)
{
    std::string c;
    do {
        c.push_back(static_cast<char>('!' + index % 94));
        index /= 94;
    } while (index != 0);
    return c;
}

void VcdWriter::begin(const std::vector<Trace::Signal> &signals, Time start)
{
    std::fputs("$version kivo-sim $end\n$timescale 1ps $end\n$scope module board $end\n", file_);
    // Signals sorted by name, so that each scope is opened once.
    std::vector<std::size_t> order(signals.size());
    std::iota(order.begin(), order.end(), 0);
    // The indexes are sorted, not the signals: a change names its signal by the original position,
    // so codes_ and widths_ keep that order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return signals[a].name < signals[b].name; });
    codes_.resize(signals.size());
    widths_.resize(signals.size());
    std::vector<std::string> open;
    for (const std::size_t i : order) {
        std::vector<std::string> path = split(signals[i].name, '.');
        const std::string leaf = path.back();
        path.pop_back();
        // Scopes shared with the previous signal stay open. With a.b open and a.c.x next, common
        // is 1: one $upscope leaves b, then c is opened.
        std::size_t common = 0;
        while (common < open.size() && common < path.size() && open[common] == path[common]) {
            ++common;
        }
        for (std::size_t k = open.size(); k > common; --k) {
            std::fputs("$upscope $end\n", file_);
        }
        for (std::size_t k = common; k < path.size(); ++k) {
            std::fprintf(file_, "$scope module %s $end\n", path[k].c_str());
        }
        open = path;
        codes_[i] = code(i);
        widths_[i] = signals[i].width;
        std::fprintf(file_, "$var wire %u %s %s $end\n", signals[i].width, codes_[i].c_str(), leaf.c_str());
    }
    // One more than the open scopes, for the outer board scope.
    for (std::size_t k = 0; k <= open.size(); ++k) {
        std::fputs("$upscope $end\n", file_);
    }
    std::fprintf(file_, "$enddefinitions $end\n#%llu\n$dumpvars\n", static_cast<unsigned long long>(start));
    for (std::size_t i = 0; i < signals.size(); ++i) {
        value(i, signals[i].initial);
    }
    std::fputs("$end\n", file_);
    written_time_ = start;
    any_time_ = true;
}

void VcdWriter::value(std::size_t signal, std::uint64_t v)
{
    const char *id = codes_[signal].c_str();
    if (widths_[signal] == 1) {
        std::fprintf(file_, "%c%s\n", v == Trace::kFloating ? 'z' : static_cast<char>('0' + (v & 1)), id);
        return;
    }
    if (v == Trace::kFloating) {
        std::fprintf(file_, "bz %s\n", id);
        return;
    }
    // Room for 64 digits and the terminator.
    char bits[66];
    int n = 0;
    for (int bit = static_cast<int>(widths_[signal]) - 1; bit >= 0; --bit) {
        // The lowest bit is written whatever its value, so 0 gives "0"; 5 in eight bits gives
        // "101".
        if (n == 0 && bit > 0 && ((v >> bit) & 1) == 0) {
            continue;  // leading zeros are implied
        }
        bits[n++] = static_cast<char>('0' + ((v >> bit) & 1));
    }
    bits[n] = '\0';
    std::fprintf(file_, "b%s %s\n", bits, id);
}

void VcdWriter::change(const Trace::Change &c)
{
    // After an error (a full disk, a FIFO's reader gone or a wait for it ended by Ctrl-C) nothing
    // more is written: the run says so at its end, and does not wait on every change meanwhile.
    if (std::ferror(file_) != 0) {
        return;
    }
    if (!any_time_ || c.when != written_time_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(c.when));
        written_time_ = c.when;
        any_time_ = true;
    }
    value(c.signal, c.value);
}

std::string VcdWriter::close(Time end)
{
    if (file_ == nullptr) {
        return {};
    }
    if (end > written_time_ && std::ferror(file_) == 0) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end));
    }
    const bool failed = std::ferror(file_) != 0;
    int saved = errno;
    if (failed) {
        __fpurge(file_);  // what the buffer holds would only wait on the same error again
    }
    const int closed = std::fclose(file_);
    if (closed != 0 && !failed) {
        saved = errno;
    }
    // Tells the destructor and a repeated close() that nothing is left to do.
    file_ = nullptr;
    if (failed || closed != 0) {
        return "--vcd " + path_ + ": " + file_problem(saved != 0 ? saved : EIO);
    }
    return {};
}

bool signal_selected(const std::string &patterns, const std::string &name)
{
    if (patterns.empty()) {
        return true;
    }
    for (const std::string &p : split(patterns, ',')) {
        // Without flags `*` also matches dots, so "uart0.*" covers deeper scopes too. Empty
        // entries, as from a trailing comma, match nothing; a list of commas alone therefore
        // selects no signal.
        if (!p.empty() && ::fnmatch(p.c_str(), name.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace kivo::sim
