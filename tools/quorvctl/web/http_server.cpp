#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <deque>
#include <list>
#include <map>
#include <optional>

#include "serving.h"
#include "socket_session.h"

namespace quorvctl::web::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

constexpr std::size_t kStreamBacklog = 2000;  // messages kept for a slow event stream

// Changes ASCII letters only and does not depend on the locale, unlike std::tolower.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Gives -1 for a character that is no hex digit; Decode tests for that before it uses the value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form and query decoding: "+" is a space, %XX a byte; a "%" without two hex digits stays.
std::string Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            // %2F gives 2 * 16 + 15 = 47, the slash. Skipping two characters here and one in the
            // loop passes the whole escape.
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

struct Fault {
    int status;
    std::string text;
};

// The framing of a request by RFC 9112 section 6: its body ends where its Content-Length says,
// or with the last chunk of a chunked body, and is otherwise empty. A Transfer-Encoding other
// than chunked alone leaves the end of the body in doubt (where it ends for us and for a proxy
// in front may differ, and the rest would be read as a next request), so the request is refused
// and its connection closed: on HTTP/1.0, which has no transfer codings; beside a
// Content-Length; with a last coding other than chunked, or chunked twice (400); with codings
// applied before the chunked one, which the server does not undo (501).
std::optional<Fault> FramingFault(const bhttp::request_header<>& header) {
    std::vector<std::string_view> codings;
    bool named = false;
    for (const auto& field : header) {
        if (field.name() != bhttp::field::transfer_encoding) continue;
        named = true;
        std::string_view list(field.value().data(), field.value().size());
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string_view coding = Trimmed(list.substr(0, comma));
            if (!coding.empty()) codings.push_back(coding);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    if (!named) return std::nullopt;
    if (header.version() < 11) return Fault{400, "an HTTP/1.0 request has no Transfer-Encoding\n"};
    if (header.find(bhttp::field::content_length) != header.end())
        return Fault{400, "a request has a Transfer-Encoding or a Content-Length, not both\n"};
    if (codings.empty() || !SameName(codings.back(), "chunked"))
        return Fault{400, "the last Transfer-Encoding of a request must be chunked\n"};
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (SameName(codings[i], "chunked")) return Fault{400, "a body is chunked once\n"};
    }
    if (codings.size() > 1) return Fault{501, "the server takes no transfer coding but chunked\n"};
    return std::nullopt;
}

