// The WebSocket sessions of the page's HTTP server, in process with short limits: a peer that
// answers no ping is closed once the idle time has passed, one that answers stays, and a socket
// that its handler closes ends with a close frame and gives its room back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http_client.h"
#include "socket_client.h"
#include "web/http_server.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;
namespace http = quorvctl::web::http;

// The handler's answer to a message: "close" closes the socket, anything else comes back.
[[gnu::noinline]] void Echo(const std::shared_ptr<http::Socket>& socket,
                            const std::string& message) {
    if (message == "close") return socket->Close();
    socket->Send("echo " + message, false);
}

class SocketSessions : public ::testing::Test {
protected:
    void SetUp() override {
        http::Limits limits;
        limits.socketIdle = 600ms;
        limits.sockets = 2;
        limits.requestsPerClient = 1;
        server_ = std::make_unique<http::Server>(
            "127.0.0.1", 0, limits, std::vector<std::pair<std::string, std::string>>{},
            [this](const http::Request& req, const http::Answer& answer) {
                if (!req.Header("Upgrade")) return answer.Reply({200, "text/plain", "plain\n", {}}, false);
                answer.Accept({nullptr,
                               [](const std::shared_ptr<http::Socket>& socket,
                                  std::string message) { Echo(socket, message); },
                               [this] { ++closed_; }});
            });
        serving_ = std::thread([this] { server_->Serve(); });
    }
    void TearDown() override {
        server_->Stop();
        serving_.join();
    }

    std::unique_ptr<SocketClient> Open() const {
        return std::make_unique<SocketClient>(server_->Port(), "/", "Host: x\r\n");
    }

    std::unique_ptr<http::Server> server_;
    std::thread serving_;
    std::atomic<int> closed_{0};
};

TEST_F(SocketSessions, APeerThatAnswersNoPingIsClosed) {
    const auto socket = Open();
    ASSERT_EQ(socket->Status(), 101) << socket->Head();
    const auto ping = socket->Read(3s);
    ASSERT_TRUE(ping) << "no ping came";
    EXPECT_EQ(ping->opcode, 9);
    EXPECT_TRUE(socket->Ended(5s)) << "a peer that answers nothing is still connected";
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (closed_ == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closed_, 1);
}

TEST_F(SocketSessions, APeerThatAnswersPingsStays) {
    const auto socket = Open();
    ASSERT_EQ(socket->Status(), 101);
    int pings = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;  // several idle times
    while (std::chrono::steady_clock::now() < until) {
        const auto frame = socket->Read(100ms);
        if (frame && frame->opcode == 9) {
            ++pings;
            socket->Send(frame->payload, 10);
        }
    }
    EXPECT_GE(pings, 2);
    socket->Send("still here");
    EXPECT_TRUE(socket->ReadTextWith("echo still here", 2s)) << "the socket was closed";
}

TEST_F(SocketSessions, ClosedSocketsGiveTheirRoomBack) {
    auto first = Open();
    auto second = Open();
    ASSERT_EQ(first->Status(), 101);
    ASSERT_EQ(second->Status(), 101);
    EXPECT_EQ(Open()->Status(), 503) << "more sockets than the bound";
    first->Send("close");
    const auto close = first->ReadClose(2s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->CloseCode(), 1000);
    first->Send("", 8);
    EXPECT_TRUE(first->Ended(2s));
    const auto until = std::chrono::steady_clock::now() + 2s;
    int status = 0;
    while (status != 101 && std::chrono::steady_clock::now() < until) status = Open()->Status();
    EXPECT_EQ(status, 101);
}

// An open socket is no request in flight: it does not use up its client's bound on requests
// being answered, so the client's plain requests are still answered.
TEST_F(SocketSessions, OpenSocketsLeaveTheClientsRequestsRoom) {
    auto first = Open();
    auto second = Open();
    ASSERT_EQ(first->Status(), 101);
    ASSERT_EQ(second->Status(), 101);
    const std::string reply = SendRequest(server_->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusOfReply(reply), 200) << reply;
}

}  // namespace
