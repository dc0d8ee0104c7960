// The simulator's device on Windows, which has no ptys: a TCP port (Options::listen, the loopback
// interface by default) that the library opens as socket://HOST:PORT, one client at a time.
// One thread waits in WaitForMultipleObjects on the sockets' network event and on a wake-up
// event, hands received bytes to the line and sends its answers when they are due.
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

#include "simulator_impl.h"

namespace quorv::sim {
namespace {

using detail::Clock;

[[noreturn]] void ThrowSocketError(const char* what, int error) {
    throw std::system_error(error, std::system_category(), what);
}

class Socket {
public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Reset(); }
    SOCKET get() const { return socket_; }
    bool valid() const { return socket_ != INVALID_SOCKET; }
    void Reset(SOCKET s = INVALID_SOCKET) {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = s;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

class Event {
public:
    Event() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (event_ == nullptr)
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "CreateEvent");
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { ::CloseHandle(event_); }
    HANDLE get() const { return event_; }

private:
    HANDLE event_;
};

// Winsock started for as long as the simulator lives (the calls count, so the host's own
// WSAStartup and the library's are not disturbed).
struct Winsock {
    Winsock() {
        WSADATA data{};
        if (const int e = ::WSAStartup(MAKEWORD(2, 2), &data); e != 0)
            ThrowSocketError("WSAStartup", e);
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    ~Winsock() { ::WSACleanup(); }
};

// "HOST:PORT"; std::invalid_argument when it is not.
void SplitAddress(const std::string& text, std::string& host, std::string& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
        text.size() - colon > 6 ||
        text.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
        std::stoi(text.substr(colon + 1)) > 65535) {
        throw std::invalid_argument("listen address '" + text +
                                    "' is not HOST:PORT (as 127.0.0.1:0)");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
}

}  // namespace

struct Simulator::Impl::Io {
    Winsock winsock;
    Socket listener;
    Socket client;
    Event network;  // the listener's and the client's network events
    Event wake;
    unsigned short port = 0;  // the port bound first, bound again at a Replug

