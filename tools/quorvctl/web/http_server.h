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

class Connection;

// The one answer to a request. It may be used from any thread, once: Reply, or Stream.
class Answer {
public:
    explicit Answer(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    // keep: the request was accepted, and the connection may carry the client's next request.
    void Reply(Response response, bool keep) const;
    // Starts an event stream (status 200, text/event-stream); onClosed runs once on the
    // server's thread when the stream ends for any reason. comment goes out whenever the stream
    // has sent nothing for keepAliveEvery.
    std::shared_ptr<EventStream> Stream(std::function<void()> onClosed, std::string comment,
                                        std::chrono::milliseconds keepAliveEvery) const;

private:
    std::shared_ptr<Connection> connection_;
};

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
