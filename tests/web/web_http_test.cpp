// The page's HTTP server on its own, with a handler that notes what reaches it: how a request is
// framed (a body that ends where it must, or the request refused and its connection closed), and
// how the connections and the requests in flight are bounded so that a STOP always finds room.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "http_server.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;
namespace http = quorvctl::web::http;

// What came back on a connection until the server closed it, or until the wait ran out.
struct Received {
    std::string text;
    bool closed = false;
};

Received ReadUntilClosed(int fd, std::chrono::milliseconds wait) {
    Received r;
    const auto until = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return r;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            r.closed = true;
            return r;
        }
        r.text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The status of the one answer that comes on a connection kept open; -1 when none came in 2 s.
int StatusOfAnswer(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto end = text.find("\r\n\r\n");
        const auto length = text.find("Content-Length: ");
        if (end != std::string::npos && length != std::string::npos &&
            text.size() >= end + 4 + std::stoul(text.substr(length + 16))) {
            return StatusOfReply(text);
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return -1;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return StatusOfReply(text);
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The answers in text: the lines that begin as a status line does.
std::size_t Answers(const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find("HTTP/1.1 "); at != std::string::npos;
         at = text.find("HTTP/1.1 ", at + 1)) {
        n += at == 0 || text[at - 1] == '\n' ? 1 : 0;
    }
    return n;
}

// An http::Server on a free port of 127.0.0.1, served on a thread of its own. The handler notes
// each request; it answers at once, or holds the answer until Release when hold is set.
class HttpServer : public ::testing::Test {
protected:
    void Start(http::Limits limits = {}) {
        server_ = std::make_unique<http::Server>(
            "127.0.0.1", 0, std::move(limits), std::vector<std::pair<std::string, std::string>>{},
            [this](const http::Request& req, const http::Answer& answer) {
                std::lock_guard lock(mutex_);
                seen_.push_back(req.target + " " + req.body);
                if (hold_) {
                    held_.push_back(answer);
                } else {
                    answer.Reply({200, "text/plain", "ran\n", {}}, true);
                }
                wake_.notify_all();
            });
        port_ = server_->Port();
        thread_ = std::thread([this] { server_->Serve(); });
    }

    void TearDown() override {
        if (!server_) return;
        Release();
        server_->Stop();
        thread_.join();
    }

    // Answers the held requests, each as accepted (its connection may carry another).
    void Release() {
        std::lock_guard lock(mutex_);
        for (const http::Answer& a : held_) a.Reply({200, "text/plain", "released\n", {}}, true);
        held_.clear();
    }

    void Hold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }

    // Waits until the handler has seen count requests in all; false after 5 s.
    bool WaitSeen(std::size_t count) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, 5s, [&] { return seen_.size() >= count; });
    }

    // A connection with request sent on it.
    int Send(const std::string& request) const {
        const int fd = ConnectToLoopback(port_);
        if (fd >= 0) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return fd;
    }

    static http::Limits Small(std::size_t connections, std::size_t requestsPerClient,
                              std::size_t reserve) {
        http::Limits l;
        l.connections = l.connectionsPerClient = connections;
        l.requestsPerClient = requestsPerClient;
        l.reserve = reserve;
        l.urgent = [](const http::Request& req) { return req.path == "/stop"; };
        return l;
    }

    std::vector<std::string> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    std::unique_ptr<http::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> seen_;
    std::vector<http::Answer> held_;
    bool hold_ = false;
};

