/*
 * Serves Modbus TCP frames to a handler from one thread. Accept takes a socket, Admit checks and
 * registers it, and then each connection cycles through ReadMore, Received, Next, the handler and
 * Answer, which leads back to Next. The connection list and all connection state are touched only
 * on the thread inside Run, so there are no locks; a reply from another thread is posted to that
 * thread first. One timer per connection serves in turn as the idle, request and write deadline.
 */
#include "tcp_server.h"

#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <list>
#include <stdexcept>

#include "web/serving.h"

namespace quorvctl::modbus {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeader = 7;              // transaction, protocol, length, unit
constexpr std::size_t kMaxFrame = kHeader + 253;  // the longest PDU

}  // namespace

struct TcpServer::Impl : std::enable_shared_from_this<TcpServer::Impl> {
    // The server's list and each pending read or write hold a shared pointer, so the object
    // outlives Close until its last operation has reported. The timer and the handler's reply hold
    // weak ones and keep nothing alive.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(Impl& server, tcp::socket s) : owner(server), socket(std::move(s)), timer(owner.io) {}

        Impl& owner;
        tcp::socket socket;
        asio::steady_timer timer;
        std::array<std::uint8_t, kMaxFrame> buffer{};
        std::size_t have = 0;
        bool busy = false;  // a request in hand: read nothing more until it is answered
        bool closed = false;
        Clock::time_point waitingSince = Clock::now();  // for a request; the oldest makes room
        // The connection's own place in the server's list, so Close can erase it without a search.
        // Admit must set it before the first read.
        std::list<std::shared_ptr<Connection>>::iterator self;

        // Several paths may end a connection, hence the flag; operations still pending find it set
        // and return. Erasing comes last because it may release the list's reference, so a caller
        // must hold its own.
        void Close() {
            if (closed) return;
            closed = true;
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            timer.cancel();
            owner.connections.erase(self);
        }

