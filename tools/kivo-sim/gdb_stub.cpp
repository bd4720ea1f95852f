// GDB's remote serial protocol, written here rather than taken from a library: what the board
// needs is a few dozen lines of framing ($payload#checksum, acks, the 0x03 interrupt byte, the
// escapes of binary data) and one-line answers; Debian has no small library for the target side
// of the protocol, and a general one would bring threads and an event loop of its own into the
// session's run loop.
//
// Breakpoints (Z0 and Z1 alike) are the runner's hooks over the instruction: the image's bytes
// never change, so a memory read shows the code as it is. Watchpoints stop right after the access;
// GDB on ARM then steps one instruction further before it shows the old and the new value.
#include "tools/kivo-sim/gdb_stub.h"
#include "tools/kivo-sim/loopback.h"
#include "tools/kivo-sim/text_util.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>


namespace kivo::sim {

namespace {

// What one look takes off the connection at most, so that a flood does not hold the run loop.
constexpr std::size_t kReadAtOnce = 1 << 20;
constexpr unsigned kCpsrNumber = 25;  // GDB's number for CPSR in the ARM core feature

// Registers r0..r15 and CPSR, in the order of GDB's 'g' packet for this description, then the
// banked registers (read one by one, with 'p').
const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.core\">\n"
    "    <reg name=\"r0\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\" type=\"uint32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
    "  </feature>\n"
    "  <feature name=\"org.kivo.arm.banked\">\n"
    "    <reg name=\"sp_usr\" bitsize=\"32\" type=\"data_ptr\" regnum=\"26\" group=\"system\"/>\n"
    "    <reg name=\"lr_usr\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"sp_svc\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"lr_svc\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"spsr_svc\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"sp_irq\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"lr_irq\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"spsr_irq\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"sp_fiq\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"lr_fiq\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"spsr_fiq\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"sp_abt\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"lr_abt\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"spsr_abt\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"sp_und\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"lr_und\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"spsr_und\" bitsize=\"32\" group=\"system\"/>\n"
    "  </feature>\n"
    "</target>\n";

const char kHex[] = "0123456789abcdef";

std::string hex_bytes(const std::uint8_t *bytes, std::size_t n)
{
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
    return out;
}

std::string hex_word(std::uint32_t v)
{
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);  // the target is little-endian, like the host
    return hex_bytes(b, 4);
}

bool parse_hex_bytes(const std::string &text, std::vector<std::uint8_t> &out)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// A hex number from `text` at `pos`, up to a character that is not a hex digit.
std::optional<std::uint32_t> parse_number(const std::string &text, std::size_t &pos)
{
    std::uint64_t v = 0;
    const std::size_t start = pos;
    while (pos < text.size() && hex_digit(text[pos]) >= 0 && pos - start < 8) {
        v = v << 4 | static_cast<unsigned>(hex_digit(text[pos]));
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// "ADDR,LEN" at `pos`.
bool parse_range(const std::string &text, std::size_t pos, std::uint32_t &address, std::uint32_t &length,
                 std::size_t *end = nullptr)
{
    const auto a = parse_number(text, pos);
    if (!a || pos >= text.size() || text[pos] != ',') {
        return false;
    }
    ++pos;
    const auto n = parse_number(text, pos);
    if (!n) {
        return false;
    }
    address = *a;
    length = *n;
    if (end != nullptr) {
        *end = pos;
    }
    return true;
}

std::string hex_text(const std::string &text)
{
    return hex_bytes(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

Runner::Watch watch_kind(char type)
{
    return type == '2' ? Runner::Watch::Write : type == '3' ? Runner::Watch::Read : Runner::Watch::Access;
}

// The banked registers, after CPSR in the target description: r13 and r14 of each mode (user
// and system share theirs) and each exception mode's SPSR. GDB numbers them from kBankedFirst.
struct Banked {
    std::uint32_t mode;
    unsigned index;  // 13 (sp), 14 (lr) or 17 (SPSR)
};
constexpr unsigned kBankedFirst = kCpsrNumber + 1;
constexpr unsigned kSpsr = 17;
constexpr Banked kBanked[] = {
    {0x1F, 13}, {0x1F, 14},                                // user and system
    {0x13, 13}, {0x13, 14}, {0x13, kSpsr},                 // supervisor
    {0x12, 13}, {0x12, 14}, {0x12, kSpsr},                 // IRQ
    {0x11, 13}, {0x11, 14}, {0x11, kSpsr},                 // FIQ
    {0x17, 13}, {0x17, 14}, {0x17, kSpsr},                 // abort
    {0x1B, 13}, {0x1B, 14}, {0x1B, kSpsr},                 // undefined
};

// GDB's register n: r0..r15, CPSR (kCpsrNumber) and the banked ones, which come from the core's
// system level whatever mode the core is in.
std::uint32_t read_register(const Runner &core, unsigned n)
{
    if (n >= kBankedFirst) {
        const Banked &b = kBanked[n - kBankedFirst];
        return core.banked_register(b.mode, b.index);
    }
    return core.core_register(n == kCpsrNumber ? 16 : n);
}

// A write goes through the session's door, as every input does.
// False when the write is refused (in the past).
bool write_register(DebugTarget &target, unsigned n, std::uint32_t value)
{
    if (n >= kBankedFirst) {
        const Banked &b = kBanked[n - kBankedFirst];
        return target.apply(RegisterWrite{b.mode, b.index, value});
    }
    return target.apply(RegisterWrite{0, n == kCpsrNumber ? 16 : n, value});
}

}  // namespace

GdbStub::GdbStub(std::uint16_t port, bool wait_for_debugger) : held_(wait_for_debugger)
{
    listener_ = reusable_tcp_socket(SOCK_CLOEXEC);
    if (listener_ < 0) {
        throw std::runtime_error(std::string("--gdb: socket: ") + std::strerror(errno));
    }
    if (bind_loopback(listener_, port) && ::listen(listener_, 1) == 0) {
        port_ = bound_port(listener_);
    }
    if (port_ == 0) {
        const std::string why = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("--gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
}

GdbStub::~GdbStub()
{
    if (client_ >= 0) {
        ::close(client_);
    }
    ::close(listener_);
}

std::string GdbStub::frame(const std::string &payload)
{
    unsigned sum = 0;
    for (const char c : payload) {
        sum += static_cast<unsigned char>(c);
    }
    const char tail[4] = {'#', kHex[(sum >> 4) & 15], kHex[sum & 15], 0};
    return "$" + payload + tail;
}

void GdbStub::send(const std::string &payload)
{
    if (client_ < 0) {
        return;
    }
    const std::string packet = frame(payload);
    std::size_t done = 0;
    while (done < packet.size()) {
        const ssize_t n = ::send(client_, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;  // the debugger went away: the next read notices
        }
        done += static_cast<std::size_t>(n);
    }
}

void GdbStub::console(const std::string &text)
{
    std::string packet(1, 'O');  // appended, not "O" + ...: GCC 12 warns wrongly about the latter at -O3
    packet += hex_text(text);
    send(packet);
}

void GdbStub::exited(int status)
{
    if (client_ >= 0 && !held_) {
        char reply[8];
        std::snprintf(reply, sizeof reply, "W%02x", static_cast<unsigned>(status) & 0xFFU);
        send(reply);
    }
}

void GdbStub::accept_client(DebugTarget &target)
{
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (client_ >= 0) {
        ::close(fd);  // one debugger at a time
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = fd;
    input_.clear();
    interrupted_ = false;
    no_ack_ = false;
    // A debugger finds the board stopped: one that joins a running board interrupts it.
    if (!held_) {
        halt("S02");
    }
    std::fprintf(stderr, "kivo-sim: debugger attached at %.6f s\n",
                 static_cast<double>(target.now()) / kSecond);
}

void GdbStub::drop_client(DebugTarget &target)
{
    ::close(client_);
    client_ = -1;
    input_.clear();
    interrupted_ = false;
    points_.clear();
    target.clear_points();
    held_ = false;
}

// Reads what the debugger sent; false when it has gone. While the board runs, only an interrupt
// byte counts (GDB sends nothing else then): the rest is dropped as it comes, so a ^C behind other
// bytes is seen as soon as it arrives. While the debugger holds the board, what comes waits to be
// answered, a few packets' worth at a time.
bool GdbStub::read_client()
{
    char buffer[65536];
    for (std::size_t taken = 0; taken < kReadAtOnce && input_.size() < 4 * kPacketSize;) {
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return false;
        }
        if (n < 0) {
            break;
        }
        taken += static_cast<std::size_t>(n);
        const char *from = buffer;
        if (!held_ && !interrupted_) {
            from = static_cast<const char *>(std::memchr(buffer, '\x03', static_cast<std::size_t>(n)));
            if (from == nullptr) {
                continue;
            }
            interrupted_ = true;
            ++from;  // what follows the ^C is for the stopped board
        }
        input_.append(from, static_cast<std::size_t>(buffer + n - from));
    }
    return true;
}

void GdbStub::halt(const std::string &stop_reply)
{
    held_ = true;
    last_stop_ = stop_reply;
    send(stop_reply);
}

bool GdbStub::holds(DebugTarget &target)
{
    pollfd fds[2] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}};
    if (::poll(fds, client_ >= 0 ? 2 : 1, 0) > 0) {
        if ((fds[0].revents & POLLIN) != 0) {
            accept_client(target);
        }
        if (client_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (!read_client()) {
                client_gone(target);
            } else if (interrupted_) {
                interrupted_ = false;
                halt("S02");
            }
        }
    }
    return held_;
}

void GdbStub::serve(DebugTarget &target, std::chrono::milliseconds timeout)
{
    // What came in with the last read is answered before waiting for more.
    const bool buffered = client_ >= 0 && input_.find('#', input_.find('$')) != std::string::npos;
    pollfd fds[2] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}};
    const int ready = ::poll(fds, client_ >= 0 ? 2 : 1, buffered ? 0 : static_cast<int>(timeout.count()));
    if (ready < 0 || (ready == 0 && !buffered)) {
        return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        accept_client(target);
    }
    if (client_ < 0) {
        return;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_client()) {
        client_gone(target);
        return;
    }
    answer_packets(target);
}

// The debugger closed the connection: what it sent before (GDB's kill, or detach) still counts.
void GdbStub::client_gone(DebugTarget &target)
{
    answer_packets(target);
    if (client_ >= 0) {
        std::fprintf(stderr, "kivo-sim: the debugger went away; the board runs on\n");
        drop_client(target);
    }
}

void GdbStub::answer_packets(DebugTarget &target)
{
    while (client_ >= 0 && held_) {
        // Acks and a stray interrupt byte between packets need no answer.
        const std::size_t start = input_.find('$');
        if (start == std::string::npos) {
            input_.clear();
            return;
        }
        const std::size_t hash = input_.find('#', start);
        if (hash == std::string::npos || hash + 2 >= input_.size()) {
            if (input_.size() - start > kPacketSize + 3) {
                // Longer than any packet taken: dropped, and what is left of it is dropped as it
                // comes (bytes before the next '$').
                input_.clear();
                if (!no_ack_) {
                    ::send(client_, "-", 1, MSG_NOSIGNAL);
                }
                return;
            }
            input_.erase(0, start);
            return;  // the rest is still on its way
        }
        const std::string payload = input_.substr(start + 1, hash - start - 1);
        const int hi = hex_digit(input_[hash + 1]), lo = hex_digit(input_[hash + 2]);
        input_.erase(0, hash + 3);
        unsigned sum = 0;
        for (const char c : payload) {
            sum += static_cast<unsigned char>(c);
        }
        if (payload.size() > kPacketSize || hi < 0 || lo < 0 || static_cast<unsigned>(hi << 4 | lo) != (sum & 0xFF)) {
            if (!no_ack_) {
                ::send(client_, "-", 1, MSG_NOSIGNAL);
            }
            continue;
        }
        if (!no_ack_) {
            ::send(client_, "+", 1, MSG_NOSIGNAL);
        }
        handle(target, payload);
    }
}

std::string GdbStub::stop_reply(const Runner &core, Runner::Stop stop) const
{
    if (stop != Runner::Stop::Watchpoint) {
        return "T05";
    }
    const auto &hit = core.watch_hit();
    const char *kind = !hit                                ? "watch"
                       : hit->kind == Runner::Watch::Write ? "watch"
                       : hit->kind == Runner::Watch::Read  ? "rwatch"
                                                           : "awatch";
    char reply[64];
    std::snprintf(reply, sizeof reply, "T05%s:%08x;", kind, hit ? hit->address : 0U);
    return reply;
}

void GdbStub::stopped(DebugTarget &target, Runner::Stop stop, const std::string &why)
{
    switch (stop) {
    case Runner::Stop::Breakpoint:
    case Runner::Stop::Stepped:
    case Runner::Stop::Watchpoint: halt(stop_reply(target.core(), stop)); break;
    case Runner::Stop::MainReturned:
        std::fprintf(stderr, "kivo-sim: main returned to the boot program; the debugger holds the board\n");
        halt("S05");
        break;
    case Runner::Stop::GuestError: {
        // SIGILL where the chip would take no exception for the instruction, SIGSEGV for a bad access.
        const bool illegal = why.find("instruction") != std::string::npos &&
                             why.find("fetch") == std::string::npos;
        std::fprintf(stderr, "kivo-sim: %s; the debugger holds the board\n", why.c_str());
        console("kivo-sim: " + why + "\n");
        halt(illegal ? "S04" : "S0b");
        break;
    }
    default: break;
    }
}

void GdbStub::apply_points(DebugTarget &target)
{
    target.clear_points();
    for (const Point &p : points_) {
        if (p.type == '0' || p.type == '1') {
            target.set_breakpoint(p.address, true);
        } else {
            target.set_watchpoint(p.address, p.length, watch_kind(p.type), true);
        }
    }
}

// Z (set) or z (clear) of one point, on the runner too; the answer. A watchpoint must lie in RAM
// or ROM, the memory whose accesses the runner watches.
std::string GdbStub::set_point(DebugTarget &target, bool set, const Point &point)
{
    const bool breakpoint = point.type == '0' || point.type == '1';
    if (!set) {
        if (points_.erase(point) != 0) {
            if (breakpoint) {
                target.set_breakpoint(point.address, false);
            } else {
                target.set_watchpoint(point.address, point.length, watch_kind(point.type), false);
            }
        }
        return "OK";
    }
    const std::uint64_t end = std::uint64_t{point.address} + std::max<std::uint32_t>(point.length, 1);
    const bool in_memory = end <= Board::kRomBase + Board::kRomSize ||
                           (point.address >= Board::kRamBase && end <= std::uint64_t{Board::kRamBase} + Board::kRamSize);
    if ((!breakpoint && !in_memory) || (points_.count(point) == 0 && points_.size() >= kMaxPoints)) {
        return "E01";
    }
    if (points_.insert(point).second) {
        if (breakpoint) {
            target.set_breakpoint(point.address, true);
        } else {
            target.set_watchpoint(point.address, point.length, watch_kind(point.type), true);
        }
    }
    return "OK";
}

// Back in the history, or forward through it while in the past. GDB hears "replaylog:begin" at
// the start of the history and "replaylog:end" at the present when a continue gets there (it
// says there is no more history either way); a step that gets to the present is a step.
void GdbStub::travel(DebugTarget &target, bool back, bool step)
{
    History *history = target.history();
    if (history == nullptr) {
        halt("T05replaylog:begin;");  // no history is kept (a trace is written)
        return;
    }
    if (!history->in_past()) {
        present_stop_ = last_stop_;
    }
    try {
        const History::Result r = back ? (step ? history->step_back() : history->continue_back())
                                       : (step ? history->step_forward() : history->continue_forward());
        switch (r.outcome) {
        case History::Outcome::Start: halt("T05replaylog:begin;"); break;
        case History::Outcome::Present:
            // A stop of the run at the present is told as it was.
            if (step || r.stop == Runner::Stop::Breakpoint || r.stop == Runner::Stop::Watchpoint) {
                halt(stop_reply(target.core(), r.stop));
            } else if (present_stop_[0] == 'S') {
                halt(present_stop_);  // the run had stopped for good there (a guest error)
            } else {
                halt("T05replaylog:end;");
            }
            break;
        case History::Outcome::Arrived: halt(stop_reply(target.core(), r.stop)); break;
        }
    } catch (const ReplayError &e) {
        const std::string why = std::string("the replay went astray (") + e.what() +
                                "); the history is forgotten and the board is at the present\n";
        std::fprintf(stderr, "kivo-sim: %s", why.c_str());
        console("kivo-sim: " + why);
        halt("T05");
    }
}

void GdbStub::resume(DebugTarget &target, bool step)
{
    if (History *history = target.history(); history != nullptr && history->in_past()) {
        travel(target, false, step);
        return;
    }
    if (target.ended()) {
        send(last_stop_);  // the board has stopped for good: it cannot go on
        return;
    }
    if (step) {
        // A stop at a breakpoint or watchpoint, a guest error and main's return have been told
        // through stopped(); after any other the debugger hears of the step.
        const Runner::Stop stop = target.step();
        if (stop == Runner::Stop::Stepped || stop == Runner::Stop::Requested || stop == Runner::Stop::TimeReached) {
            halt("T05");
        }
        return;
    }
    held_ = false;
}

void GdbStub::handle(DebugTarget &target, const std::string &packet)
{
    if (packet == "bs" || packet == "bc") {
        travel(target, true, packet == "bs");
        return;
    }
    const bool resumes = packet == "c" || packet.rfind('c', 0) == 0 || packet == "s" || packet.rfind('s', 0) == 0 ||
                         packet.rfind("vCont;", 0) == 0 || packet == "D" || packet.rfind("D;", 0) == 0 ||
                         packet == "k";
    if (!resumes) {
        send(answer(target, packet));
        return;
    }
    if (packet[0] == 'D') {
        send("OK");
        std::fprintf(stderr, "kivo-sim: debugger detached; the board runs on\n");
        drop_client(target);
        return;
    }
    if (packet == "k") {
        // GDB closes the connection without waiting for an answer; the run ends as at --until.
        std::fprintf(stderr, "kivo-sim: killed by the debugger: the run ends\n");
        target.apply(EndRun{});
        drop_client(target);
        return;
    }
    const bool step = packet[0] == 's' || (packet[0] == 'v' && packet.find(";s") != std::string::npos);
    resume(target, step);
}

std::string GdbStub::answer(DebugTarget &target, const std::string &p)
{
    if (p == "?") {
        return last_stop_;
    }
    if (p[0] == 'q' || p[0] == 'Q' || p[0] == 'v' || p[0] == 'H' || p[0] == 'T') {
        return answer_query(target, p);
    }
    if (p[0] == 'g' || p[0] == 'G' || p[0] == 'p' || p[0] == 'P') {
        return answer_registers(target, p);
    }
    if (p[0] == 'm' || p[0] == 'M') {
        return answer_memory(target, p);
    }
    if ((p[0] == 'Z' || p[0] == 'z') && p.size() > 2 && p[1] >= '0' && p[1] <= '4' && p[2] == ',') {
        Point point{p[1], 0, 0};
        if (!parse_range(p, 3, point.address, point.length)) {
            return "E01";
        }
        if (point.type == '0' || point.type == '1') {
            point.length = 4;
        }
        return set_point(target, p[0] == 'Z', point);
    }
    return "";  // not supported: GDB does without it
}

std::string GdbStub::answer_query(DebugTarget &target, const std::string &p)
{
    if (p.rfind("qSupported", 0) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+;ReverseStep+;"
                      "ReverseContinue+", kPacketSize);
        return text;
    }
    if (p.rfind("qXfer:features:read:target.xml:", 0) == 0) {
        std::uint32_t offset = 0, length = 0;
        if (!parse_range(p, std::strlen("qXfer:features:read:target.xml:"), offset, length)) {
            return "E01";
        }
        const std::string xml = kTargetXml;
        if (offset >= xml.size()) {
            return "l";
        }
        const std::string part = xml.substr(offset, length);
        return (offset + part.size() >= xml.size() ? "l" : "m") + part;
    }
    if (p.rfind("qRcmd,", 0) == 0) {
        std::vector<std::uint8_t> bytes;
        if (!parse_hex_bytes(p.substr(6), bytes)) {
            return "E01";
        }
        console(monitor(target, std::string(bytes.begin(), bytes.end())));
        return "OK";
    }
    if (p == "QStartNoAckMode") {
        // Acks on a reliable stream only cost round trips (and, with small writes, delayed ACKs).
        no_ack_ = true;
        return "OK";
    }
    static const std::pair<const char *, const char *> kFixed[] = {
        {"vCont?", "vCont;c;C;s;S"}, {"qAttached", "1"}, {"qC", "QC1"},      {"qfThreadInfo", "m1"},
        {"qsThreadInfo", "l"},       {"qSymbol::", "OK"},
    };
    for (const auto &[query, reply] : kFixed) {
        if (p == query) {
            return reply;
        }
    }
    return p[0] == 'H' || p[0] == 'T' ? "OK" : "";
}

std::string GdbStub::answer_registers(DebugTarget &target, const std::string &p)
{
    const Runner &core = target.core();
    if (p == "g") {
        // r0..r15 and CPSR; GDB reads the banked registers with 'p' when it needs them.
        std::string out;
        for (unsigned n = 0; n <= 16; ++n) {
            out += hex_word(core.core_register(n));
        }
        return out;
    }
    if (p[0] == 'G') {
        std::vector<std::uint8_t> bytes;
        if (!parse_hex_bytes(p.substr(1), bytes) || bytes.size() < 17 * 4) {
            return "E01";
        }
        bool written = true;  // not in the past, where the board is as it was
        for (unsigned n = 0; n <= 16; ++n) {
            std::uint32_t v;
            std::memcpy(&v, bytes.data() + 4 * n, 4);
            written = target.apply(RegisterWrite{0, n, v}) && written;
        }
        return written ? "OK" : "E01";
    }
    std::size_t pos = 1;
    const auto n = parse_number(p, pos);
    if (!n || (*n > 15 && *n < kCpsrNumber) || *n >= kBankedFirst + std::size(kBanked)) {
        return "E01";
    }
    if (p[0] == 'p') {
        return hex_word(read_register(core, *n));
    }
    std::vector<std::uint8_t> bytes;
    if (pos >= p.size() || p[pos] != '=' || !parse_hex_bytes(p.substr(pos + 1), bytes) || bytes.size() != 4) {
        return "E01";
    }
    std::uint32_t v;
    std::memcpy(&v, bytes.data(), 4);
    return write_register(target, *n, v) ? "OK" : "E01";
}

std::string GdbStub::answer_memory(DebugTarget &target, const std::string &p)
{
    std::uint32_t address = 0, length = 0;
    if (p[0] == 'm') {
        if (!parse_range(p, 1, address, length) || length > kPacketSize / 2) {
            return "E01";
        }
        std::vector<std::uint8_t> bytes(length);
        if (!target.core().debug_read(address, bytes.data(), length)) {
            return "E01";
        }
        return hex_bytes(bytes.data(), bytes.size());
    }
    std::size_t end = 0;
    std::vector<std::uint8_t> bytes;
    if (!parse_range(p, 1, address, length, &end) || end >= p.size() || p[end] != ':' ||
        !parse_hex_bytes(p.substr(end + 1), bytes) || bytes.size() != length) {
        return "E01";
    }
    return target.apply(MemoryWrite{address, std::move(bytes)}) ? "OK" : "E01";
}

std::string GdbStub::monitor(DebugTarget &target, const std::string &command)
{
    char text[256];
    const Runner &runner = target.core();
    if (command == "reset") {
        target.apply(PowerOn{});
        apply_points(target);
        last_stop_ = "S05";
        // GDB keeps the registers of the last stop; the script refreshes them after this.
        return "the board from power-on, held at its first instruction (without "
               "tools/kivo-sim/exception_frames.py, maintenance flush register-cache shows it)\n";
    }
    if (command == "time") {
        std::snprintf(text, sizeof text, "virtual time %.9f s, %llu instructions\n",
                      static_cast<double>(target.now()) / kSecond,
                      static_cast<unsigned long long>(runner.instructions()));
        return text;
    }
    if (command == "stats") {
        std::snprintf(text, sizeof text,
                      "virtual time %.9f s\ninstructions %llu (skipped while idle %llu)\nIRQs taken %u\n"
                      "core exceptions %llu\nhooked instructions %zu\n",
                      static_cast<double>(target.now()) / kSecond,
                      static_cast<unsigned long long>(runner.instructions()),
                      static_cast<unsigned long long>(runner.instructions_skipped()), runner.irqs_taken(),
                      static_cast<unsigned long long>(runner.core_exceptions()), runner.hooked_instructions());
        return text;
    }
    if (command == "history") {
        History *history = target.history();
        if (history == nullptr || !history->oldest()) {
            return "no history is kept (not with --vcd), or none yet\n";
        }
        std::snprintf(text, sizeof text, "history from %.6f s: %zu snapshots, %.1f MB held; %s\n",
                      static_cast<double>(history->oldest()->time) / kSecond, history->snapshots(),
                      static_cast<double>(history->bytes()) / (1 << 20),
                      history->in_past() ? "in the past" : "at the present");
        return text;
    }
    const std::string save = "snapshot save ";
    if (command.rfind(save, 0) == 0 && command.size() > save.size()) {
        return target.save_snapshot(command.substr(save.size())) + "\n";
    }
    return "monitor commands: reset, time, stats, history, snapshot save FILE\n";
}

}  // namespace kivo::sim