// A body that is not framed by a Content-Length or by chunked alone never reaches the handler,
// and what follows its header is never read as another request: the request is answered 400
// (501 for codings the server does not undo) and the connection closed. Each request's bytes
// after its header are either a second request, which a server that took the body as empty
// would run next, or a chunked body, which one that honoured the coding would hand over.
TEST_F(HttpServer, TransferEncodingOtherThanChunkedAloneIsRefusedAndCloses) {
    Start();
    const std::string second = "GET /second HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const std::string chunked = "4\r\nabcd\r\n0\r\n\r\n";
    const struct {
        const char* what;
        std::string version;
        std::string fields;  // after Host
        std::string tail;    // the bytes after the header
        int status;
    } cases[] = {
        {"xchunked", "1.1", "Transfer-Encoding: xchunked\r\n", second, 400},
        {"chunked, identity", "1.1", "Transfer-Encoding: chunked, identity\r\n", second, 400},
        {"identity", "1.1", "Transfer-Encoding: identity\r\n", second, 400},
        {"gzip", "1.1", "Transfer-Encoding: gzip\r\n", second, 400},
        {"chunked with a parameter", "1.1", "Transfer-Encoding: chunked;x=1\r\n", second, 400},
        {"empty", "1.1", "Transfer-Encoding:\r\n", second, 400},
        {"chunked, then identity on a line of its own", "1.1",
         "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", second, 400},
        {"chunked twice", "1.1", "Transfer-Encoding: chunked, chunked\r\n", chunked, 400},
        {"gzip, chunked", "1.1", "Transfer-Encoding: gzip, chunked\r\n", chunked, 501},
        {"chunked on HTTP/1.0", "1.0", "Transfer-Encoding: chunked\r\n", chunked, 400},
        {"xchunked on HTTP/1.0", "1.0", "Transfer-Encoding: xchunked\r\n", second, 400},
        {"gzip beside a Content-Length", "1.1", "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n",
         second, 400},
        {"a Content-Length, then chunked", "1.1",
         "Content-Length: " + std::to_string(chunked.size()) + "\r\nTransfer-Encoding: chunked\r\n",
         chunked, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = ConnectToLoopback(port_);
        ASSERT_GE(fd, 0);
        const std::string request =
            "POST /first HTTP/" + c.version + "\r\nHost: h\r\n" + c.fields + "\r\n" + c.tail;
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const Received r = ReadUntilClosed(fd, 2s);
        close(fd);
        EXPECT_EQ(StatusOfReply(r.text), c.status) << r.text;
        EXPECT_EQ(Answers(r.text), 1u) << "the bytes after the header were read as a request:\n"
                                       << r.text;
        EXPECT_TRUE(r.closed) << "the connection was kept open";
    }
    EXPECT_EQ(Seen(), std::vector<std::string>{}) << "a refused request reached the handler";

    // Chunked alone (the name in any case, with blanks around it) is read, and its body handed
    // over.
    for (const char* coding : {"chunked", "Chunked", " chunked ", "chunked,"}) {
        SCOPED_TRACE(coding);
        const std::string request =
            std::string("POST /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ") + coding +
            "\r\nConnection: close\r\n\r\n" + chunked;
        EXPECT_EQ(StatusOfReply(SendRequest(port_, request)), 200);
    }
    // So is a body framed by its Content-Length, on HTTP/1.0 too.
    for (const char* version : {"1.1", "1.0"}) {
        SCOPED_TRACE(version);
        const std::string request =
            std::string("POST /sized HTTP/") + version +
            "\r\nHost: h\r\nContent-Length: 4\r\nConnection: close\r\n\r\nabcd";
        EXPECT_EQ(StatusOfReply(SendRequest(port_, request)), 200);
    }
    EXPECT_EQ(Seen(), (std::vector<std::string>{"/chunked abcd", "/chunked abcd", "/chunked abcd",
                                                "/chunked abcd", "/sized abcd", "/sized abcd"}));
}

const std::string kRead = "GET /read HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kStop = "POST /stop HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";

// A client with its bound of requests in flight gets 503 at once for the next request, and its
// connection is closed; an urgent request still goes through; once answers have gone out, the
// client has room again.
TEST_F(HttpServer, RequestsBeyondTheClientsBoundInFlightAre503ButUrgentOnesGoThrough) {
    Hold(true);
    Start(Small(16, 3, 2));
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) held.push_back(Send(kRead));
    ASSERT_TRUE(WaitSeen(3));
    const int beyond = Send(kRead);
    const Received refused = ReadUntilClosed(beyond, 2s);
    close(beyond);
    EXPECT_EQ(StatusOfReply(refused.text), 503) << refused.text;
    EXPECT_NE(refused.text.find("Retry-After: 1\r\n"), std::string::npos) << refused.text;
    EXPECT_TRUE(refused.closed);
    const int stop = Send(kStop);
    ASSERT_TRUE(WaitSeen(4)) << "the STOP did not reach the handler";
    Hold(false);
    Release();
    for (const int fd : held) EXPECT_EQ(StatusOfAnswer(fd), 200);
    EXPECT_EQ(StatusOfAnswer(stop), 200);
    // The answers are out: the client has room again, on a new connection and on a kept one.
    EXPECT_EQ(StatusOfReply(SendRequest(
                  port_, "GET /again HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              200);
    send(held[0], kRead.data(), kRead.size(), MSG_NOSIGNAL);
    EXPECT_EQ(StatusOfAnswer(held[0]), 200);
    for (const int fd : held) close(fd);
    close(stop);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"/read ", "/read ", "/read ", "/stop ", "/again ",
                                                "/read "}));
}