// Appends to out, keeping order and repeated names. "a=1&&b" gives a with "1" and b with an empty
// value; the empty field between them is dropped. Splitting comes before decoding, so an encoded
// %26 stays part of its value.
void ParseFields(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view field = text.substr(0, amp);
        if (!field.empty()) {
            const auto eq = field.find('=');
            out.emplace_back(Decode(field.substr(0, eq)), eq == std::string_view::npos
                                                              ? std::string()
                                                              : Decode(field.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> fields;
    ParseFields(text, fields);
    return fields;
}

// Header gives only the first match; this count shows whether a name was sent more than once.
std::size_t Request::HeaderCount(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += SameName(h.first, name) ? 1 : 0;
    return n;
}

const std::string* Request::Header(std::string_view name) const {
    for (const auto& h : headers) {
        if (SameName(h.first, name)) return &h.second;
    }
    return nullptr;
}

// Names must match exactly, unlike those of headers, and the first match wins. OnRequest parses
// the query before the form body, so a query field hides a form field of the same name.
const std::string* Request::Param(std::string_view name) const {
    for (const auto& p : params) {
        if (p.first == name) return &p.second;
    }
    return nullptr;
}

std::string Request::ParamOr(std::string_view name, std::string fallback) const {
    // Two returns rather than a conditional: its operands, a const lvalue and an rvalue, make
    // the conditional copy the fallback instead of moving it.
    if (const std::string* p = Param(name); p != nullptr) return *p;
    return fallback;
}

// ---- The server's state and one connection ------------------------------------------------------

// Everything below runs on the server's thread, but Answer, EventStream and Stop, which post.
enum class Wait { First, Next, None };  // waits for its first request, for a next one, or is busy

struct Server::Impl {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer retry{ioc};
    const Limits limits;
    const std::vector<std::pair<std::string, std::string>> defaultHeaders;
    const Handler handler;
    std::list<Connection*> waitingFirst, waitingNext, waitingReserve;  // oldest first
    std::map<std::string, std::size_t> perClient;  // connections (not those of the reserve)
    std::map<std::string, std::size_t> inFlight;   // requests handed over, answer not yet sent
    std::size_t total = 0;                         // connections (not those of the reserve)
    std::size_t reserved = 0;                      // connections of the reserve

    Impl(Limits l, std::vector<std::pair<std::string, std::string>> h, Handler f)
        : limits(l), defaultHeaders(std::move(h)), handler(std::move(f)) {}

    // WebSockets, counted apart from the connections (which count them too).
    std::map<std::string, std::size_t> socketsPerClient;
    std::size_t sockets = 0;

    void Accept();
    void Admit(tcp::socket socket);
    void AdmitToReserve(tcp::socket socket, const std::string& client);
    std::size_t InFlight(const std::string& client) const {
        const auto it = inFlight.find(client);
        return it == inFlight.end() ? 0 : it->second;
    }
    Connection* Oldest(const std::string* client) const;
    bool ReserveSocket(const std::string& client);
    void ReleaseSocket(const std::string& client);
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // reserve: a connection of the reserve, beyond the bounds, that carries one urgent request.
    Connection(Server::Impl& server, tcp::socket socket, std::string client, bool reserve)
        : server_(server),
          stream_(std::move(socket)),
          buffer_(server.limits.headerBytes + server.limits.bodyBytes + 4096),
          client_(std::move(client)),
          reserve_(reserve),
          timer_(server.ioc) {
        if (reserve_) {
            ++server_.reserved;
        } else {
            ++server_.total;
            ++server_.perClient[client_];
        }
    }

    const std::string& Client() const { return client_; }
    net::io_context& Context() { return server_.ioc; }

    void Start() { ReadRequest(); }

    // Ends the connection: closed, out of the server's counts; runs a stream's onClosed.
    void Finish() {
        if (finished_) return;
        finished_ = true;
        Enlist(Wait::None);
        Busy(false);
        if (reserve_) {
            --server_.reserved;
        } else {
            --server_.total;
            if (auto it = server_.perClient.find(client_);
                it != server_.perClient.end() && --it->second == 0) {
                server_.perClient.erase(it);
            }
        }
        if (socket_) {
            server_.ReleaseSocket(client_);  // the socket session has closed the stream it took
        } else {
            ErrorCode ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream_.socket().close(ignored);
        }
        timer_.cancel();
        if (onClosed_) {
            auto closed = std::move(onClosed_);
            onClosed_ = nullptr;
            closed();
        }
    }

    void Reply(Response r, bool keep) {
        if (finished_ || replied_) return;
        replied_ = true;
        auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
        res->version(11);
        res->result(static_cast<unsigned>(r.status));
        for (const auto& [name, value] : server_.defaultHeaders) res->set(name, value);
        for (const auto& [name, value] : r.headers) res->set(name, value);
        res->set(bhttp::field::content_type, r.contentType);
        res->body() = std::move(r.body);
        const bool again = keep && keepAliveAsked_;
        res->keep_alive(again);
        res->prepare_payload();
        stream_.expires_after(server_.limits.writeDeadline);
        bhttp::async_write(stream_, *res,
                           [self = shared_from_this(), res, again](ErrorCode ec, std::size_t) {
                               self->Busy(false);
                               if (ec || !again) return self->Finish();
                               self->accepted_ = true;
                               self->ReadRequest();
                           });
    }

    void StartStream(std::function<void()> onClosed, std::string comment,
                     std::chrono::milliseconds every) {
        if (finished_ || replied_) {
            if (onClosed) onClosed();
            return;
        }
        replied_ = true;
        Busy(false);  // a stream is no request in flight: the handler bounds the streams
        onClosed_ = std::move(onClosed);
        comment_ = std::move(comment);
        every_ = every;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
        for (const auto& [name, value] : server_.defaultHeaders)
            head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        outbox_.push_back(std::move(head));
        WriteNext();
        WatchForClose();
        ArmKeepAlive();
    }

    void Push(std::string message) {
        if (finished_) return;
        // A client that reads too slowly loses the oldest messages: with 2000 waiting, one more
        // drops the first of them. The message being written is in inFlight_ and is not affected.
        outbox_.push_back(std::move(message));
        while (outbox_.size() > kStreamBacklog) outbox_.pop_front();
        WriteNext();
    }

    // Hands the connection to a WebSocket session when its request asked for one and there is
    // room; the connection stays in the server's counts until the session ends.
    void Upgrade(SocketEvents events, std::shared_ptr<SocketHandle> handle) {
        auto refuse = [&](int status, std::string text) {
            if (events.onClosed) events.onClosed();
            Refuse(status, std::move(text));
        };
        if (finished_ || replied_) {
            if (events.onClosed) events.onClosed();
            return;
        }
        if (!upgrade_) return refuse(426, "this address takes a WebSocket upgrade only\n");
        if (!server_.ReserveSocket(client_)) return refuse(503, "too many WebSockets are open\n");
        replied_ = true;
        socket_ = true;
        Busy(false);  // a socket is no request in flight: its messages are bounded per socket
        stream_.expires_never();
        auto request = std::move(*upgrade_);
        upgrade_.reset();
        StartSocketSession(std::move(stream_), std::move(request), server_.limits,
                           std::move(events), std::move(handle),
                           [self = shared_from_this()] { self->Finish(); });
    }

private:
    std::list<Connection*>& WaitingList(Wait wait) {
        if (reserve_) return server_.waitingReserve;
        return wait == Wait::First ? server_.waitingFirst : server_.waitingNext;
    }

    void Enlist(Wait wait) {
        if (wait_ != Wait::None) WaitingList(wait_).erase(where_);
        wait_ = wait;
        if (wait == Wait::None) return;
        auto& list = WaitingList(wait);
        where_ = list.insert(list.end(), this);
    }

    // A request of the connection is in flight: handed to the handler, its answer not yet sent.
    void Busy(bool on) {
        if (busy_ == on) return;
        busy_ = on;
        if (on) {
            ++server_.inFlight[client_];
        } else if (auto it = server_.inFlight.find(client_); --it->second == 0) {
            server_.inFlight.erase(it);
        }
    }

    void ReadRequest() {
        replied_ = false;
        Enlist(accepted_ ? Wait::Next : Wait::First);
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headerBytes));
        parser_->body_limit(server_.limits.bodyBytes);
        stream_.expires_after(accepted_ ? server_.limits.keepAlive
                                        : server_.limits.requestDeadline);
        // The header first, so that a request whose framing is in doubt is refused before a
        // byte of its body is taken; then the body, within the same deadline.
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHeader(ec); });
    }

    void OnHeader(ErrorCode ec) {
        if (finished_) return;
        if (ec) return OnRequest(ec);
        if (auto fault = FramingFault(parser_->get())) {
            parser_.reset();
            return Refuse(fault->status, std::move(fault->text));
        }
        if (parser_->is_done()) return OnRequest(ec);
        bhttp::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](ErrorCode e, std::size_t) { self->OnRequest(e); });
    }

    void OnRequest(ErrorCode ec) {
        if (finished_) return;
        if (ec) {
            if (ec == bhttp::error::header_limit)
                return Refuse(431, "the request's header is too large\n");
            if (ec == bhttp::error::body_limit || ec == bhttp::error::buffer_overflow) {
                return Refuse(413, "the request's body is too large\n");
            }
            if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                return Refuse(400, "not an HTTP/1.1 request\n");
            }
            return Finish();  // closed, timed out, or cut short
        }
        Enlist(Wait::None);
        stream_.expires_never();
        auto& m = parser_->get();
        keepAliveAsked_ = m.keep_alive();
        upgrade_.reset();
        if (beast::websocket::is_upgrade(m)) upgrade_.emplace(m);
        Request req;
        req.method = std::string(m.method_string());
        req.target = std::string(m.target());
        const auto question = req.target.find('?');
        req.path = req.target.substr(0, question);
        for (const auto& field : m)
            req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        req.body = std::move(m.body());
        if (question != std::string::npos)
            ParseFields(std::string_view(req.target).substr(question + 1), req.params);
        const std::string* type = req.Header("Content-Type");
        if (req.method == "POST" && type != nullptr &&
            SameName(std::string_view(*type).substr(0, 33), "application/x-www-form-urlencoded")) {
            ParseFields(req.body, req.params);
        }
        parser_.reset();
        try {
            // An urgent request (a STOP) always goes through; another one only on a connection
            // of the bounds, and while its client has room for one more request in flight.
            const bool urgent = server_.limits.urgent && server_.limits.urgent(req);
            if (!urgent && reserve_) {
                return Refuse(503, "the server is busy: this connection is kept for STOP\n");
            }
            if (!urgent && server_.InFlight(client_) >= server_.limits.requestsPerClient) {
                return Refuse(503, "too many requests of this client are being answered\n");
            }
            if (reserve_) keepAliveAsked_ = false;  // a reserve connection carries one request
            Busy(true);
            server_.handler(req, Answer(shared_from_this()));
        } catch (const std::exception&) {
            Reply(Response{500, "text/plain", "internal error\n", {}}, false);
        }
    }

    void Refuse(int status, std::string text) {
        Enlist(Wait::None);
        keepAliveAsked_ = false;
        Response r{status, "text/plain", std::move(text), {}};
        if (status == 503) r.headers.emplace_back("Retry-After", "1");
        Reply(std::move(r), false);
    }

    void WriteNext() {
        if (writing_ || outbox_.empty() || finished_) return;
        // One write at a time, because overlapping writes could mix their bytes. inFlight_ must
        // stay unchanged until the handler runs, which then takes the next message.
        writing_ = true;
        inFlight_ = std::move(outbox_.front());
        outbox_.pop_front();
        sentSince_ = true;
        stream_.expires_after(server_.limits.writeDeadline);
        net::async_write(stream_, net::buffer(inFlight_),
                         [self = shared_from_this()](ErrorCode ec, std::size_t) {
                             self->writing_ = false;
                             if (ec) return self->Finish();
                             self->WriteNext();
                         });
    }

    // A stream's client sends nothing more; what it sends is ignored, its close ends the stream.
    void WatchForClose() {
        // Reads from the socket itself and not through stream_, whose write deadline would
        // otherwise also end a quiet but healthy stream.
        stream_.socket().async_read_some(net::buffer(sink_),
                                         [self = shared_from_this()](ErrorCode ec, std::size_t) {
                                             if (ec) return self->Finish();
                                             self->WatchForClose();
                                         });
    }

    // Sends the comment when a whole period passed without a write. With a period of 10 s and a
    // last message at 3 s, the tick at 10 s sends nothing and the one at 20 s sends the comment.
    void ArmKeepAlive() {
        timer_.expires_after(every_);
        timer_.async_wait([self = shared_from_this()](ErrorCode ec) {
            if (ec || self->finished_) return;
            if (!self->sentSince_) self->Push(self->comment_);
            // Cleared after the Push, which sets it through WriteNext; the other way round the
            // comment would count as traffic and the next tick would be skipped.
            self->sentSince_ = false;
            self->ArmKeepAlive();
        });
    }

    Server::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    const std::string client_;
    const bool reserve_;
    bool busy_ = false;  // a request of it is in flight
    Wait wait_ = Wait::None;
    std::list<Connection*>::iterator where_;
    bool accepted_ = false;        // has had an accepted request answered
    bool keepAliveAsked_ = false;  // the request in hand allows a next one on the connection
    bool replied_ = false;
    bool finished_ = false;
    // WebSocket: the upgrade request in hand, and whether a socket session took the stream
    std::optional<bhttp::request<bhttp::string_body>> upgrade_;
    bool socket_ = false;
    // Event stream
    std::function<void()> onClosed_;
    std::deque<std::string> outbox_;
    std::string inFlight_;
    bool writing_ = false;
    bool sentSince_ = false;
    std::string comment_;
    std::chrono::milliseconds every_{10000};
    net::steady_timer timer_;
    char sink_[512];
};

