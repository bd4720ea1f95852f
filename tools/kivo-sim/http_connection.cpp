#include "tools/kivo-sim/http_connection.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kivo::sim {

namespace {

// Waits up to `timeout_ms` for `events` on fd (a hang-up or an error counts: the next call says
// which); false when the time ran out.
bool wait_for(int fd, short events, int timeout_ms)
{
    pollfd p{fd, events, 0};
    int ready = 0;
    while ((ready = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

int milliseconds(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

void ip_and_port(const sockaddr_storage &addr, socklen_t size, std::string &ip, int &port)
{
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&addr), size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) ==
        0) {
        ip = host;
    }
    port = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port)
                                      : ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
}

// A connection's socket as the library reads and writes it, counting what it reads against the
// bounds of the head and the body, and what the client has not taken against kMaxUnsent.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(int fd, int read_ms, int write_ms, const std::vector<BoundedServer::BodyLimit> &limits)
        : fd_(fd), read_ms_(read_ms), write_ms_(write_ms), limits_(limits)
    {
    }

    bool is_readable() const override { return offset_ < filled_ || wait_for(fd_, POLLIN, read_ms_); }
    bool is_writable() const override
    {
        return !done_ && unsent() <= BoundedServer::kMaxUnsent && wait_for(fd_, POLLOUT, write_ms_);
    }
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t size = sizeof addr;
        if (getpeername(fd_, reinterpret_cast<sockaddr *>(&addr), &size) == 0) {
            ip_and_port(addr, size, ip, port);
        }
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t size = sizeof addr;
        if (getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &size) == 0) {
            ip_and_port(addr, size, ip, port);
        }
    }
    socket_t socket() const override { return fd_; }

    // The names of the header lines that came with an empty value.
    const std::vector<std::string> &empty_headers() const { return empty_; }
    bool refused() const { return refused_; }

private:
    bool count(char c);
    std::size_t body_limit() const;
    void note_empty_value();
    void refuse(int status, const char *reason, const std::string &why);
    std::size_t unsent() const
    {
        int bytes = 0;
        return ::ioctl(fd_, SIOCOUTQ, &bytes) == 0 ? static_cast<std::size_t>(bytes) : 0;
    }

    int fd_;
    int read_ms_;
    int write_ms_;
    const std::vector<BoundedServer::BodyLimit> &limits_;
    char buffer_[4096] = {};
    std::size_t filled_ = 0;
    std::size_t offset_ = 0;
    std::size_t head_bytes_ = 0;
    unsigned lines_ = 0;
    std::string line_;
    bool in_body_ = false;
    std::string request_line_;
    std::size_t body_max_ = BoundedServer::kMaxBodyBytes;
    std::size_t body_bytes_ = 0;
    std::vector<std::string> empty_;
    bool done_ = false;
    bool refused_ = false;
};

