// What the network transports share: server paths, opening a connection, the connection's
// receive side and ending.
#include "net/transport_network.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quorv {

// The connections of the transports, each defined in the transport's own file.
#define QUORV_TRANSPORT(prefix, connectionOn, usage) \
    std::unique_ptr<ServerConnection> connectionOn(net::Socket socket);
#include "net/transports.def"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool ValidPort(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

constexpr std::size_t kTakeChunk = 4096;
constexpr std::size_t kMaxPurge = 64 * 1024;

constexpr Transport kTransports[] = {
#define QUORV_TRANSPORT(prefix, connectionOn, usage) {prefix, &connectionOn, usage},
#include "net/transports.def"
};

// The length of the scheme that starts the path ("tcp" of "tcp://..."), 0 when it starts with
// none. One letter is no scheme: "C://" is a drive letter. ASCII only, whatever the host's
// locale.
std::size_t SchemeLength(std::string_view device) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isScheme = [&](char c) {
        return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    if (device.empty() || !isLetter(device.front())) return 0;
    std::size_t n = 1;
    while (n < device.size() && isScheme(device[n])) ++n;
    return n >= 2 && device.substr(n).starts_with("://") ? n : 0;
}

// "socket://HOST:PORT (raw TCP) or rfc2217://HOST:PORT (RFC 2217)", from the table.
std::string Usages() {
    std::string text;
    for (std::size_t i = 0; i < std::size(kTransports); ++i) {
        if (i > 0) text += i + 1 == std::size(kTransports) ? " or " : ", ";
        text += kTransports[i].usage;
    }
    return text;
}

// A scheme longer than this is not repeated in the refusal, so that the forms still fit.
constexpr std::size_t kShownScheme = 16;

}  // namespace

std::span<const Transport> Transports() {
    return kTransports;
}

std::optional<ServerAddress> ParseServerAddress(std::string_view device) {
    ServerAddress address;
    for (const Transport& transport : kTransports) {
        if (StartsWithNoCase(device, transport.prefix)) {
            address.transport = &transport;
            device.remove_prefix(transport.prefix.size());
            break;
        }
    }
    if (address.transport == nullptr) {
        if (SchemeLength(device) != 0) return std::nullopt;
        return address;
    }
    std::string_view host;
    std::string_view rest;
    if (!device.empty() && device.front() == '[') {
        const std::size_t close = device.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = device.substr(1, close - 1);
        rest = device.substr(close + 1);
        if (host.find(':') == std::string_view::npos) return std::nullopt;
    } else {
        const std::size_t colon = device.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = device.substr(0, colon);
        rest = device.substr(colon);
    }
    if (host.empty() || rest.empty() || rest.front() != ':') return std::nullopt;
    if (host.find_first_of("/?#[] ") != std::string_view::npos) return std::nullopt;
    rest.remove_prefix(1);
    if (!ValidPort(rest)) return std::nullopt;
    address.host = std::string(host);
    address.port = std::string(rest);
    return address;
}

ServerAddress ServerOfPath(std::string_view device) {
    std::optional<ServerAddress> address = ParseServerAddress(device);
    if (address) return std::move(*address);
    bool known = false;
    for (const Transport& transport : kTransports) {
        known = known || StartsWithNoCase(device, transport.prefix);
    }
    if (known) {
        throw CSerialOpenDescribed(
            net::kErrorInvalid,
            "not a server path: " + Usages() + ", HOST a name, an IPv4 address or [IPv6]", true);
    }
    const std::size_t scheme = SchemeLength(device);
    throw CSerialOpenDescribed(
        net::kErrorInvalid,
        (scheme <= kShownScheme ? "the scheme " + std::string(device.substr(0, scheme)) + "://"
                                : std::string("the path's scheme")) +
            " is none of the library's: " + Usages(),
        true);
}

NetworkBounds& Bounds() {
    static NetworkBounds bounds;
    return bounds;
}

std::unique_ptr<Device> OpenServer(const ServerAddress& address, const SerialSettings& settings,
                                   net::Clock::time_point openBy) {
    const net::Socket socket = ConnectToServer(address, openBy);
    std::unique_ptr<ServerConnection> connection;
    try {
        connection = address.transport->connectionOn(socket);
    } catch (...) {
        net::Close(socket);
        throw;
    }
    CloseOnFailure(*connection, [&] {
        connection->Establish(settings, openBy);
        connection->opened_ = true;
    });
    return connection;
}

bool ServerConnection::TakeLocked() {
    // A failed send ends the connection too, but what had arrived before is still taken.
    if (drained_) return false;
    unsigned char chunk[kTakeChunk];
    bool ended = false;
    std::size_t got = 0;
    try {
        got = net::Receive(socket_, chunk, sizeof chunk, ended);
    } catch (const CSerialException& failure) {
        drained_ = true;
        if (ended_ == 0) ended_ = failure.m_dwError != 0 ? failure.m_dwError : net::kErrorReset;
        return false;
    }
    if (ended) {
        drained_ = true;
        if (ended_ == 0) ended_ = net::kErrorReset;
        return false;
    }
    if (got == 0) return false;
    unacknowledged_ = true;
    Decode(chunk, got, line_);
    return true;
}

void ServerConnection::DrainLocked(net::Clock::time_point deadline) {
    while (TakeLocked()) {
        if (line_.size() > kKeptWhileOpening) line_.erase(0, line_.size() - kKeptWhileOpening);
        if (net::Clock::now() >= deadline) break;
    }
}