        // Replaces any deadline set before.
        void Arm(Clock::time_point deadline) {
            timer.expires_at(deadline);
            timer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
                auto c = weak.lock();
                if (!c || error || c->closed) return;
                // A wait may already have expired and be queued when the timer is set anew. It
                // then arrives without an error, and only the later expiry shows that it is out of
                // date.
                if (c->timer.expiry() <= Clock::now()) c->Close();
            });
        }

        void ReadMore() {
            // Applies only with an empty buffer. A partly received request keeps the deadline set
            // at its first byte, so sending it slowly gains no time.
            if (have == 0) {
                waitingSince = Clock::now();
                Arm(waitingSince + owner.limits.idle);
            }
            // There is always room left: a full buffer holds at least one complete frame, which
            // Next takes out before reading again.
            socket.async_read_some(asio::buffer(buffer.data() + have, buffer.size() - have),
                                   [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                                       self->Received(error, n);
                                   });
        }

        void Received(const boost::system::error_code& error, std::size_t n) {
            if (closed) return;
            if (error) return Close();
            if (have == 0) Arm(Clock::now() + owner.limits.requestDeadline);  // the request's first byte
            have += n;
            Next();
        }

        // Takes the next complete request out of the buffer, or reads on.
        void Next() {
            if (have < kHeader) return ReadMore();
            const std::size_t protocol = (buffer[2] << 8) | buffer[3];
            const std::size_t length = (buffer[4] << 8) | buffer[5];
            // The length counts the unit byte and the PDU. It is checked as soon as the header is
            // in, so a wrong one closes the connection without waiting for the bytes it announces.
            if (protocol != 0 || length < 2 || length > kMaxFrame - 6) return Close();
            if (have < 6 + length) return ReadMore();
            // No deadline runs from here until the answer is written, so the handler has to call
            // reply for the connection to go on.
            busy = true;
            timer.cancel();
            const std::uint8_t header[kHeader] = {buffer[0], buffer[1], 0, 0, 0, 0, buffer[6]};
            // A length of 6 gives a 5-byte PDU in a 12-byte frame. The copy lives only until Next
            // returns, so a handler that answers later must copy what it needs from the span.
            const std::vector<std::uint8_t> pdu(buffer.begin() + kHeader, buffer.begin() + 6 + length);
            // Bytes of a following request may have arrived in the same read; they move to the
            // front and wait there until this one is answered.
            std::copy(buffer.begin() + 6 + length, buffer.begin() + have, buffer.begin());
            have -= 6 + length;
            std::weak_ptr<Impl> server = owner.weak_from_this();
            owner.handler(header[6], pdu,
                          [server, weak = weak_from_this(), t0 = header[0], t1 = header[1],
                           unit = header[6]](std::vector<std::uint8_t> answer) {
                              auto s = server.lock();
                              if (!s) return;
                              // Posted even when the handler replies at once, so Answer always
                              // starts from the event loop and never inside Next. A reply that
                              // comes after the connection or the server has gone is dropped.
                              asio::post(s->io, [weak, t0, t1, unit, answer = std::move(answer)]() mutable {
                                  if (auto c = weak.lock()) c->Answer(t0, t1, unit, std::move(answer));
                              });
                          });
        }

        void Answer(std::uint8_t t0, std::uint8_t t1, std::uint8_t unit, std::vector<std::uint8_t> pdu) {
            if (closed) return;
            // The unit byte counts as well: a 5-byte PDU gives length 6. The protocol bytes 2 and
            // 3 stay at the zero the vector starts with.
            const std::size_t length = pdu.size() + 1;
            auto frame = std::make_shared<std::vector<std::uint8_t>>(kHeader + pdu.size());
            std::uint8_t* out = frame->data();
            out[0] = t0;
            out[1] = t1;
            out[4] = static_cast<std::uint8_t>(length >> 8);
            out[5] = static_cast<std::uint8_t>(length & 0xFF);
            out[6] = unit;
            std::copy(pdu.begin(), pdu.end(), out + kHeader);
            Arm(Clock::now() + owner.limits.writeDeadline);
            asio::async_write(socket, asio::buffer(*frame),
                              [self = shared_from_this(), frame](const boost::system::error_code& error, std::size_t) {
                                  if (self->closed) return;
                                  if (error) return self->Close();
                                  self->busy = false;
                                  self->timer.cancel();
                                  // ReadMore starts a timer only for an empty buffer, so a request
                                  // already begun needs its deadline set here.
                                  if (self->have > 0) self->Arm(Clock::now() + self->owner.limits.requestDeadline);
                                  self->Next();
                              });
        }
    };

    Impl(Limits l, std::vector<std::string> allowList, Handler h)
        : limits(l), handler(std::move(h)) {
        // Text that is no numeric address throws here, before any socket is opened.
        for (const std::string& a : allowList) allowed.push_back(asio::ip::make_address(a));
    }

    void Accept() {
        // A failed accept is passed over and the next one started; the chain ends only when the
        // acceptor has been closed.
        acceptor.async_accept([self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
            if (!self->acceptor.is_open()) return;
            if (!error) self->Admit(std::move(socket));
            self->Accept();
        });
    }

    void Admit(tcp::socket socket) {
        boost::system::error_code e;
        const tcp::endpoint peer = socket.remote_endpoint(e);
        if (e) return;
        if (!allowed.empty()) {
            asio::ip::address address = peer.address();
            // A listener for both families reports an IPv4 client as a mapped IPv6 address, which
            // would not equal the plain IPv4 entry on the list.
            if (address.is_v6() && address.to_v6().is_v4_mapped()) {
                address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
            }
            if (std::find(allowed.begin(), allowed.end(), address) == allowed.end()) {
                socket.close(e);
                return;
            }
        }
        if (connections.size() >= limits.connections) {
            // Room: the connection that has waited longest for a request goes (one that trickles
            // a request has no request in hand yet).
            std::shared_ptr<Connection> oldest;
            for (const auto& c : connections) {
                if (!c->busy && (!oldest || c->waitingSince < oldest->waitingSince)) oldest = c;
            }
            if (!oldest) {
                socket.close(e);
                return;
            }
            oldest->Close();
        }
        socket.set_option(tcp::no_delay(true), e);
        auto c = std::make_shared<Connection>(*this, std::move(socket));
        connections.push_back(c);
        c->self = std::prev(connections.end());
        c->ReadMore();
    }

    Limits limits;
    Handler handler;
    std::vector<asio::ip::address> allowed;
    // Declared ahead of the acceptor and the connections so that it is destroyed after them; their
    // sockets need it.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::list<std::shared_ptr<Connection>> connections;
};

TcpServer::TcpServer(const std::string& host, int port, Limits limits, std::vector<std::string> allowed, Handler handler)
    : impl_(std::make_shared<Impl>(limits, std::move(allowed), std::move(handler))) {
    try {
        const tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port));
        impl_->acceptor.open(endpoint.protocol());
        // As the page's: bound again at once after an earlier run, never shared with another
        // program that listens on the port (Windows: SO_EXCLUSIVEADDRUSE).
        boost::system::error_code ec;
        web::PrepareListener(impl_->acceptor, ec);
        if (ec) throw boost::system::system_error(ec);
        impl_->acceptor.bind(endpoint);
        impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + e.code().message());
    }
}

// Only signals the loop. Run uses impl_ again after the loop has ended, so it must have returned
// before the object is destroyed.
TcpServer::~TcpServer() { Stop(); }

// Asks the socket, so a server made with port 0 reports the port it was given. Run closes the
// acceptor at its end, after which this throws.
int TcpServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

void TcpServer::Run() {
    impl_->Accept();
    impl_->io.run();
    // Ended: every connection closed, on this thread, where they live.
    impl_->io.restart();
    // A stopped loop runs no handlers until it is restarted. The second run closes everything and
    // then delivers the cancelled operations, which release their references to the connections
    // and the server.
    asio::post(impl_->io, [impl = impl_] {
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
        while (!impl->connections.empty()) {
            // Holds the connection while Close removes it from the list, which also brings the
            // next one to the front.
            const std::shared_ptr<Impl::Connection> c = impl->connections.front();
            c->Close();
        }
    });
    impl_->io.run();
}

// Ends the loop without touching a socket, which is what allows the call from any thread; the
// closing is done in Run.
void TcpServer::Stop() { impl_->io.stop(); }

}  // namespace quorvctl::modbus
