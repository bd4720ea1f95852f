/*
 * Sets up a TCP socket in steps that share only the descriptor, which the caller owns: create,
 * bind, then ask for the port.
 */
#include "tools/kivo-sim/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kivo::sim {

int reusable_tcp_socket(int flags)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    if (fd >= 0) {
        // Set before the caller can bind, since bind is what consults it.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    return fd;
}

bool bind_loopback(int fd, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

std::uint16_t bound_port(int fd)
{
    sockaddr_in address{};
    // In-out: getsockname reads the buffer's size here, then overwrites it.
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

}  // namespace kivo::sim
