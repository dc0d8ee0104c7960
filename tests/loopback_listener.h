// Listening sockets on 127.0.0.1 for the network tests and the benchmarks: a server's own port,
// and a listening queue made full, which leaves further connects unanswered as an unreachable
// server does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace quorv::testing {

// A socket listening on 127.0.0.1 at a port of the system's choice, which address receives;
// -1 when that fails.
inline int LoopbackListener(int backlog, sockaddr_in& address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        return -1;
    }
    return listener;
}

// Connects to the listener at address until a connect stays unanswered for 200 ms (its queue is
// full) or 16 connections are made; true when the queue filled. The connections are added to
// fillers, which the caller closes when the test ends.
inline bool FillListenQueue(const sockaddr_in& address, std::vector<int>& fillers) {
    bool full = false;
    while (!full && fillers.size() < 16) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) continue;
        pollfd p{fd, POLLOUT, 0};
        full = ::poll(&p, 1, 200) == 0;  // this one stays unanswered
    }
    return full;
}

}  // namespace quorv::testing
