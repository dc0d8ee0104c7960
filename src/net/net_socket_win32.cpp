// TCP sockets on Windows (Winsock 2): non-blocking sockets, WSAPoll for every wait and
// select() for a connect in progress (WSAPoll does not report a failed connect on every
// Windows version).
#include "core/windows_api.h"  // first: the socket headers take <windows.h> as it sets it up

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <mutex>

#include "core/device.h"
#include "net/net_socket.h"

namespace quorv::net {

namespace {

// Keepalive probes: a connection whose peer has vanished without a word is given up about
// 8 s after it fell silent (Windows sends its fixed number of probes one interval apart).
constexpr ULONG kKeepIdleMs = 5000;
constexpr ULONG kKeepIntervalMs = 1000;

// Being noreturn, it can end a function that returns a value, as in SendSome and Receive.
[[noreturn]] void Raise(int error) { throw CSerialException(static_cast<std::uint32_t>(error)); }

// Socket is signed and SOCKET unsigned; kNoSocket (-1) corresponds to INVALID_SOCKET, which has
// all bits set, so the casts keep the meaning in both directions.
SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

// Winsock is started on the first connect and stays started while the library is loaded.
void StartWinsock() {
    static std::once_flag once;
    // Kept for the life of the process together with the flag: a failed start is not tried again,
    // and each later connect raises the same number. WSAStartup returns its error directly, since
    // WSAGetLastError cannot be relied on before Winsock runs.
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data{};
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) Raise(result);
}

// Milliseconds left until the deadline, rounded up, so that a wait that ends on time finds the
// deadline passed.
int MillisecondsLeft(Clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = deadline - Clock::now();
    // A passed deadline gives 0, which makes the wait a mere check. A negative value must not get
    // out, as WSAPoll would take it as waiting without limit.
    if (left <= Clock::duration::zero()) return 0;
    // The cast cuts off the fraction: 1.2 ms left becomes 1, which is less than 1.2, so it is
    // raised to 2. The cap below keeps a very distant deadline within int.
    auto ms = duration_cast<milliseconds>(left);
    if (ms < left) ++ms;
    return static_cast<int>(std::min<milliseconds::rep>(ms.count(), 0x7FFFFFFF));
}

// Results are ignored, so a refused option leaves the connection in use with the system's default.
void Configure(SOCKET s) {
    const BOOL on = TRUE;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    (void)::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    // The fields are the on/off switch, the idle time and the probe interval, both times in
    // milliseconds.
    tcp_keepalive values{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    (void)::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                     nullptr, nullptr);
}

SOCKET ConnectOne(const addrinfo& ai, Clock::time_point deadline, int& error) {
    const SOCKET s = ::socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = ::WSAGetLastError();
        return INVALID_SOCKET;
    }
    // Must come before connect(), which would otherwise block past the deadline. The mode stays
    // on, and the later send and recv calls rely on it, having no per-call flag for it here.
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = ::WSAGetLastError();
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0) return s;
    // WSAEWOULDBLOCK means that the connect is under way; any other error is final for this
    // address.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
        error = ::WSAGetLastError();
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    for (;;) {
        const int ms = MillisecondsLeft(deadline);
        // select() overwrites the sets with its result, so they are filled anew on each round.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        // Winsock reports a failed connect in the exception set, not as writable; without it a
        // refusal would look like a time-out.
        FD_SET(s, &failed);
        // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs. The first
        // argument of select() below is ignored by Winsock.
        timeval timeout{ms / 1000, (ms % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
        if (ready == SOCKET_ERROR) {
            error = ::WSAGetLastError();
            break;
        }
        if (ready == 0) {
            // A wait that ends slightly before the clock reaches the deadline is resumed rather
            // than reported as a time-out.
            if (Clock::now() < deadline) continue;
            error = WSAETIMEDOUT;
            break;
        }
        int soError = 0;
        int length = sizeof soError;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) !=
            0) {
            soError = ::WSAGetLastError();
        }
        // Connected only if the socket is writable and carries no error. If it is flagged as
        // failed without an error number, the refusal code stands in, so that the caller never
        // gets 0 as a reason.
        if (soError == 0 && FD_ISSET(s, &writable)) return s;
        error = soError != 0 ? soError : WSAECONNREFUSED;
        break;
    }
    ::closesocket(s);
    return INVALID_SOCKET;
}

}  // namespace

