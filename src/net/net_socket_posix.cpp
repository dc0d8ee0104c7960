// TCP sockets on POSIX: non-blocking sockets, poll() for every wait.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/device.h"
#include "core/platform.h"
#include "net/net_socket.h"

namespace quorv::net {

namespace {

// Keepalive probes: a connection whose peer has vanished without a word (cable pulled,
// server powered off) is given up about 8 s after it fell silent, and data that the peer has
// not acknowledged for 8 s fails the connection as well.
constexpr int kKeepIdleSeconds = 5;
constexpr int kKeepIntervalSeconds = 1;
// Idle time plus probes give the total: 5 s + 3 × 1 s = 8 s, the same limit that kUserTimeoutMs
// sets for unacknowledged data.
constexpr int kKeepProbes = 3;
constexpr unsigned kUserTimeoutMs = 8000;

[[noreturn]] void Raise(int error) { throw CSerialException(static_cast<std::uint32_t>(error)); }

int Fd(Socket s) { return static_cast<int>(s); }

// The result is dropped on purpose: an option the system refuses leaves its default in force, and
// the connection is still usable.
void SetOption(int fd, int level, int name, int value) {
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

void Configure(int fd) {
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
#endif
#ifdef TCP_KEEPINTVL
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
#endif
#ifdef TCP_KEEPCNT
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepProbes);
#endif
#ifdef TCP_USER_TIMEOUT
    // Keepalive probes go out only on an idle connection, so data sent but never acknowledged
    // needs this separate limit.
    SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
#endif
}

// One address: connected socket, or -1 with the reason in error.
int ConnectOne(const addrinfo& ai, Clock::time_point deadline, int& error) {
    // Non-blocking from the start, so that connect() returns at once and the deadline governs the
    // wait; close-on-exec keeps the descriptor out of programs the host process starts.
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ai.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
    // An interrupted connect() goes on in the background just like one in progress, so both are
    // waited for below; calling connect() again would not be the way to learn the outcome.
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        ::close(fd);
        return -1;
    }
    const short ready = PollUntil(fd, POLLOUT, deadline);
    if (ready == 0) {
        error = ETIMEDOUT;
        ::close(fd);
        return -1;
    }
    // A socket becomes ready after a failed connect as well as a successful one. SO_ERROR tells
    // them apart: 0 means connected, anything else is the reason. If the query itself fails, its
    // errno is taken as the reason.
    int soError = 0;
    socklen_t length = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
    if (soError != 0) {
        error = soError;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Socket Connect(const std::string& host, const std::string& port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup == EAI_SYSTEM) Raise(errno);
    if (lookup != 0) {
        // Said in the resolver's words: no errno names a name that does not resolve.
        throw CSerialOpenDescribed(
            EHOSTUNREACH, "the name " + host + " does not resolve (" + ::gai_strerror(lookup) + ")",
            true);
    }
    int error = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ConnectOne(*ai, deadline, error);
        if (fd < 0 && Clock::now() >= deadline) break;
    }
    ::freeaddrinfo(found);
    if (fd < 0) Raise(error);
    Configure(fd);
    return fd;
}

void Close(Socket socket) noexcept {
    if (socket != kNoSocket) (void)::close(Fd(socket));
}

void CloseGracefully(Socket socket, Clock::time_point deadline) noexcept {
    if (socket == kNoSocket) return;
    const int fd = Fd(socket);
    // Closes only the sending side, so the peer reads an end of stream while its remaining bytes
    // can still be received. If that fails, for instance because the connection is already gone,
    // there is nothing to wait for.
    if (::shutdown(fd, SHUT_WR) == 0) {
        char sink[4096];
        // The function is noexcept, so an exception leaving it would terminate the process.
        try {
            while (PollUntil(fd, POLLIN, deadline) != 0) {
                const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                // Zero means the peer has closed its side too. EAGAIN and EINTR only mean waiting
                // again; any other error ends the draining.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            }
        } catch (const CSerialException&) {
            // poll() failed: close all the same
        }
    }
    (void)::close(fd);
}

void SendAll(Socket socket, const void* bytes, std::size_t count, Clock::time_point deadline) {
    const auto* p = static_cast<const char*>(bytes);
    while (count > 0) {
        // send() may take only part of the data, so the pointer and count advance by what was
        // taken and the loop goes on with the rest.
        const ssize_t n = ::send(Fd(socket), p, count, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (PollUntil(Fd(socket), POLLOUT, deadline) == 0) Raise(ETIMEDOUT);
        } else if (n < 0 && errno != EINTR) {
            Raise(errno);
        }
    }
}

std::size_t SendSome(Socket socket, const void* bytes, std::size_t count) {
    for (;;) {
        const ssize_t n = ::send(Fd(socket), bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) Raise(errno);
    }
}

std::size_t Receive(Socket socket, void* buffer, std::size_t capacity, bool& ended) {
    ended = false;
    for (;;) {
        const ssize_t n = ::recv(Fd(socket), buffer, capacity, MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            // recv() also returns 0 when asked for 0 bytes, which says nothing about the peer, so
            // the end is reported only if there was room for data.
            ended = capacity > 0;
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) Raise(errno);
    }
}

void AcknowledgeNow(Socket socket) noexcept {
#ifdef TCP_QUICKACK
    // Sends an acknowledgement that the kernel holds back, and acknowledges at once for a while.
    SetOption(Fd(socket), IPPROTO_TCP, TCP_QUICKACK, 1);
#else
    (void)socket;
#endif
}

bool WaitReadable(Socket socket, Clock::time_point deadline) {
    return PollUntil(Fd(socket), POLLIN, deadline) != 0;
}

}  // namespace quorv::net
