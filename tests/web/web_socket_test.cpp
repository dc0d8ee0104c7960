// The page's WebSocket (/api/socket) under the rules of every other request: the upgrade needs
// the token, this server's Host and, when it names one, this server's Origin, or it is refused
// before a socket opens and nothing reaches the drive. An open socket carries the node's events
// and the page's requests: a move and its STOP sent as messages reach the drive. A message too
// large or binary closes the socket; the sockets of one client are bounded.
#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../cli/process.h"
#include "socket_client.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;

class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        web_ = std::make_unique<Child>(
            std::vector<std::string>{QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout",
                                     "1000", "web", "--listen", "127.0.0.1:0"});
        const std::string url = web_->ReadLine(10s);
        const std::string prefix = "http://127.0.0.1:";
        ASSERT_EQ(url.rfind(prefix, 0), 0u) << "quorvctl web printed '" << url << "'";
        port_ = std::stoi(url.substr(prefix.size()));
        token_ = url.substr(url.find("token=") + 6);
        host_ = "127.0.0.1:" + std::to_string(port_);
    }

    // The upgrade as the page asks for it.
    std::unique_ptr<SocketClient> Open() const {
        return std::make_unique<SocketClient>(
            port_, "/api/socket?node=0&token=" + token_,
            "Host: " + host_ + "\r\nOrigin: http://" + host_ + "\r\n");
    }

    quorv::sim::Simulator sim_;
    std::unique_ptr<Child> web_;
    std::string token_, host_;
    int port_ = 0;
};

TEST_F(WebSocketTest, RefusedUpgradesOpenNoSocketAndReachNoDrive) {
    const std::string host = "Host: " + host_ + "\r\n";
    const std::string origin = "Origin: http://" + host_ + "\r\n";
    const std::string target = "/api/socket?node=0&token=" + token_;
    std::string wrong = token_;
    wrong[3] = wrong[3] == 'a' ? 'b' : 'a';
    const struct {
        const char* what;
        std::string target, headers;
        int status;
    } refused[] = {
        {"no token", "/api/socket?node=0", host + origin, 403},
        {"wrong token", "/api/socket?node=0&token=" + wrong, host + origin, 403},
        {"foreign Origin", target, host + "Origin: http://attacker.example\r\n", 403},
        {"Origin of another port", target,
         host + "Origin: http://127.0.0.1:" + std::to_string(port_ + 1) + "\r\n", 403},
        {"opaque Origin", target, host + "Origin: null\r\n", 403},
        {"empty Origin", target, host + "Origin:\r\n", 403},
        {"two Origins, the right one first", target,
         host + origin + "Origin: http://attacker.example\r\n", 400},
        {"foreign Host (DNS rebinding)", target,
         "Host: attacker.example:" + std::to_string(port_) + "\r\n" + origin, 403},
        {"no node", "/api/socket?token=" + token_, host + origin, 400},
        {"node 33", "/api/socket?node=33&token=" + token_, host + origin, 400},
    };
    for (const auto& r : refused) {
        SocketClient client(port_, r.target, r.headers);
        EXPECT_EQ(client.Status(), r.status) << r.what << ":\n" << client.Head();
    }
    // The address of the socket without an upgrade: a plain request.
    const std::string plain = SendRequest(
        port_, "GET " + target + " HTTP/1.1\r\n" + host + origin + "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusOfReply(plain), 426) << plain;
    std::this_thread::sleep_for(
        300ms);  // three poll intervals: a watched node would be read by now
    EXPECT_EQ(sim_.ReceivedFrames().size(), 0u) << "a refused upgrade reached the drive";

    // The same upgrade with everything right opens a socket; a client that sends no Origin (not
    // a browser) is let in by the token, as for every other request.
    EXPECT_EQ(Open()->Status(), 101);
    SocketClient noOrigin(port_, target, host);
    EXPECT_EQ(noOrigin.Status(), 101) << noOrigin.Head();
}

TEST_F(WebSocketTest, StopOverTheSocketReachesTheDrive) {
    const auto socket = Open();
    ASSERT_EQ(socket->Status(), 101) << socket->Head();
    EXPECT_TRUE(socket->ReadTextWith("{\"event\":\"state\",\"data\":{\"node\":0,", 5s))
        << "no state event";
    socket->Send("1 POST /api/action?node=0&op=enable");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":1,"status":200,"body":{"ok":true}})", 5s));
    socket->Send("2 POST /api/move?node=0&mode=rel&amount=10000000&velocity=1");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":2,"status":200,"body":{"ok":true}})", 5s));
    const auto moving = std::chrono::steady_clock::now() + 5s;
    while (sim_.Position(1) == 0 && std::chrono::steady_clock::now() < moving)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(sim_.Position(1), 0) << "the move did not start";
    sim_.ClearReceivedFrames();
    socket->Send("3 POST /api/action?node=0&op=stop");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":3,"status":200,"body":{"ok":true}})", 5s));
    bool stopSent = false;
    for (const std::string& frame : sim_.ReceivedFrames())
        stopSent = stopSent || frame.rfind("ST{", 0) == 0;
    EXPECT_TRUE(stopSent) << "no ST reached the drive";
    EXPECT_TRUE(sim_.WaitForStop(1, 5s));
    EXPECT_LT(sim_.Position(1), 1000000);

    // A request the routes do not know, a malformed message and a stream over the socket are
    // answered, and the socket stays open.
    socket->Send("4 GET /api/nothing?node=0");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":4,"status":404,)", 5s));
    socket->Send("STOP");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":null,"status":400,)", 5s));
    socket->Send("5 GET /api/events?node=0");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":5,"status":404,)", 5s));
    socket->Send("6 GET /api/parameter?node=0&id=0");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":6,"status":200,"body":{"ok":true,"id":0,)", 5s));

    // The socket follows another node: its state events are those of node 1 from then on.
    socket->Send("7 POST /api/watch?node=1");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":7,"status":200,"body":{"ok":true}})", 5s));
    EXPECT_TRUE(socket->ReadTextWith(R"({"event":"state","data":{"node":1,)", 5s));
    socket->Send("8 POST /api/watch?node=40");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":8,"status":400,)", 5s));
}