Socket Connect(const std::string& host, const std::string& port, Clock::time_point deadline) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup == WSAHOST_NOT_FOUND || lookup == WSATRY_AGAIN || lookup == WSANO_RECOVERY ||
        lookup == WSANO_DATA) {
        throw CSerialOpenDescribed(static_cast<std::uint32_t>(lookup),
                                   "the name " + host + " does not resolve");
    }
    if (lookup != 0) Raise(lookup);
    int error = WSAECONNREFUSED;
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* ai = found; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
        s = ConnectOne(*ai, deadline, error);
        if (s == INVALID_SOCKET && Clock::now() >= deadline) break;
    }
    ::freeaddrinfo(found);
    if (s == INVALID_SOCKET) Raise(error);
    Configure(s);
    return static_cast<Socket>(s);
}

void Close(Socket socket) noexcept {
    if (socket != kNoSocket) (void)::closesocket(Sock(socket));
}

void CloseGracefully(Socket socket, Clock::time_point deadline) noexcept {
    if (socket == kNoSocket) return;
    if (::shutdown(Sock(socket), SD_SEND) == 0) {
        char sink[4096];
        for (;;) {
            WSAPOLLFD pfd{Sock(socket), POLLRDNORM, 0};
            const int ready = ::WSAPoll(&pfd, 1, MillisecondsLeft(deadline));
            // Both the deadline (0) and a failed poll (negative) end the draining. Nothing here
            // raises, as the function is noexcept, and the socket is closed either way.
            if (ready <= 0) break;
            const int n = ::recv(Sock(socket), sink, sizeof sink, 0);
            // WSAEWOULDBLOCK means that nothing was there after all, so the loop waits again; a
            // count of 0 is the peer's own close.
            if (n == 0 || (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK)) break;
        }
    }
    (void)::closesocket(Sock(socket));
}

void SendAll(Socket socket, const void* bytes, std::size_t count, Clock::time_point deadline) {
    const auto* p = static_cast<const char*>(bytes);
    while (count > 0) {
        // Winsock takes the length as int, so a large buffer goes out in pieces of at most 65536
        // bytes: 150000 bytes need at least three calls, of 65536, 65536 and 18928.
        const int chunk = static_cast<int>(std::min<std::size_t>(count, 0x10000));
        const int n = ::send(Sock(socket), p, chunk, 0);
        if (n > 0) {
            p += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        // Read straight after send(), before another Winsock call can replace it.
        const int error = ::WSAGetLastError();
        if (n == SOCKET_ERROR && error != WSAEWOULDBLOCK) Raise(error);
        WSAPOLLFD pfd{Sock(socket), POLLWRNORM, 0};
        const int ready = ::WSAPoll(&pfd, 1, MillisecondsLeft(deadline));
        if (ready == SOCKET_ERROR) Raise(::WSAGetLastError());
        // A wait that ends early with time left just leads to another send attempt.
        if (ready == 0 && Clock::now() >= deadline) Raise(WSAETIMEDOUT);
    }
}

std::size_t SendSome(Socket socket, const void* bytes, std::size_t count) {
    // With more than 65536 bytes the count returned is smaller than count even if the buffer has
    // room, so the caller must carry on from the returned count.
    const int chunk = static_cast<int>(std::min<std::size_t>(count, 0x10000));
    const int n = ::send(Sock(socket), static_cast<const char*>(bytes), chunk, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return 0;
    Raise(error);
}

std::size_t Receive(Socket socket, void* buffer, std::size_t capacity, bool& ended) {
    ended = false;
    const int n = ::recv(Sock(socket), static_cast<char*>(buffer),
                         static_cast<int>(std::min<std::size_t>(capacity, 0x10000)), 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
        // A zero-length read also returns 0, so only a read with room for data proves that the
        // peer has closed.
        ended = capacity > 0;
        return 0;
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return 0;
    Raise(error);
}

void AcknowledgeNow(Socket) noexcept {
    // Winsock has no call for it; the RFC 2217 transport answers with a telnet NOP instead.
}

bool WaitReadable(Socket socket, Clock::time_point deadline) {
    for (;;) {
        WSAPOLLFD pfd{Sock(socket), POLLRDNORM, 0};
        const int ready = ::WSAPoll(&pfd, 1, MillisecondsLeft(deadline));
        if (ready == SOCKET_ERROR) Raise(::WSAGetLastError());
        // Any reported event counts, including a hang-up or an error, so that the caller goes on
        // to Receive and learns of it there.
        if (ready > 0) return true;
        if (Clock::now() >= deadline) return false;
    }
}

}  // namespace quorv::net