// ---- Answer and stream handles ------------------------------------------------------------------

void Answer::Reply(Response response, bool keep) const {
    if (!connection_) return (*reply_)(std::move(response));
    net::post(connection_->Context(), [c = connection_, r = std::move(response), keep]() mutable {
        c->Reply(std::move(r), keep);
    });
}

namespace {

// What Stream gives for an answer that has no connection of its own.
class NoStream : public EventStream {
public:
    void Send(std::string) override {}
    void Close() override {}
};

class NoSocket : public Socket {
public:
    void Send(std::string, bool) override {}
    void Close() override {}
};

// Holds the connection weakly, so a handle that is kept does not keep a closed connection in
// memory; Send and Close then do nothing. The io_context is held by reference, so the handle must
// not be used after the server is gone.
class StreamHandle : public EventStream {
public:
    explicit StreamHandle(const std::shared_ptr<Connection>& c)
        : connection_(c), context_(c->Context()) {}
    void Send(std::string message) override {
        net::post(context_, [c = connection_, m = std::move(message)]() mutable {
            if (auto alive = c.lock()) alive->Push(std::move(m));
        });
    }
    void Close() override {
        net::post(context_, [c = connection_] {
            if (auto alive = c.lock()) alive->Finish();
        });
    }

private:
    std::weak_ptr<Connection> connection_;
    net::io_context& context_;
};

}  // namespace