// When every connection within the bounds is being answered, a new one goes to the reserve: an
// urgent request on it is handed over and answered, its connection then closed; anything else
// is answered 503. A full reserve makes room by closing its oldest connection that still waits
// for a request; when all of them carry one, a new connection is closed.
TEST_F(HttpServer, TheReserveCarriesUrgentRequestsWhenTheBoundsAreFullOfAnswers) {
    Hold(true);
    Start(Small(4, 4, 2));
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) held.push_back(Send(kRead));
    ASSERT_TRUE(WaitSeen(4));

    const int read = Send(kRead);  // in the reserve: not urgent
    const Received refused = ReadUntilClosed(read, 2s);
    close(read);
    EXPECT_EQ(StatusOfReply(refused.text), 503) << refused.text;
    EXPECT_TRUE(refused.closed);

    const int idleA = ConnectToLoopback(port_);  // the reserve full of connections that wait
    const int idleB = ConnectToLoopback(port_);
    const int stopC = Send(kStop);  // takes the place of A
    ASSERT_TRUE(WaitSeen(5)) << "the STOP in the reserve did not reach the handler";
    const Received a = ReadUntilClosed(idleA, 2s);
    EXPECT_TRUE(a.closed && a.text.empty())
        << "the oldest waiting reserve connection is open: " << a.text;
    const int stopD = Send(kStop);  // takes the place of B
    ASSERT_TRUE(WaitSeen(6)) << "the second STOP in the reserve did not reach the handler";
    const Received b = ReadUntilClosed(idleB, 2s);
    EXPECT_TRUE(b.closed && b.text.empty()) << b.text;

    const int late = Send(kStop);  // every reserve connection carries a STOP: no room
    const Received closedAtOnce = ReadUntilClosed(late, 2s);
    EXPECT_TRUE(closedAtOnce.closed && closedAtOnce.text.empty()) << closedAtOnce.text;

    Release();
    for (const int fd : {stopC, stopD}) {
        const Received r = ReadUntilClosed(fd, 2s);
        EXPECT_EQ(StatusOfReply(r.text), 200) << r.text;
        EXPECT_NE(r.text.find("Connection: close\r\n"), std::string::npos) << r.text;
        EXPECT_TRUE(r.closed) << "a reserve connection was kept for another request";
    }
    for (const int fd : held) EXPECT_EQ(StatusOfAnswer(fd), 200);
    for (const int fd : held) close(fd);
    for (const int fd : {idleA, idleB, stopC, stopD, late}) close(fd);
    EXPECT_EQ(Seen().size(), 6u) << "a refused request reached the handler";
}

}  // namespace
