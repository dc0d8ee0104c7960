// Serial servers on the network: the device of a port whose device path names a server, one
// of the transports of net/transports.def: "socket://HOST:PORT" (the line's bytes over a raw
// TCP connection) or "rfc2217://HOST:PORT" (telnet with the COM-PORT-OPTION, which also carries
// the line settings and purges). HOST is a name, an IPv4 address or an IPv6 address in brackets.
//
// A connection is a Device (core/device.h) like a local tty: Write sends the line bytes, Read
// and ReadWaiting hand out the line bytes received, WaitReadable blocks in the OS on the socket,
// ClearReceiveBuffer drops what the connection holds (and asks an RFC 2217 server to drop what it
// holds). A connection that has ended (the server closed it, it was reset, keepalive probes went
// unanswered) raises CSerialException on every further operation once the bytes that came
// before the end have been handed out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/device.h"
#include "net/net_socket.h"

namespace quorv {

class ServerConnection;

// One row of net/transports.def: the scheme of a server path and the connection its transport
// makes on a connected socket.
struct Transport {
    std::string_view prefix;  // "socket://", matched without regard to case
    std::unique_ptr<ServerConnection> (*connectionOn)(net::Socket socket);
    std::string_view usage;  // "socket://HOST:PORT (raw TCP)"
};

// The rows of net/transports.def, in their order.
std::span<const Transport> Transports();

struct ServerAddress {
    const Transport* transport = nullptr;  // nullptr for a local device path
    std::string host;                      // without the brackets of an IPv6 address
    std::string port;                      // decimal, 1 to 65535
};

// The server a device path names; no transport for a local device path, nullopt for a server
// path that is malformed. A path that starts with a scheme (two or more letters, digits, "+",
// "-" or "." after a letter, then "://") names a server: one whose scheme is none of the
// transports' is malformed, never taken for a local device.
std::optional<ServerAddress> ParseServerAddress(std::string_view device);

// The server a device path names, no transport for a local device path; a malformed server
// path raises CSerialOpenDescribed with the forms a server path takes (the usage of every
// transport).
ServerAddress ServerOfPath(std::string_view device);

// Opens a connection to the server (a transport's address) for a line with the settings, within
// the bounds below and by openBy, whichever ends first. Raises CSerialOpenDescribed for a server
// that cannot be reached, whose name does not resolve, that refuses the connection or, over
// RFC 2217, the settings.
std::unique_ptr<Device> OpenServer(const ServerAddress& address, const SerialSettings& settings,
                                   net::Clock::time_point openBy = net::Clock::time_point::max());

// Connects to the server of the address within the connect bound and by openBy; a failure says
// where to.
net::Socket ConnectToServer(const ServerAddress& address,
                            net::Clock::time_point openBy = net::Clock::time_point::max());

// The bounds of the waits of opening a connection, in milliseconds.
struct NetworkBounds {
    std::atomic<int> connectMs{3000};      // the TCP connect
    std::atomic<int> guardMs{50};          // raw TCP: a server's refusal (text and close)
    std::atomic<int> negotiationMs{2000};  // RFC 2217: the option and the settings' answers
    std::atomic<int> sendMs{3000};         // room in the send buffer
};
NetworkBounds& Bounds();

// One connection to a serial server. The transports derive from it for their wire format.
class ServerConnection : public Device {
    friend std::unique_ptr<Device> OpenServer(const ServerAddress&, const SerialSettings&,
                                              net::Clock::time_point);

public:
    explicit ServerConnection(net::Socket socket) : socket_(socket) {}

    // The transport's steps of opening once connected, within their bound and by openBy;
    // raises when the server refuses the connection or the settings.
    virtual void Establish(const SerialSettings& settings, net::Clock::time_point openBy) = 0;

protected:
    std::size_t DoWrite(const void* bytes, std::size_t count) override;
    std::size_t DoWriteUntil(const void* bytes, std::size_t count,
                             net::Clock::time_point deadline) override;
    std::size_t DoRead(void* buffer, std::size_t count) override;
    std::size_t DoBytesWaiting() override;
    std::size_t DoReadWaiting(void* buffer, std::size_t count) override {
        return DoRead(buffer, count);  // hands out only what has arrived
    }
    void DoClearReceiveBuffer() override;
    bool DoWaitReadable(net::Clock::time_point deadline) override;
    // Ends an established connection gracefully within kCloseMs (net::CloseGracefully): Close,
    // then Open again at once, finds the server's line free. One that failed to open is simply
    // closed.
    void DoClose() noexcept override {
        if (!opened_) {
            net::Close(socket_);
            return;
        }
        net::CloseGracefully(socket_, net::Clock::now() + std::chrono::milliseconds(kCloseMs));
    }

