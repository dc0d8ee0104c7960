// Plain HTTP/1.1 from the web tests to quorvctl web on the loopback interface. A request goes as
// raw text, so that Host, Origin and the rest are exactly what a test writes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorv::testing {

// A connection to 127.0.0.1:port; -1 when refused.
inline int ConnectToLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends request to 127.0.0.1:port and gives all that comes back until the server closes the
// connection (or 10 s pass without a byte); empty when the connection is refused.
inline std::string SendRequest(int port, const std::string& request) {
    const int fd = ConnectToLoopback(port);
    if (fd < 0) return {};
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

// The status code of an HTTP/1.1 reply; -1 when reply is not one (or empty).
inline int StatusOfReply(const std::string& reply) {
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : -1;
}

}  // namespace quorv::testing