TEST_F(WebSocketTest, OversizeAndBinaryMessagesCloseTheSocket) {
    const struct {
        const char* what;
        std::string payload;
        int opcode;
        int closeCode;
    } cases[] = {
        {"a text of 4097 bytes", "1 POST /api/action?node=0&op=stop&pad=" + std::string(4097, 'x'),
         1, 1009},
        {"a text of 1 MiB", std::string(1 << 20, 'x'), 1, 1009},
        {"a binary message", "1 POST /api/action?node=0&op=stop", 2, 1003},
    };
    for (const auto& c : cases) {
        const auto socket = Open();
        ASSERT_EQ(socket->Status(), 101) << c.what;
        sim_.ClearReceivedFrames();
        socket->Send(c.payload, c.opcode);
        const auto close = socket->ReadClose(5s);
        ASSERT_TRUE(close) << c.what << ": no close frame";
        EXPECT_EQ(close->CloseCode(), c.closeCode) << c.what;
        socket->Send("", 8);  // the client's close, as a browser answers
        EXPECT_TRUE(socket->Ended(5s)) << c.what << ": the connection stayed open";
        for (const std::string& frame : sim_.ReceivedFrames())
            EXPECT_NE(frame.rfind("ST", 0), 0u) << c.what;
    }
    EXPECT_EQ(Open()->Status(), 101) << "the closed sockets were not given back";
}

// A socket has at most 32 requests being answered: the next are answered 503 at once, but a
// STOP, which has room of its own beyond them, reaches the drive.
TEST_F(WebSocketTest, RequestsBeyondTheBoundAreRefusedButStopFindsRoom) {
    const std::string info =
        SendRequest(port_, "GET /api/info?token=" + token_ + " HTTP/1.1\r\nHost: " + host_ +
                               "\r\nConnection: close\r\n\r\n");
    const auto ve = info.find(R"("mnemonic":"VE")");
    ASSERT_NE(ve, std::string::npos);
    const auto idAt = info.rfind(R"({"id":)", ve) + 6;
    const std::string id = info.substr(idAt, info.find(',', idAt) - idAt);
    sim_.AddFault("VE:delay=300");  // each read of VE holds the line for 0.3 s
    const auto socket = Open();
    ASSERT_EQ(socket->Status(), 101);
    constexpr int kSent = 40;
    for (int i = 1; i <= kSent; ++i)
        socket->Send(std::to_string(i) + " GET /api/parameter?node=0&id=" + id);
    int refused = 0;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (refused < kSent - 32 && std::chrono::steady_clock::now() < until) {
        if (socket->ReadTextWith(R"(,"status":503,)", 100ms)) ++refused;
    }
    EXPECT_EQ(refused, kSent - 32) << "the requests beyond the bound were not refused";
    sim_.ClearReceivedFrames();
    socket->Send("99 POST /api/action?node=0&op=stop");
    EXPECT_TRUE(socket->ReadTextWith(R"({"reply":99,"status":200,"body":{"ok":true}})", 5s))
        << "STOP found no room beside the requests being answered";
    bool stopSent = false;
    for (const std::string& frame : sim_.ReceivedFrames())
        stopSent = stopSent || frame.rfind("ST{", 0) == 0;
    EXPECT_TRUE(stopSent);
}

// The sockets of one client are bounded (32): the next upgrade is answered 503, and a socket
// that closes makes room again.
TEST_F(WebSocketTest, SocketsOfOneClientAreBounded) {
    std::vector<std::unique_ptr<SocketClient>> open;
    for (int i = 0; i < 32; ++i) {
        open.push_back(Open());
        ASSERT_EQ(open.back()->Status(), 101) << "socket " << i;
    }
    const auto refused = Open();
    EXPECT_EQ(refused->Status(), 503) << refused->Head();
    open.front().reset();
    const auto until = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (status != 101 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        status = Open()->Status();
    }
    EXPECT_EQ(status, 101) << "the closed socket's room was not given back";
    // HTTP requests still get through beside the sockets.
    const std::string stop =
        "POST /api/action HTTP/1.1\r\nHost: " + host_ + "\r\nX-Quorv-Token: " + token_ +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 14\r\n"
        "Connection: close\r\n\r\nnode=0&op=stop";
    EXPECT_EQ(StatusOfReply(SendRequest(port_, stop)), 200);
}

}  // namespace
