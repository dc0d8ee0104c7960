// Listening sockets on 127.0.0.1 for the network tests and the benchmarks: a server's own port,
// and one whose queue of connections is full.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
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

// A listener on 127.0.0.1 whose queue of connections is full, so that a further connect stays
// unanswered, as one to an unreachable server does. It connects until a connect stays
// unanswered for 200 ms or 16 connections are made; Filled() says whether the queue filled.
class FullListener {
public:
    FullListener() : listener_(LoopbackListener(0, address_)) {
        while (listener_ >= 0 && !filled_ && fillers_.size() < 16) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0) continue;
            pollfd p{fd, POLLOUT, 0};
            filled_ = ::poll(&p, 1, 200) == 0;  // this one stays unanswered
        }
    }
    ~FullListener() {
        for (const int fd : fillers_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool Filled() const { return filled_; }
    // The listener as a raw TCP port: socket://127.0.0.1:PORT.
    std::string Url() const { return "socket://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)); }

private:
    sockaddr_in address_{};
    int listener_;
    std::vector<int> fillers_;
    bool filled_ = false;
};

}  // namespace quorv::testing
