/*
 * Runs one WebSocket connection from its upgrade request to its end, with one read and at most one
 * write at a time. Incoming text goes to the events' handlers; outgoing text waits in a queue
 * until the handshake is done and the write before it has finished. No lock guards this state:
 * SocketHandle's calls reach it by posting to its context. Each pending operation holds a shared
 * pointer to the session, which keeps it alive. Failures and finished closes meet in End.
 */
#include "socket_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

namespace quorvctl::web::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using ErrorCode = boost::system::error_code;

namespace {

constexpr std::size_t kSocketBacklog = 2000;  // messages kept for a slow socket

}  // namespace

class SocketSession : public std::enable_shared_from_this<SocketSession> {
public:
    SocketSession(beast::tcp_stream stream, const Limits& limits, SocketEvents events,
                  std::shared_ptr<SocketHandle> handle, std::function<void()> onEnd)
        : ws_(std::move(stream)),
          limits_(limits),
          events_(std::move(events)),
          handle_(std::move(handle)),
          onEnd_(std::move(onEnd)),
          writeTimer_(ws_.get_executor()) {}

    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // object.
    void Start(beast::http::request<beast::http::string_body> request) {
        request_ = std::move(request);
        handle_->Bind(shared_from_this());
        beast::get_lowest_layer(ws_).expires_never();  // the socket's own timeouts take over
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = limits_.requestDeadline;
        // With keep_alive_pings, Beast pings a quiet peer before this time is up, so an idle but
        // living connection stays; a peer that answers nothing makes the pending read fail, which
        // leads to End.
        timeout.idle_timeout = limits_.socketIdle;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.read_message_max(limits_.socketMessageBytes);
        ws_.auto_fragment(false);
        ws_.text(true);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.erase(beast::http::field::server);
        }));  // as HTTP answers
        ws_.async_accept(request_, [self = shared_from_this()](ErrorCode ec) {
            if (ec) return self->End();
            self->open_ = true;
            if (self->events_.onOpened) self->events_.onOpened();
            self->Read();
            self->WriteNext();
        });
    }

    void Push(std::string message, bool droppable) {
        if (ended_ || closing_) return;
        outbox_.push_back({std::move(message), droppable});
        // The message being written has already left outbox_, so 2000 more may wait behind it. The
        // 2001st makes the oldest droppable one go, which can be the new message itself when all
        // before it must be kept.
        if (outbox_.size() > kSocketBacklog) {
            auto oldest = outbox_.begin();
            while (oldest != outbox_.end() && !oldest->droppable) ++oldest;
            if (oldest == outbox_.end())
                return End();  // the client takes nothing, not even answers
            outbox_.erase(oldest);
        }
        WriteNext();
    }

    // A normal close once what is being written is out.
    void Close() {
        if (ended_ || closing_) return;
        closing_ = true;
        outbox_.clear();
        // Before the handshake is done there is no WebSocket to send a close frame on, so the
        // stream is just shut. During a write, WriteNext sends the close when that write
        // completes.
        if (!open_) return End();
        if (!writing_) SendClose();
    }