void ServerConnection::SendLocked(std::string_view wire, net::Clock::time_point deadline) {
    if (wire.empty() && queued_.empty()) return;
    std::string all;
    std::string_view out = wire;
    if (!queued_.empty()) {
        all = std::move(queued_);
        queued_.clear();
        all.append(wire);
        out = all;
    }
    try {
        net::SendAll(socket_, out.data(), out.size(), deadline);
    } catch (const CSerialException& failure) {
        ended_ = failure.m_dwError != 0 ? failure.m_dwError : net::kErrorReset;
        throw;
    }
    unacknowledged_ = false;  // the segment carries the acknowledgement
}

void ServerConnection::QueueLocked(std::string_view wire, bool droppable) {
    if (droppable && queued_.size() + wire.size() > kMaxQueued) return;
    queued_.append(wire);
}

void ServerConnection::FlushLocked() {
    if (queued_.empty() || ended_ != 0) return;
    try {
        queued_.erase(0, net::SendSome(socket_, queued_.data(), queued_.size()));
    } catch (const CSerialException& failure) {
        ended_ = failure.m_dwError != 0 ? failure.m_dwError : net::kErrorReset;
        return;
    }
    unacknowledged_ = false;
}

net::Socket ConnectToServer(const ServerAddress& address, net::Clock::time_point openBy) {
    const auto deadline = std::min(
        openBy, net::Clock::now() + std::chrono::milliseconds(Bounds().connectMs.load()));
    try {
        return net::Connect(address.host, address.port, deadline);
    } catch (const CSerialOpenDescribed&) {
        throw;  // a name that does not resolve, said as such
    } catch (const CSerialException& failure) {
        throw CSerialOpenDescribed(failure.m_dwError,
                                   "no connection to " + address.host + " port " + address.port);
    }
}

void ServerConnection::RaiseRefusalLocked() const {
    // What the server said before it closed, on one line ("Port already in use").
    std::string said;
    for (const char c : line_) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            said.push_back(c);
        } else if (!said.empty() && said.back() != ' ') {
            said.push_back(' ');
        }
    }
    while (!said.empty() && said.back() == ' ') said.pop_back();
    throw CSerialOpenDescribed(net::kErrorRefused,
                               said.empty() ? std::string("the server closed the connection")
                                            : "the server closed the connection: \"" + said + "\"");
}

void ServerConnection::RaiseIfEndedLocked() const {
    if (ended_ != 0 && line_.empty()) throw CSerialException(ended_);
}

std::size_t ServerConnection::HandOutLocked(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, line_.size());
    if (n == 0) return 0;
    std::memcpy(buffer, line_.data(), n);
    line_.erase(0, n);
    return n;
}

std::size_t ServerConnection::DoWrite(const void* bytes, std::size_t count) {
    return DoWriteUntil(bytes, count,
                        net::Clock::now() + std::chrono::milliseconds(Bounds().sendMs.load()));
}

std::size_t ServerConnection::DoWriteUntil(const void* bytes, std::size_t count,
                                           net::Clock::time_point deadline) {
    std::lock_guard guard(mutex_);
    // Learn of an end that has arrived since the last look, so that a send on a connection
    // the server has closed fails rather than vanishing.
    if (!justEmptied_) (void)TakeLocked();
    justEmptied_ = false;
    if (ended_ != 0) throw CSerialException(ended_);
    std::string wire;
    Encode(bytes, count, wire);
    SendLocked(wire, deadline);
    return count;
}

std::size_t ServerConnection::DoRead(void* buffer, std::size_t count) {
    std::lock_guard guard(mutex_);
    justEmptied_ = false;
    if (line_.empty()) (void)TakeLocked();
    RaiseIfEndedLocked();
    return HandOutLocked(buffer, count);
}

std::size_t ServerConnection::DoBytesWaiting() {
    std::lock_guard guard(mutex_);
    justEmptied_ = false;
    (void)TakeLocked();
    RaiseIfEndedLocked();
    return line_.size();
}

void ServerConnection::DoClearReceiveBuffer() {
    std::lock_guard guard(mutex_);
    // What has arrived, up to a bound: from a line that never stops sending, the rest simply
    // follows, as it would from a local device.
    // Counted in portions taken, so that telnet commands without line bytes count as well.
    bool dropped = !line_.empty();
    for (std::size_t taken = 0; taken < kMaxPurge && TakeLocked(); taken += kTakeChunk) {
        dropped = dropped || !line_.empty();
        line_.clear();
    }
    line_.clear();
    RaiseIfEndedLocked();
    // The server is asked to drop what it holds only when it may hold something: line bytes
    // came that nobody asked for, or the last wait ended at its deadline (a reply may still be
    // on its way), or the connection is new. After a reply that came complete, everything the
    // line sent has arrived here, and the purge above was all there was to drop.
    if (dropped || purgeDue_) Purged();
    purgeDue_ = false;
    justEmptied_ = true;
}

bool ServerConnection::DoWaitReadable(net::Clock::time_point deadline) {
    for (;;) {
        {
            std::lock_guard guard(mutex_);
            if (!line_.empty()) return true;
            RaiseIfEndedLocked();
            AcknowledgeLocked();
        }
        // Blocks without the mutex, so that a send from another thread is not held up.
        const bool readable = net::WaitReadable(socket_, deadline);
        std::lock_guard guard(mutex_);
        justEmptied_ = false;
        (void)TakeLocked();
        if (!line_.empty()) return true;
        RaiseIfEndedLocked();
        // Only telnet commands arrived: wait on, until the deadline.
        if (!readable || net::Clock::now() >= deadline) {
            purgeDue_ = true;
            return false;
        }
    }
}

}  // namespace quorv