ssize_t BoundedStream::read(char *ptr, size_t size)
{
    if (done_) {
        return -1;
    }
    if (offset_ == filled_) {
        if (!wait_for(fd_, POLLIN, read_ms_)) {
            return -1;
        }
        ssize_t n = 0;
        while ((n = ::recv(fd_, buffer_, sizeof buffer_, 0)) < 0 && errno == EINTR) {
        }
        if (n <= 0) {
            return n;
        }
        filled_ = static_cast<std::size_t>(n);
        offset_ = 0;
    }
    // Counted as the library takes the bytes: a read that brings the head and the body together
    // counts each where it belongs.
    const std::size_t n = std::min(size, filled_ - offset_);
    for (std::size_t i = 0; i < n; ++i) {
        if (!count(buffer_[offset_ + i])) {
            return -1;
        }
    }
    std::memcpy(ptr, buffer_ + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t BoundedStream::write(const char *ptr, size_t size)
{
    if (!is_writable()) {
        done_ = true;
        return -1;
    }
    ssize_t n = 0;
    while ((n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;  // room went between the look and the send; the library tries again
    }
    return n;
}

// One byte of the request into the counts; false once it is over a bound (and answered).
bool BoundedStream::count(char c)
{
    if (in_body_) {
        if (++body_bytes_ > body_max_) {
            refuse(413, "Payload Too Large", "the body takes more than " + std::to_string(body_max_) + " bytes to send");
            return false;
        }
        return true;
    }
    if (++head_bytes_ > BoundedServer::kMaxHead) {
        refuse(431, "Request Header Fields Too Large",
               "the request head is longer than " + std::to_string(BoundedServer::kMaxHead) + " bytes");
        return false;
    }
    line_.push_back(c);
    if (c != '\n') {
        return true;
    }
    // The head ends with an empty line; the library takes only CR LF ends.
    ++lines_;
    if (lines_ == 1) {
        request_line_ = line_;
    } else if (line_ == "\r\n") {
        in_body_ = true;
        body_max_ = body_limit();
    } else if (lines_ > BoundedServer::kMaxHeaderLines + 1) {
        refuse(431, "Request Header Fields Too Large",
               "the request has more than " + std::to_string(BoundedServer::kMaxHeaderLines) + " header lines");
        return false;
    } else {
        note_empty_value();
    }
    line_.clear();
    return true;
}

// The most the body of the request may take to send: its route's limit, by the request line's
// method and path (without the query).
std::size_t BoundedStream::body_limit() const
{
    const std::size_t space = request_line_.find(' ');
    if (space == std::string::npos) {
        return BoundedServer::kMaxBodyBytes;
    }
    const std::string method = request_line_.substr(0, space);
    const std::string target = request_line_.substr(space + 1, request_line_.find_first_of(" ?", space + 1) - space - 1);
    for (const BoundedServer::BodyLimit &limit : limits_) {
        if (limit.method == method && limit.path == target) {
            return limit.bytes + BoundedServer::kMaxBodyBytes;
        }
    }
    return BoundedServer::kMaxBodyBytes;
}

// A header line "Name:" with nothing but blanks after the colon.
void BoundedStream::note_empty_value()
{
    const std::size_t colon = line_.find(':');
    if (colon == 0 || colon == std::string::npos ||
        line_.find_first_not_of(" \t\r\n", colon + 1) != std::string::npos) {
        return;
    }
    empty_.push_back(line_.substr(0, colon));
}

// Answers the request itself: whatever the library would send after this is not sent.
void BoundedStream::refuse(int status, const char *reason, const std::string &why)
{
    const std::string body = "{\"error\":\"" + why + "\"}";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < answer.size() && wait_for(fd_, POLLOUT, write_ms_)) {
        const ssize_t n = ::send(fd_, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    done_ = refused_ = true;
}

// After an answer the client did not wait for: it may still be sending, and closing with its bytes
// unread would reset the connection, which can take the answer with it. What it sends is taken and
// dropped until it has been quiet for a moment (at most a second), so that it reads the answer.
void linger(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end && wait_for(fd, POLLIN, 100)) {
        if (::recv(fd, sink, sizeof sink, 0) <= 0) {
            break;
        }
    }
}

}  // namespace

void BoundedServer::use_system_backlog() { ::listen(svr_sock_, SOMAXCONN); }

void BoundedServer::set_body_limit(std::string method, std::string path, std::size_t bytes)
{
    body_limits_.push_back({std::move(method), std::move(path), bytes});
}

// One request a connection (the server keeps no connection alive), read through BoundedStream.
bool BoundedServer::process_and_close_socket(socket_t sock)
{
    bool ok = false;
    if (svr_sock_ != INVALID_SOCKET && wait_for(sock, POLLIN, milliseconds(keep_alive_timeout_sec_, 0))) {
        BoundedStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                             milliseconds(write_timeout_sec_, write_timeout_usec_), body_limits_);
        bool closed = false;
        ok = process_request(stream, true, closed, [&stream](httplib::Request &req) {
            for (const std::string &name : stream.empty_headers()) {
                if (!req.has_header(name)) {
                    req.headers.emplace(name, "");
                }
            }
        });
        if (stream.refused()) {
            linger(sock);
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace kivo::sim