private:
    struct Outgoing {
        std::string text;
        bool droppable;
    };

    void Read() {
        ws_.async_read(in_, [self = shared_from_this()](ErrorCode ec, std::size_t) {
            if (ec || self->ended_) return self->End();  // closed, timed out, too large, broken
            if (!self->ws_.got_text()) {
                self->in_.clear();
                return self->CloseWith(websocket::close_code::unknown_data);
            }
            std::string message = beast::buffers_to_string(self->in_.data());
            // async_read appends to in_, so without this the next message would begin with this
            // one's text.
            self->in_.clear();
            // Beast handles pings and the peer's close frame only while a read is pending, so
            // reading goes on during a close and the text is thrown away.
            if (self->closing_) return self->Read();
            if (self->events_.onMessage) {
                try {
                    self->events_.onMessage(self->handle_, std::move(message));
                } catch (const std::exception&) {
                    return self->CloseWith(websocket::close_code::internal_error);
                }
            }
            self->Read();
        });
    }

    // Called from the read handler, so the handshake is done and open_ needs no test, unlike in
    // Close.
    void CloseWith(websocket::close_code code) {
        if (ended_ || closing_) return;
        closing_ = true;
        closeCode_ = code;
        outbox_.clear();
        if (!writing_) SendClose();
    }

    void SendClose() {
        ws_.async_close(closeCode_, [self = shared_from_this()](ErrorCode) { self->End(); });
    }

    void WriteNext() {
        if (!open_ || writing_ || ended_) return;
        if (closing_) return SendClose();
        if (outbox_.empty()) return;
        writing_ = true;
        // async_write only borrows the buffer, so the text stays here, unchanged, until the
        // write's handler has run; Push may meanwhile drop entries of outbox_.
        inFlight_ = std::move(outbox_.front().text);
        outbox_.pop_front();
        writeTimer_.expires_after(limits_.writeDeadline);
        writeTimer_.async_wait([self = shared_from_this()](ErrorCode ec) {
            if (!ec && self->writing_) self->End();  // the client does not take what it is sent
        });
        ws_.async_write(net::buffer(inFlight_),
                        [self = shared_from_this()](ErrorCode ec, std::size_t) {
                            self->writing_ = false;
                            self->writeTimer_.cancel();
                            if (ec) return self->End();
                            self->WriteNext();
                        });
    }

    // Ends the session: the stream closed, the events told, the connection's counts released.
    void End() {
        // Several pending operations can fail for one broken connection, and each calls this; only
        // the first call has an effect. Closing the socket makes those still pending complete with
        // an error, so that they release the session.
        if (ended_) return;
        ended_ = true;
        writeTimer_.cancel();
        ErrorCode ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        outbox_.clear();
        if (events_.onClosed) {
            auto closed = std::move(events_.onClosed);
            events_.onClosed = nullptr;
            closed();
        }
        events_.onOpened = nullptr;  // lets go of what the handler captured
        events_.onMessage = nullptr;
        if (onEnd_) {
            auto end = std::move(onEnd_);
            onEnd_ = nullptr;
            end();
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    const Limits limits_;
    SocketEvents events_;
    std::shared_ptr<SocketHandle> handle_;
    std::function<void()> onEnd_;
    beast::http::request<beast::http::string_body> request_;
    beast::flat_buffer in_;
    std::deque<Outgoing> outbox_;
    std::string inFlight_;
    net::steady_timer writeTimer_;
    websocket::close_reason closeCode_{websocket::close_code::normal};
    bool open_ = false;     // the handshake is done
    bool writing_ = false;  // a message is being written
    bool closing_ = false;  // a close is asked for; nothing more is sent
    bool ended_ = false;
};

// Posts even when called from onMessage: run in place, a full outbox could lead to End, which
// would destroy that handler while it runs. When the session is already gone, the message is
// dropped silently.
void SocketHandle::Send(std::string message, bool droppable) {
    net::post(context_, [self = shared_from_this(), m = std::move(message), droppable]() mutable {
        if (auto session = self->session_.lock()) session->Push(std::move(m), droppable);
    });
}

void SocketHandle::Close() {
    net::post(context_, [self = shared_from_this()] {
        if (auto session = self->session_.lock()) session->Close();
    });
}

void StartSocketSession(beast::tcp_stream stream,
                        beast::http::request<beast::http::string_body> request,
                        const Limits& limits, SocketEvents events,
                        std::shared_ptr<SocketHandle> handle, std::function<void()> onEnd) {
    // The local pointer goes at return; from then on the pending handshake keeps the session
    // alive.
    auto session = std::make_shared<SocketSession>(std::move(stream), limits, std::move(events),
                                                   std::move(handle), std::move(onEnd));
    session->Start(std::move(request));
}

}  // namespace quorvctl::web::http