std::shared_ptr<EventStream> Answer::Stream(std::function<void()> onClosed, std::string comment,
                                            std::chrono::milliseconds keepAliveEvery) const {
    if (!connection_) {
        if (onClosed) onClosed();
        return std::make_shared<NoStream>();
    }
    auto handle = std::make_shared<StreamHandle>(connection_);
    net::post(connection_->Context(), [c = connection_, f = std::move(onClosed),
                                       m = std::move(comment), keepAliveEvery]() mutable {
        c->StartStream(std::move(f), std::move(m), keepAliveEvery);
    });
    return handle;
}

std::shared_ptr<Socket> Answer::Accept(SocketEvents events) const {
    if (!connection_) {
        if (events.onClosed) events.onClosed();
        return std::make_shared<NoSocket>();
    }
    auto handle = std::make_shared<SocketHandle>(connection_->Context());
    net::post(connection_->Context(), [c = connection_, e = std::move(events), handle]() mutable {
        c->Upgrade(std::move(e), std::move(handle));
    });
    return handle;
}

// ---- WebSocket accounting -----------------------------------------------------------------------

bool Server::Impl::ReserveSocket(const std::string& client) {
    std::size_t& mine = socketsPerClient[client];
    if (sockets >= limits.sockets || mine >= limits.socketsPerClient) {
        if (mine == 0) socketsPerClient.erase(client);
        return false;
    }
    ++mine;
    ++sockets;
    return true;
}