    void Accept(Impl& impl);
    void Receive(Impl& impl, Clock::time_point now);
    void Drop(Impl& impl);
};

Simulator::Impl::Impl(const Options& options) : line(options) {}
Simulator::Impl::~Impl() = default;

void Simulator::Impl::Open() {
    if (!line.options().link.empty()) {
        throw std::invalid_argument("a link to the line (Options::link) needs a pty, which Windows has not; the "
                                    "line is reached by its socket:// path");
    }
    io = std::make_unique<Io>();
    OpenLine();
}

// The listening socket, on the address of Options::listen; at a Replug on the port it had.
void Simulator::Impl::OpenLine() {
    std::string host;
    std::string port;
    SplitAddress(line.options().listen, host, port);
    if (io->port != 0) port = std::to_string(io->port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
        ThrowSocketError("getaddrinfo", e);
    int error = 0;
    for (const addrinfo* ai = found; ai != nullptr && !io->listener.valid(); ai = ai->ai_next) {
        io->listener.Reset(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
        if (!io->listener.valid()) {
            error = ::WSAGetLastError();
            continue;
        }
        // Windows' default binding, without SO_EXCLUSIVEADDRUSE: with it a Replug could not bind
        // the port again while a connection that Unplug closed lingers in TIME_WAIT.
        if (::bind(io->listener.get(), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 ||
            ::listen(io->listener.get(), 4) != 0) {
            error = ::WSAGetLastError();
            io->listener.Reset();
        }
    }
    ::freeaddrinfo(found);
    if (!io->listener.valid())
        ThrowSocketError(("listen on " + line.options().listen).c_str(), error);
    sockaddr_in bound{};
    int length = sizeof bound;
    if (::getsockname(io->listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ThrowSocketError("getsockname", ::WSAGetLastError());
    }
    if (::WSAEventSelect(io->listener.get(), io->network.get(), FD_ACCEPT) != 0) {
        ThrowSocketError("WSAEventSelect", ::WSAGetLastError());
    }
    io->port = ntohs(bound.sin_port);
    devicePath = "socket://" + host + ":" + std::to_string(io->port);
    plugged = true;
}

// The line taken away: the client's connection ends and no new one is taken until Replug.
void Simulator::Impl::CloseLine() {
    io->client.Reset();
    io->listener.Reset();
    ForgetLine();
}

void Simulator::Impl::Serve() {
    while (!stopping.load()) {
        Clock::time_point now = Clock::now();
        TakeDue(now);
        Flush();
        // Whole milliseconds, rounded up: an answer due within the next one is sent when the
        // wait ends, never in a loop of zero waits.
        DWORD wait = INFINITE;
        if (const Clock::duration sleep = PollTimeout(now); sleep != Clock::duration::max()) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(sleep).count();
            wait = static_cast<DWORD>(std::clamp<long long>(ms, 1, 60 * 60 * 1000));
        }
        const HANDLE handles[2] = {io->wake.get(), io->network.get()};
        const DWORD ready = ::WaitForMultipleObjects(2, handles, FALSE, wait);
        if (ready == WAIT_FAILED) return;
        if (ready == WAIT_OBJECT_0) {
            RunTasks();
            continue;  // the sockets may have changed: wait afresh
        }
        if (ready != WAIT_OBJECT_0 + 1 || !plugged) continue;
        now = Clock::now();
        WSANETWORKEVENTS events{};
        if (io->client.valid() && ::WSAEnumNetworkEvents(io->client.get(), nullptr, &events) == 0) {
            if ((events.lNetworkEvents & FD_READ) != 0) io->Receive(*this, now);
            if ((events.lNetworkEvents & FD_CLOSE) != 0) {
                io->Receive(*this, now);  // the last bytes the client sent before it closed
                io->Drop(*this);
            }
        }
        if (::WSAEnumNetworkEvents(io->listener.get(), nullptr, &events) == 0 &&
            (events.lNetworkEvents & FD_ACCEPT) != 0) {
            io->Accept(*this);
        }
    }
}

void Simulator::Impl::Io::Accept(Impl& impl) {
    for (;;) {
        const SOCKET s = ::accept(listener.get(), nullptr, nullptr);
        if (s == INVALID_SOCKET) return;  // WSAEWOULDBLOCK: none left
        if (client.valid()) {             // one client at a time: a further one is closed at once
            ::closesocket(s);
            continue;
        }
        client.Reset(s);
        // The accepted socket takes the listener's selection: it waits for data instead.
        if (::WSAEventSelect(client.get(), network.get(), FD_READ | FD_WRITE | FD_CLOSE) != 0) {
            Drop(impl);
            continue;
        }
        BOOL on = TRUE;
        (void)::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY,
                           reinterpret_cast<const char*>(&on), sizeof on);
    }
}

void Simulator::Impl::Io::Receive(Impl& impl, Clock::time_point now) {
    char buffer[4096];
    for (;;) {
        const int got = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (got <= 0) return;  // WSAEWOULDBLOCK: all read; 0 or an error: FD_CLOSE follows
        impl.Take(std::string_view(buffer, static_cast<std::size_t>(got)), now);
    }
}

void Simulator::Impl::Io::Drop(Impl& impl) {
    client.Reset();
    // Nothing that was meant for this client reaches the next one, as a serial server's port
    // starts afresh with each connection.
    impl.output.clear();
    impl.pending.clear();
}

void Simulator::Impl::Wake() {
    ::SetEvent(io->wake.get());
}

Clock::duration Simulator::Impl::ByteTime() const {
    // A socket has no baud rate: 10 bit times (start bit, 8 data bits, stop bit) at 9600 baud.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(10.0 / 9600.0));
}

void Simulator::Impl::Flush() {
    if (!io->client.valid()) {
        output.clear();  // nobody to hand it to, as a line without a host
        return;
    }
    while (!output.empty()) {
        const int put = ::send(io->client.get(), output.data(),
                               static_cast<int>(std::min<std::size_t>(output.size(), 65536)), 0);
        if (put <= 0)
            return;  // full (WSAEWOULDBLOCK): FD_WRITE wakes the server when there is room
        output.erase(0, static_cast<std::size_t>(put));
    }
}

}  // namespace quorv::sim
