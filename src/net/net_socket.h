// A small portable layer over the system's TCP sockets (BSD sockets on POSIX, Winsock 2 on
// Windows), for the network transports. Sockets are non-blocking; every wait blocks in the OS
// (poll / WSAPoll, select for a connect on Windows) until a deadline. Failures raise
// CSerialException (core/device.h) with the system's error number (errno, WSAGetLastError()).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorv::net {

using Clock = std::chrono::steady_clock;
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Error numbers the transports raise themselves, in the platform's numbering.
#if defined(_WIN32)
inline constexpr std::uint32_t kErrorReset = 10054;       // WSAECONNRESET
inline constexpr std::uint32_t kErrorRefused = 10061;     // WSAECONNREFUSED
inline constexpr std::uint32_t kErrorTimedOut = 10060;    // WSAETIMEDOUT
inline constexpr std::uint32_t kErrorInvalid = 10022;     // WSAEINVAL
inline constexpr std::uint32_t kErrorProtocol = 10043;    // WSAEPROTONOSUPPORT
#else
inline constexpr std::uint32_t kErrorReset = ECONNRESET;
inline constexpr std::uint32_t kErrorRefused = ECONNREFUSED;
inline constexpr std::uint32_t kErrorTimedOut = ETIMEDOUT;
inline constexpr std::uint32_t kErrorInvalid = EINVAL;
inline constexpr std::uint32_t kErrorProtocol = EPROTO;
#endif

// Connects to the first address of host (a name or a numeric IPv4/IPv6 address) and port
// that accepts before the deadline. A refused address fails at once (the next one is tried);
// the deadline bounds the connecting, not the name lookup. A name that does not resolve raises
// CSerialOpenDescribed, which says so (in the resolver's words on POSIX). The connected socket has
// TCP_NODELAY and keepalive probes on, and is non-blocking.
Socket Connect(const std::string& host, const std::string& port, Clock::time_point deadline);

void Close(Socket socket) noexcept;

// Ends the connection as the peer sees it before closing: our side is shut, and what the peer
// still sends is read and dropped until it closes its side too or the deadline passes. A serial
// server that closes on our end of the stream has then let go of its line, so that a new
// connection to it right after is served.
void CloseGracefully(Socket socket, Clock::time_point deadline) noexcept;

// Sends all bytes, waiting for room in the send buffer until the deadline (then raises a
// time-out). Never raises SIGPIPE.
void SendAll(Socket socket, const void* bytes, std::size_t count, Clock::time_point deadline);

// Sends what the send buffer takes now, without waiting: the count sent (0 when it is full).
std::size_t SendSome(Socket socket, const void* bytes, std::size_t count);

// Takes what has arrived, at most capacity bytes, without waiting: the count, 0 when nothing
// is waiting. ended is set when the peer has closed its side and nothing more will come.
std::size_t Receive(Socket socket, void* buffer, std::size_t capacity, bool& ended);

// Acknowledges what has arrived now rather than with the kernel's delayed acknowledgement, where
// the system offers that (Linux). A server that holds its next small write until the last one
// is acknowledged (Nagle) would otherwise keep the rest of a reply back for some 40 ms.
void AcknowledgeNow(Socket socket) noexcept;

// Blocks until something has arrived (or the connection has ended or failed, which the next
// Receive reports) or the deadline has passed; false at the deadline.
bool WaitReadable(Socket socket, Clock::time_point deadline);

}  // namespace quorv::net