void Server::Impl::ReleaseSocket(const std::string& client) {
    --sockets;
    if (auto it = socketsPerClient.find(client);
        it != socketsPerClient.end() && --it->second == 0) {
        socketsPerClient.erase(it);
    }
}

// ---- The server ---------------------------------------------------------------------------------

Connection* Server::Impl::Oldest(const std::string* client) const {
    // Connections without an accepted request go first, then those idle between requests. Busy
    // ones and streams are in neither list and are never chosen. A null client means any client.
    for (const auto* list : {&waitingFirst, &waitingNext}) {
        for (Connection* c : *list) {
            if (client == nullptr || c->Client() == *client) return c;
        }
    }
    return nullptr;
}

void Server::Impl::Admit(tcp::socket socket) {
    ErrorCode ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    const std::string client = peer.address().to_string();
    for (;;) {
        const bool full = total >= limits.connections;
        const auto mine = perClient.find(client);
        const bool clientFull =
            mine != perClient.end() && mine->second >= limits.connectionsPerClient;
        if (!full && !clientFull) break;
        Connection* room = Oldest(full ? nullptr : &client);
        if (room == nullptr) return AdmitToReserve(std::move(socket), client);
        room->Finish();
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Connection>(*this, std::move(socket), client, false)->Start();
}

// Every connection within the bounds is being answered: the new one goes to the reserve, in the
// place of the oldest there that still waits for its request when the reserve is full. When
// every reserve connection carries a request too, the new one is closed.
void Server::Impl::AdmitToReserve(tcp::socket socket, const std::string& client) {
    if (reserved >= limits.reserve) {
        if (waitingReserve.empty()) return;
        waitingReserve.front()->Finish();
    }
    ErrorCode ec;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Connection>(*this, std::move(socket), client, true)->Start();
}

void Server::Impl::Accept() {
    acceptor.async_accept([this](ErrorCode ec, tcp::socket socket) {
        // The acceptor was closed or cancelled, so the chain of accepts ends here.
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            Admit(std::move(socket));
            return Accept();
        }
        if (ec != net::error::no_descriptors &&
            ec != boost::system::errc::too_many_files_open_in_system) {
            return Accept();  // a client that went away before it was accepted
        }
        // Out of descriptors: make room, and try again shortly instead of spinning on the error.
        if (Connection* room = Oldest(nullptr)) room->Finish();
        retry.expires_after(std::chrono::milliseconds(10));
        retry.async_wait([this](ErrorCode e) {
            if (!e) Accept();
        });
    });
}

Server::Server(const std::string& host, int port, Limits limits,
               std::vector<std::pair<std::string, std::string>> defaultHeaders, Handler handler)
    : impl_(std::make_unique<Impl>(limits, std::move(defaultHeaders), std::move(handler))) {
    ErrorCode ec;
    const auto address = net::ip::make_address(host, ec);
    if (ec) throw std::runtime_error("'" + host + "' is not an IP address");
    const tcp::endpoint at(address, static_cast<unsigned short>(port));
    auto& a = impl_->acceptor;
    a.open(at.protocol(), ec);
    if (!ec) PrepareListener(a, ec);  // the system's options of a listening socket (serving.h)
    if (!ec) a.bind(at, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error(ec.message());
}

// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
Server::~Server() = default;

// Asks the socket, so that a server created with port 0 reports the port the system chose.
int Server::Port() const {
    ErrorCode ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

// Blocks the calling thread, which becomes the server's thread, until Stop. False means that an
// exception came out of a handler and ended the loop.
bool Server::Serve() {
    impl_->Accept();
    try {
        impl_->ioc.run();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// May be called from any thread. run returns after the handler in hand, and what is still queued
// is not run.
void Server::Stop() {
    impl_->ioc.stop();
}

}  // namespace quorvctl::web::http
