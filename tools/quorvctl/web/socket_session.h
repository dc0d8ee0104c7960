// The WebSocket side of the page's HTTP server (RFC 6455 through Boost.Beast): a connection whose
// request asked for an upgrade is handed over here by http_server.cpp, with the request it
// brought. One session per socket, on the server's thread like every connection:
//   - the handshake must be done within Limits::requestDeadline;
//   - a message larger than Limits::socketMessageBytes closes the socket (close code 1009), a
//     binary message too (1003): the page sends text only;
//   - the peer is pinged every half of Limits::socketIdle and closed when it has brought nothing
//     (no pong either) by the next ping: a dead peer does not hold a socket for ever;
//   - what the server sends waits in a bounded backlog; a message that takes longer than
//     Limits::writeDeadline to write ends the socket.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <string>

#include "http_server.h"

namespace quorvctl::web::http {

class SocketSession;

// The handle that Answer::Accept gives out: usable from any thread, before the session exists
// (what is sent then is dropped) and after it has ended (ignored).
class SocketHandle : public Socket, public std::enable_shared_from_this<SocketHandle> {
public:
    explicit SocketHandle(boost::asio::io_context& context) : context_(context) {}
    void Send(std::string message, bool droppable) override;
    void Close() override;
    void Bind(const std::shared_ptr<SocketSession>& session) {
        session_ = session;
    }  // server's thread

private:
    boost::asio::io_context& context_;
    std::weak_ptr<SocketSession> session_;  // read and written on the server's thread only
};

// Runs the handshake on stream, answering request, then the socket until it ends; onEnd runs
// once after events.onClosed, when the session has closed the stream.
void StartSocketSession(boost::beast::tcp_stream stream,
                        boost::beast::http::request<boost::beast::http::string_body> request,
                        const Limits& limits, SocketEvents events,
                        std::shared_ptr<SocketHandle> handle, std::function<void()> onEnd);

}  // namespace quorvctl::web::http
