#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // POLLRDHUP
#endif
#include "tools/kivo-sim/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tools/kivo-sim/loopback.h"

namespace kivo::sim {

namespace {

std::runtime_error system_error(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::optional<LineEnd> parse_line_end(const std::string &name)
{
    if (name == "lf") {
        return LineEnd::Lf;
    }
    if (name == "crlf") {
        return LineEnd::CrLf;
    }
    return std::nullopt;
}

void CookedLine::erase(std::string &echo)
{
    if (edit_.empty()) {
        return;
    }
    // A character of several UTF-8 bytes goes as one.
    while (edit_.size() > 1 && (static_cast<unsigned char>(edit_.back()) & 0xC0U) == 0x80U) {
        edit_.pop_back();
    }
    edit_.pop_back();
    echo += "\b \b";
}

void CookedLine::type(char c, std::string &echo, std::string &lines)
{
    const auto byte = static_cast<unsigned char>(c);
    // ESC [ ... final, ESC O final: a cursor or function key.
    if (escape_ == Escape::Start) {
        escape_ = c == '[' || c == 'O' ? Escape::Sequence : Escape::None;
        return;
    }
    if (escape_ == Escape::Sequence) {
        escape_ = byte >= 0x40 && byte <= 0x7E ? Escape::None : Escape::Sequence;
        return;
    }
    const bool second_half = c == '\n' && after_cr_;
    after_cr_ = c == '\r';
    if (second_half) {
        return;
    }
    switch (byte) {
    case '\r':
    case '\n':
        lines += edit_ + '\n';
        edit_.clear();
        echo += '\n';
        return;
    case 0x7F:  // Backspace
    case 0x08:  // Ctrl-H
        erase(echo);
        return;
    case 0x17:  // Ctrl-W: the blanks before the cursor, then the word
        while (!edit_.empty() && edit_.back() == ' ') {
            erase(echo);
        }
        while (!edit_.empty() && edit_.back() != ' ') {
            erase(echo);
        }
        return;
    case 0x15:  // Ctrl-U
        while (!edit_.empty()) {
            erase(echo);
        }
        return;
    case 0x03:  // Ctrl-C
        edit_.clear();
        echo += "^C\n";
        return;
    case 0x1B:
        escape_ = Escape::Start;
        return;
    default: break;
    }
    if (byte < 0x20 && c != '\t') {
        return;
    }
    if (edit_.size() >= kMaxLine) {
        echo += '\a';  // the line is full: the bell, as a terminal rings it
        return;
    }
    edit_ += c;
    echo += c;
}

void BufferedLink::incoming(const char *bytes, std::size_t n)
{
    if (cooked_) {
        std::string echo;
        for (std::size_t i = 0; i < n; ++i) {
            cooked_->type(bytes[i], echo, in_);
        }
        for (const char c : echo) {
            output(static_cast<std::uint8_t>(c));
        }
        return;
    }
    if (eol_ == LineEnd::Lf) {
        in_.append(bytes, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (!(c == '\n' && after_cr_)) {
            in_.push_back(c == '\r' ? '\n' : c);
        }
        after_cr_ = c == '\r';
    }
}

std::string BufferedLink::give(std::size_t room)
{
    std::string bytes = in_.substr(0, room);
    in_.erase(0, bytes.size());
    return bytes;
}

void BufferedLink::output(std::uint8_t byte)
{
    if (byte == '\n' && eol_ == LineEnd::CrLf) {
        out_.push_back('\r');
    }
    out_.push_back(static_cast<char>(byte));
    if (out_.size() > kKept) {
        out_.erase(0, out_.size() - kKept);
    }
}

bool BufferedLink::flush(int fd)
{
    while (!out_.empty()) {
        const ssize_t n = ::write(fd, out_.data(), out_.size());
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        if (n > 0) {
            last_sent_ = out_[static_cast<std::size_t>(n) - 1];
        }
        out_.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

bool BufferedLink::read_from(int fd, std::size_t room)
{
    filled_ = false;
    while (in_.size() < room) {
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, room - in_.size()));
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        incoming(chunk, static_cast<std::size_t>(n));
    }
    filled_ = room > 0;  // there may be more where that came from
    return true;
}

// --- Pseudo-terminal ---------------------------------------------------------------------------

PtyLink::PtyLink()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw system_error("cannot open a pseudo-terminal");
    }
    const char *name = ptsname(master_);
    if (name == nullptr) {
        throw system_error("cannot name the pseudo-terminal");
    }
    path_ = name;
    const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        throw system_error("cannot open " + path_);
    }
    // Raw and without echo: the firmware sees every byte as typed, and does its own echo (none).
    // The settings stay with the device while the master is open. Closing our end of it lets the
    // master see whether a client has the device open (no hang-up while one has).
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
    set_nonblocking(master_);
}

PtyLink::~PtyLink()
{
    if (master_ >= 0) {
        ::close(master_);
    }
}

std::string PtyLink::take(std::size_t room)
{
    pollfd fd{master_, POLLIN, 0};
    const bool open = ::poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0;
    const auto now = std::chrono::steady_clock::now();
    if (!open) {
        opened_.reset();
    } else if (!opened_) {
        opened_ = now;
    }
    // Output waits here while nobody has the device open, and a little after a client opened it,
    // for the flush that terminal programs make when they open a line.
    if (opened_ && now - *opened_ >= kSettle) {
        flush(master_);
    }
    // What a client sent before it closed the device can still be read after it left.
    read_from(master_, room);
    return give(room);
}

// --- TCP ---------------------------------------------------------------------------------------

TcpLink::TcpLink(std::uint16_t port)
{
    listener_ = reusable_tcp_socket(SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (listener_ < 0) {
        throw system_error("cannot make a socket");
    }
    if (!bind_loopback(listener_, port) || ::listen(listener_, 4) != 0) {
        throw system_error("--serial: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    port_ = bound_port(listener_);
}

TcpLink::~TcpLink()
{
    if (client_ >= 0) {
        ::close(client_);
    }
    for (const int fd : leaving_) {
        ::close(fd);
    }
    ::close(listener_);
}

void TcpLink::accept_clients()
{
    while (leaving_.size() < kLeaving) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            break;
        }
        if (client_ >= 0) {
            static constexpr char kBusy[] = "kivo-sim: the serial line has a client already\r\n";
            [[maybe_unused]] const ssize_t n = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        client_ = fd;
    }
}

std::string TcpLink::take(std::size_t room)
{
    // A client that hung up before the next one connected makes way for it, whatever it still
    // has to send.
    pollfd hang{client_, POLLRDHUP, 0};
    if (client_ >= 0 && ::poll(&hang, 1, 0) > 0 && (hang.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        leaving_.push_back(client_);
        client_ = -1;
    }
    accept_clients();
    while (client_ >= 0 && !out_.empty()) {
        const ssize_t n = ::send(client_, out_.data(), out_.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                leaving_.push_back(client_);  // what it sent before the error is still read
                client_ = -1;
            }
            break;
        }
        out_.erase(0, static_cast<std::size_t>(n));
    }
    // Input in the order it was sent: the departed clients' first, each to its end.
    while (!leaving_.empty()) {
        if (read_from(leaving_.front(), room)) {
            filled_ = true;  // more to come, once the line has carried this
            return give(room);
        }
        ::close(leaving_.front());
        leaving_.pop_front();
    }
    if (client_ >= 0 && !read_from(client_, room)) {
        ::close(client_);
        client_ = -1;
    }
    return give(room);
}

// --- This terminal -----------------------------------------------------------------------------

struct StdioLink::Saved {
    termios tio;
};

StdioLink::StdioLink()
{
    termios tio{};
    if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &tio) == 0) {
        saved_ = std::make_unique<Saved>(Saved{tio});
        // Every byte as it is typed (a read returns at least one); Ctrl-C still stops the run.
        tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &tio);
    }
}

