#pragma once
// Serial back ends for UART0: a pseudo-terminal for terminal programs, a TCP port on 127.0.0.1 for
// one client at a time, and this process's own terminal.
// A link is a client of the session like every other front end: at each look the run loop asks it
// for what the other side sent, as much as UART0's receive FIFO has room for (the UART model's
// own count, less what is already on its way to it), and hands the bytes to the board as a
// command. The link reads no more than that from the other side, so typing ahead waits in the
// kernel's buffers (and a sender waits for TCP's window) rather than being dropped, and nothing it
// takes is lost to an overrun; the UART then delivers it one frame time apart.
// Output nobody can take at the moment is kept, up to kKept bytes (the oldest go first).

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>


namespace kivo::sim {

// Line ends on the host side of the line. The firmware sends LF alone and waits for LF; terminal
// programs send CR for Enter and expect CR LF. CrLf turns an incoming CR or CR LF into LF and an
// outgoing LF into CR LF; Lf leaves the bytes as they are.
enum class LineEnd { Lf, CrLf };
std::optional<LineEnd> parse_line_end(const std::string &name);

// The host side of a cooked line: what the other side types is edited here and reaches the
// firmware a line at a time, as a terminal's canonical mode gives it to a program, and is echoed
// back, since the firmware echoes nothing. Backspace (DEL) and Ctrl-H take back a character,
// Ctrl-W a word, Ctrl-U the line; Ctrl-C drops the line; Enter (CR, LF or CR LF) sends it with the
// firmware's LF. Other control bytes and the escape sequences of cursor keys are dropped.
class CookedLine {
public:
    static constexpr std::size_t kMaxLine = 255;  // the firmware reads at most this much of a line

    // One byte from the other side: `echo` gets what the other side is to see (LF for a new line),
    // `lines` every line it ends.
    void type(char c, std::string &echo, std::string &lines);

private:
    void erase(std::string &echo);

    std::string edit_;
    bool after_cr_ = false;
    enum class Escape : std::uint8_t { None, Start, Sequence };
    Escape escape_ = Escape::None;
};

// A serial back end on UART0. Called from the session's run loop only.
class SerialLink {
public:
    virtual ~SerialLink() = default;
    // At each look: moves the kept output on, sees clients come and go, and returns what the other
    // side sent, at most `room` bytes (empty when nothing came or there is no room).
    virtual std::string take(std::size_t room) = 0;
    // True while the other side may have more for the line than the last take gave: the loop then
    // looks again as soon as the FIFO can have room.
    virtual bool has_more() const = 0;
    virtual void output(std::uint8_t byte) = 0;
};

class BufferedLink : public SerialLink {
public:
    static constexpr std::size_t kKept = 64 * 1024;

    void set_line_end(LineEnd eol) { eol_ = eol; }
    // Edits and echoes what is typed here, and passes it on a line at a time (CookedLine).
    virtual void set_cooked() { cooked_.emplace(); }
    void output(std::uint8_t byte) override;
    bool has_more() const override { return !in_.empty() || filled_; }

protected:
    // Writes what it can of the kept output to fd (non-blocking); false when the fd is gone.
    bool flush(int fd);
    // Reads from fd until `room` bytes wait for the line (or fd has no more for now); false at end
    // of file or on an error.
    bool read_from(int fd, std::size_t room);
    // Takes the other side's bytes just read: their line ends made the firmware's, or edited a
    // line at a time on a cooked line.
    void incoming(const char *bytes, std::size_t n);
    // Up to `room` of the bytes that wait for the line.
    std::string give(std::size_t room);

    std::string in_;  // what the other side sent that the line has not taken yet
    bool filled_ = false;  // the last read stopped at the room, not at the end of what had come
    std::string out_;
    char last_sent_ = '\n';  // the last byte flush wrote
    LineEnd eol_ = LineEnd::Lf;
    bool after_cr_ = false;
    std::optional<CookedLine> cooked_;
};

class PtyLink final : public BufferedLink {
public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    PtyLink();
    ~PtyLink() override;
    PtyLink(const PtyLink &) = delete;
    PtyLink &operator=(const PtyLink &) = delete;
    const std::string &path() const { return path_; }
    std::string take(std::size_t room) override;

    // Terminal programs flush the line when they open it: output waits until one has had the
    // device open this long.
    static constexpr auto kSettle = std::chrono::milliseconds(300);

private:
    int master_ = -1;
    std::string path_;
    std::optional<std::chrono::steady_clock::time_point> opened_;  // since when a client has it open
};

// A client that hangs up may have sent more than the line has carried: its connection stays open
// on this side and is read to its end as the line carries it, before the next client's bytes, so
// nothing it sent is lost and nothing waits in a buffer of ours. The line is free for the next
// client at once; up to kLeaving departed clients wait to be read, and while that many do, a new
// connection waits to be accepted.
class TcpLink final : public BufferedLink {
public:
    static constexpr std::size_t kLeaving = 8;

    // Listens on 127.0.0.1:port (0: any free port). Throws std::runtime_error.
    explicit TcpLink(std::uint16_t port);
    ~TcpLink() override;
    TcpLink(const TcpLink &) = delete;
    TcpLink &operator=(const TcpLink &) = delete;
    std::uint16_t port() const { return port_; }
    std::string take(std::size_t room) override;

private:
    void accept_clients();

    int listener_ = -1;
    int client_ = -1;
    std::deque<int> leaving_;  // clients that hung up, oldest first, read to their end in turn
    std::uint16_t port_ = 0;
};

class StdioLink final : public BufferedLink {
public:
    StdioLink();
    ~StdioLink() override;
    StdioLink(const StdioLink &) = delete;
    StdioLink &operator=(const StdioLink &) = delete;
    std::string take(std::size_t room) override;
    // A terminal here has a line discipline of its own: cooked is the terminal's canonical mode.
    void set_cooked() override;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
    bool eof_ = false;
};

// "pty", "tcp:PORT" or "stdio", raw or cooked; prints where the line is on stderr. Throws
// std::runtime_error.
std::unique_ptr<SerialLink> open_serial_link(const std::string &line, LineEnd eol, bool cooked);

}  // namespace kivo::sim