    // Wire bytes received: the line bytes among them go to line.
    virtual void Decode(const unsigned char* bytes, std::size_t count, std::string& line) = 0;
    // Line bytes to send, as they go on the wire.
    virtual void Encode(const void* bytes, std::size_t count, std::string& wire) = 0;
    // After the connection's receive buffer was dropped, when the server may hold line bytes
    // as well.
    virtual void Purged() {}

    // Under mutex_:
    // Takes one portion of what has arrived without waiting; false when nothing had arrived.
    // Records the end of the connection instead of raising.
    bool TakeLocked();
    // Sends what is queued and then wire, all by the deadline. A send that does not complete
    // by then ends the connection (kErrorTimedOut): what follows a frame or telnet command cut
    // short could not be told apart from it.
    void SendLocked(std::string_view wire, net::Clock::time_point deadline);
    // Queues wire bytes that go out before the next send: a request that can wait for the
    // next frame (an RFC 2217 purge) or a telnet answer. An answer that finds kMaxQueued bytes
    // queued already is dropped (the answers to a server that floods commands and never reads
    // are repeats); a request is always kept.
    void QueueLocked(std::string_view wire, bool droppable);
    // Sends what is queued as far as the send buffer takes it now, without waiting; what does
    // not fit stays queued, in order. A failure records the end of the connection.
    void FlushLocked();
    // Waits, taking what arrives, until done() holds or the deadline passes (false then).
    // Raises, when the connection ends first, the server's refusal with what it said.
    template <class Done>
    bool AwaitLocked(Done done, net::Clock::time_point deadline);
    // Takes what has arrived without waiting, until nothing more has or the deadline passes;
    // only the end of it is kept (kKeptWhileOpening), for the words of a refusal.
    void DrainLocked(net::Clock::time_point deadline);
    [[noreturn]] void RaiseRefusalLocked() const;
    void RaiseIfEndedLocked() const;
    // Before waiting for more: acknowledges what came since our last send at once, so that a
    // server holding its next small write until then (Nagle) sends it now.
    void AcknowledgeLocked() {
        if (!unacknowledged_) return;
        net::AcknowledgeNow(socket_);
        unacknowledged_ = false;
    }

    static constexpr std::size_t kKeptWhileOpening = 256;
    static constexpr std::size_t kMaxQueued = 4096;
    static constexpr int kCloseMs = 250;

    std::mutex mutex_;
    net::Socket socket_;
    std::string line_;           // received line bytes not yet handed out
    std::string queued_;         // wire bytes that go out before the next send
    bool opened_ = false;        // Open succeeded: Close ends it gracefully
    bool purgeDue_ = true;       // the next purge asks the server as well (see ClearReceiveBuffer)
    std::uint32_t ended_ = 0;    // the error number once the connection has ended
    bool drained_ = false;       // the receive side has reported the end: nothing more comes
    bool justEmptied_ = false;   // everything that had arrived was just taken
    bool unacknowledged_ = false;  // bytes came after our last send

private:
    std::size_t HandOutLocked(void* buffer, std::size_t count);
};

template <class Done>
bool ServerConnection::AwaitLocked(Done done, net::Clock::time_point deadline) {
    for (;;) {
        // Line bytes that come while opening are dropped by the open's purge. A server that
        // floods cannot hold Open past the deadline or fill the memory.
        DrainLocked(deadline);
        if (done()) return true;
        if (ended_ != 0) RaiseRefusalLocked();
        if (net::Clock::now() >= deadline) return false;
        AcknowledgeLocked();
        if (!net::WaitReadable(socket_, deadline)) return done();
    }
}

}  // namespace quorv