void StdioLink::set_cooked()
{
    // The terminal edits, echoes and hands over a line at Enter, as it does for a shell.
    if (saved_) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_->tio);
    }
}

StdioLink::~StdioLink()
{
    // What the firmware sent last goes out, and what comes after it here (the run's report on
    // stderr) starts on a line of its own, not after a prompt.
    flush(STDOUT_FILENO);
    if (last_sent_ != '\n') {
        const char *end = eol_ == LineEnd::CrLf ? "\r\n" : "\n";
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, end, std::strlen(end));
    }
    if (saved_) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_->tio);
    }
}

std::string StdioLink::take(std::size_t room)
{
    flush(STDOUT_FILENO);
    // One read per look, and only when poll says there is something: standard input blocks, and
    // a read of nothing is then the end of the input (a file, a pipe, a terminal hung up).
    filled_ = false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (eof_ || in_.size() >= room || ::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) {
        return give(room);
    }
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, std::min(sizeof chunk, room - in_.size()));
    if (n > 0) {
        incoming(chunk, static_cast<std::size_t>(n));
        filled_ = in_.size() >= room;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        eof_ = true;
    }
    return give(room);
}

std::unique_ptr<SerialLink> open_serial_link(const std::string &line, LineEnd eol, bool cooked)
{
    std::unique_ptr<BufferedLink> link;
    if (line == "pty") {
        auto pty = std::make_unique<PtyLink>();
        std::fprintf(stderr, "kivo-sim: serial line on %s\n", pty->path().c_str());
        link = std::move(pty);
    } else if (line.rfind("tcp:", 0) == 0) {
        auto tcp = std::make_unique<TcpLink>(static_cast<std::uint16_t>(std::stoul(line.substr(4))));
        std::fprintf(stderr, "kivo-sim: serial line on tcp 127.0.0.1:%u\n", static_cast<unsigned>(tcp->port()));
        link = std::move(tcp);
    } else if (line == "stdio") {
        link = std::make_unique<StdioLink>();
    }
    if (link) {
        link->set_line_end(eol);
        if (cooked) {
            link->set_cooked();
        }
    }
    return link;
}

}  // namespace kivo::sim
