#pragma once
// TCP sockets on 127.0.0.1 for kivo-sim's ports (the serial line, the page, the debugger): only
// programs on this machine reach them.

#include <cstdint>

namespace kivo::sim {

// A TCP socket with SO_REUSEADDR, so that a port a previous run left in TIME_WAIT is taken again
// at once; FLAGS are socket(2)'s extra type flags (SOCK_NONBLOCK, SOCK_CLOEXEC). -1 with errno.
int reusable_tcp_socket(int flags);
// Binds FD to 127.0.0.1:PORT (0: a free port the system picks); false with errno.
bool bind_loopback(int fd, std::uint16_t port);
// The port a bound socket has; 0 with errno when the system does not say.
std::uint16_t bound_port(int fd);

}  // namespace kivo::sim
