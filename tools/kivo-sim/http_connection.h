#pragma once
// The web server's connections, each held to bounds the HTTP library does not set itself, so that
// no client can make the server grow or keep a worker:
// - the request head (request line and header lines) to kMaxHead bytes and kMaxHeaderLines lines:
//   beyond either, 431 and the connection closed (the library would keep every line it is sent);
// - the bytes of the body as they come off the socket, chunk framing included, to kMaxBodyBytes
//   (or, for a route given a limit of its own, that limit and kMaxBodyBytes besides): beyond, 413;
// - what the client has not taken off the socket, to kMaxUnsent bytes: a response beyond it (an
//   event stream whose page does not read) is cut short and its connection closed.
// A header line sent with an empty value is kept with that empty value (the library drops it), so
// that an empty Origin still counts as an origin. The listen queue is as long as the system allows
// (the library's is 5, and a burst of connections beyond it waits for the client's SYN retries).

#include <httplib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kivo::sim {

class BoundedServer final : public httplib::Server {
public:
    static constexpr std::size_t kMaxHead = 16 * 1024;
    static constexpr unsigned kMaxHeaderLines = 100;
    static constexpr std::size_t kMaxBodyBytes = 64 * 1024;
    static constexpr std::size_t kMaxUnsent = 256 * 1024;

    // Once bound: the listen queue the system allows.
    void use_system_backlog();
    // The body of METHOD PATH may take up to `bytes` (and kMaxBodyBytes of framing) to send.
    // Before the server starts.
    void set_body_limit(std::string method, std::string path, std::size_t bytes);

    struct BodyLimit {
        std::string method;
        std::string path;
        std::size_t bytes;
    };

private:
    bool process_and_close_socket(socket_t sock) override;

    std::vector<BodyLimit> body_limits_;
};

}  // namespace kivo::sim
