// The HTTP/1.1 side of the commissioning page's server: one thread that holds every connection
// (Boost.Beast over Asio), so that a connection costs a socket and a buffer and never a thread.
//
// A connection must bring a complete request (header and body) within Limits::requestDeadline
// of its connect, however it spreads the bytes; one that has been answered an accepted request
// (Answer::Reply with keep = true) may take up to Limits::keepAlive for its next. A connection
// that does not make its deadline is closed. A request is parsed on the server's thread and
// handed to the handler there; the handler answers at once or later from any thread.
//
// Framing. A request's body is framed by its Content-Length or by chunked alone: any other
// Transfer-Encoding, one beside a Content-Length, and any on HTTP/1.0 is answered 400 (501 for
// codings applied before chunked) and the connection closed, before its body is read and before
// the handler sees it, so that no byte of a body is ever taken for a next request.
//
// Room. The connections are bounded per client address and in all: when a new one would pass a
// bound, the oldest connection that waits for its first request is closed to make room, then
// the oldest that waits between accepted requests; connections whose request is being answered
// and event streams are never closed for room. So that these cannot fill the bounds, the
// requests in flight (handed to the handler, their answer not yet sent) are bounded per client
// address too: a request beyond that bound is answered 503 at once and its connection closed,
// instead of waiting for the ones before it. An urgent request (Limits::urgent: the STOP) is
// never held to that bound. When nothing can make room within the bounds all the same (many
// clients, each with its requests in flight), the new connection is taken into a small reserve
// beyond them, which makes room among its own connections as the bounds do; a reserve
// connection carries one request, and only an urgent one: anything else on it is answered 503
// and it is closed. Only when every reserve connection carries a request is a new one closed.
//
// A request may also turn its connection into a WebSocket (Answer::Accept): the connection then
// carries messages both ways until either side closes it, counts as a connection as a stream
// does and is never closed for room. WebSockets are bounded per client address and in all on
// their own (Limits::sockets...): beyond a bound the upgrade is answered 503.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvctl::web::http {

struct Request;

struct Limits {
    std::size_t connections = 512;           // in all
    std::size_t connectionsPerClient = 256;  // from one client address
    std::size_t requestsPerClient = 32;      // in flight from one client address
    std::size_t reserve = 8;                 // connections beyond the bounds, for urgent requests
    std::chrono::milliseconds requestDeadline{2000};
    std::chrono::milliseconds keepAlive{10000};
    std::chrono::milliseconds writeDeadline{10000};  // an answer or a stream's message
    std::size_t headerBytes = 16 * 1024;
    std::size_t bodyBytes = 64 * 1024;
    // The requests that must always find room; none when empty. Runs on the server's thread
    // before the handler, for every complete request.
    std::function<bool(const Request&)> urgent;
    // WebSockets
    std::size_t sockets = 64;               // in all
    std::size_t socketsPerClient = 32;      // from one client address
    std::size_t socketMessageBytes = 4096;  // a larger message closes the socket (1009)
    // A socket is pinged every half of socketIdle; one that has brought nothing (no pong either)
    // by the next ping is closed, so a dead peer is closed within socketIdle.
    std::chrono::milliseconds socketIdle{20000};
};

// A request as the handler sees it. Header names are kept as sent; lookups ignore case.
struct Request {
    std::string method;
    std::string target;  // "/api/move?node=0"
    std::string path;    // "/api/move"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The query's fields, then those of a form body (application/x-www-form-urlencoded), decoded.
    std::vector<std::pair<std::string, std::string>> params;

    std::size_t HeaderCount(std::string_view name) const;
    const std::string* Header(std::string_view name) const;  // the first one; null when absent
    const std::string* Param(std::string_view name) const;   // the first one; null when absent
    std::string ParamOr(std::string_view name, std::string fallback = "") const;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A live stream of server-sent events on one connection. Send may be called from any thread;
// messages that the client does not take fast enough are dropped oldest first beyond a backlog.
class EventStream {
public:
    virtual ~EventStream() = default;
    virtual void Send(std::string message) = 0;
    virtual void Close() = 0;  // ends the stream and its connection
};

// A WebSocket on one connection. Send may be called from any thread; text messages go out in
// order. Beyond a backlog the oldest message that was sent as droppable is dropped; a client that
// takes nothing while the backlog is made of messages that must not be dropped is disconnected.
class Socket {
public:
    virtual ~Socket() = default;
    virtual void Send(std::string message, bool droppable) = 0;
    virtual void Close() = 0;  // a normal close, then the connection ends
};

struct SocketEvents {
    // Once the handshake is done, on the server's thread: the socket is open.
    std::function<void()> onOpened;
    // Each text message of the client, on the server's thread, one at a time and in order.
    std::function<void(const std::shared_ptr<Socket>&, std::string message)> onMessage;
    // Once, on the server's thread, when the socket ends for any reason (also when the upgrade
    // was refused).
    std::function<void()> onClosed;
};

class Connection;

// The one answer to a request. It may be used from any thread, once: Reply, Stream or Accept.
class Answer {
public:
    explicit Answer(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    // An answer that is handed to reply instead of a connection: a request that came as a message
    // of a WebSocket. Stream and Accept refuse it (onClosed runs at once).
    explicit Answer(std::function<void(Response)> reply)
        : reply_(std::make_shared<const std::function<void(Response)>>(std::move(reply))) {}
    // keep: the request was accepted, and the connection may carry the client's next request.
    void Reply(Response response, bool keep) const;
    // Starts an event stream (status 200, text/event-stream); onClosed runs once on the
    // server's thread when the stream ends for any reason. comment goes out whenever the stream
    // has sent nothing for keepAliveEvery.
    std::shared_ptr<EventStream> Stream(std::function<void()> onClosed, std::string comment,
                                        std::chrono::milliseconds keepAliveEvery) const;
    // Takes the connection over as a WebSocket: the request must be a WebSocket upgrade (426
    // otherwise), and the sockets must be within their bounds (503 otherwise). The handshake's
    // own faults are answered 400 by it. The handle is valid at once; it sends nothing until the
    // handshake is done, and nothing at all when the upgrade fails.
    std::shared_ptr<Socket> Accept(SocketEvents events) const;

private:
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<const std::function<void(Response)>> reply_;
};

// The fields of a query or a form body ("a=1&b=x+y"), decoded: "+" a space, %XX a byte.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text);

using Handler = std::function<void(const Request&, const Answer&)>;

class Server {
public:
    // Binds and listens (throws std::runtime_error). port 0: a free port.
    Server(const std::string& host, int port, Limits limits,
           std::vector<std::pair<std::string, std::string>> defaultHeaders, Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const;
    // Serves on the calling thread until Stop(); false when serving failed.
    bool Serve();
    // Any thread, any time (also before Serve: Serve then returns at once).
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvctl::web::http
