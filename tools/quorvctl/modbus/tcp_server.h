// The Modbus TCP side of quorvctl modbus: one thread on Asio holds every connection, so that a
// connection costs a socket and a buffer of one request, never a thread, and no client can hold
// up another.
//
// A connection carries one request at a time: the next is read once the answer to the one
// before has been written, so a client that floods fills only its own socket's buffer. A
// request must be complete within Limits::requestDeadline of its first byte (a client that
// trickles is closed), an answer written within Limits::writeDeadline (a client that reads
// nothing is closed), and a connection that sends nothing for Limits::idle is closed. A frame
// that is no Modbus TCP frame (protocol other than 0, a length outside 2 to 254) closes its
// connection. The connections are bounded (Limits::connections): a new one past the bound
// closes the connection that has waited longest for a request, so that a client that comes to
// send STOP always gets in; only when every connection has a request in hand is the new one
// closed. A client whose address is not on the allow-list (when there is one) is closed at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvctl::modbus {

struct Limits {
    std::size_t connections = 1000;
    std::chrono::milliseconds requestDeadline{2000};
    std::chrono::milliseconds writeDeadline{5000};
    std::chrono::milliseconds idle{60000};
};

class TcpServer {
public:
    using Reply = std::function<void(std::vector<std::uint8_t> pdu)>;
    // Called on the server's thread for every complete request; answers through reply, at once
    // or later from any thread.
    using Handler = std::function<void(std::uint8_t unit, std::span<const std::uint8_t> pdu, Reply reply)>;

    // Binds and listens at once (throws std::runtime_error when it cannot); port 0 takes a free
    // one. allowed: numeric client addresses; empty lets every client in.
    TcpServer(const std::string& host, int port, Limits limits, std::vector<std::string> allowed, Handler handler);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    int Port() const;
    // Serves until Stop; from one thread.
    void Run();
    // From any thread; closes every connection.
    void Stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvctl::modbus
