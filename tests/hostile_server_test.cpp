// Serial servers that do not play along: one that stops reading, one that floods telnet
// commands, one that floods the negotiation, one that never answers the connect. Every call on
// such a port ends within its bound, and a transaction on a healthy port beside it goes on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "fake_line.h"
#include "loopback_listener.h"
#include "net/telnet_codec.h"
#include "net/transport_network.h"
#include "test_support.h"

using namespace quorv::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPort = 7;         // on the hostile server
constexpr int kHealthyPort = 8;  // on the in-memory device
constexpr int kTimeOutMs = 100;
// What a call may take beyond its time-out: a loaded machine's scheduling, and under the
// sanitizers the copying of a long command. The faults this guards against took 2.5 to 3 s.
constexpr auto kMargin = 900ms;

namespace telnet = quorv::telnet;

std::string Iac(std::initializer_list<int> bytes) {
    std::string s(1, static_cast<char>(telnet::kIac));
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// A server on 127.0.0.1 for one client. Over RFC 2217 it agrees to the option and answers every
// setting while it is Serving; then, as the test switches it, it stops reading (its receive
// buffer fills, then the client's send buffer) or floods IAC WILL ECHO without reading. With
// floodFromStart it floods from the first byte on and never answers the option.
class HostileServer {
public:
    enum class Mode { Serving, NeverReads, FloodsTelnet };

    HostileServer(bool telnetServer, bool floodFromStart)
        : telnet_(telnetServer), mode_(floodFromStart ? Mode::FloodsTelnet : Mode::Serving) {
        sockaddr_in address{};
        listener_ = LoopbackListener(4, address);
        if (listener_ < 0) throw std::runtime_error("listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HostileServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    void Switch(Mode mode) { mode_ = mode; }
    std::string Url() const {
        return (telnet_ ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:") + std::to_string(port_);
    }

private:
    void Serve() {
        int client = -1;
        while (!stop_ && client < 0) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (client < 0) return;
        const int small = 4096;  // the buffers fill soon
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (telnet_ && mode_ == Mode::Serving) {
            Send(client, Iac({telnet::kDo, telnet::kComPortOption}));
        }
        std::string wire;
        const std::string flood = [] {
            std::string f;
            for (int i = 0; i < 512; ++i) f += Iac({telnet::kWill, telnet::kEcho});
            return f;
        }();
        while (!stop_) {
            const Mode mode = mode_;
            if (mode == Mode::NeverReads) {
                std::this_thread::sleep_for(5ms);
            } else if (mode == Mode::FloodsTelnet) {
                pollfd p{client, POLLOUT, 0};
                if (::poll(&p, 1, 5) > 0) {
                    (void)::send(client, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            } else {
                pollfd p{client, POLLIN, 0};
                if (::poll(&p, 1, 5) <= 0) continue;
                char buffer[4096];
                const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0) break;
                if (n > 0) wire.append(buffer, static_cast<std::size_t>(n));
                if (telnet_) AnswerSettings(client, wire);
            }
        }
        ::close(client);
    }
    // Every complete IAC SB COM-PORT-OPTION c value IAC SE in wire is answered with c + 100.
    static void AnswerSettings(int client, std::string& wire) {
        for (;;) {
            const std::size_t start = wire.find(Iac({telnet::kSb, telnet::kComPortOption}));
            if (start == std::string::npos) return;
            const std::size_t end = wire.find(Iac({telnet::kSe}), start);
            if (end == std::string::npos) return;
            std::string body = wire.substr(start + 3, end - start - 3);
            wire.erase(0, end + 2);
            if (body.empty()) continue;
            body[0] = static_cast<char>(static_cast<unsigned char>(body[0]) + telnet::kServerOffset);
            Send(client, Iac({telnet::kSb, telnet::kComPortOption}) + body + Iac({telnet::kSe}));
        }
    }
    static void Send(int client, const std::string& bytes) {
        (void)::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    bool telnet_;
    std::atomic<Mode> mode_;
    std::atomic<bool> stop_{false};
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Transactions on the healthy port, one after the other, while the test runs one on the
// hostile port: each must succeed (none waits out the library lock).
class HealthyNeighbour {
public:
    explicit HealthyNeighbour(FakeLine& line) {
        line.RespondAlways("%\r");
        if (Open(kHealthyPort, 9600) != 1 || SetExecuteTimeOut(kHealthyPort, 50) != 1) {
            throw std::runtime_error("the healthy port does not open");
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                char* response = nullptr;
                if (ExecuteQuorvCommand(kHealthyPort, 0, "AC", &response) == 1) {
                    ++served_;
                } else {
                    ++failed_;
                }
                FreeBuffer(response);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~HealthyNeighbour() { Stop(); }
    void Stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        Close(kHealthyPort);
    }
    int Served() const { return served_; }
    int Failed() const { return failed_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0}, failed_{0};
    std::thread thread_;
};

struct HostileCase {
    const char* name;
    bool telnetServer;
    HostileServer::Mode mode;
    std::size_t commandBytes;  // the command text sent while the server misbehaves (8 MiB: more
                               // than the largest send buffer of the system, 4 MiB)
};

class Hostile : public ::testing::TestWithParam<HostileCase> {
protected:
    void TearDown() override {
        Close(kPort);
        SetPortDevicePath(kPort, nullptr);
    }
    FakeLine line;  // the healthy port's device; network ports are not affected by it
};

TEST_P(Hostile, EveryCallEndsWithinItsTimeOutAndTheHealthyPortGoesOn) {
    const HostileCase& c = GetParam();
    HostileServer server(c.telnetServer, false);
    ASSERT_EQ(SetPortDevicePath(kPort, server.Url().c_str()), 1);
    ASSERT_EQ(Open(kPort, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(kPort, kTimeOutMs), 1);
    server.Switch(c.mode);
    HealthyNeighbour neighbour(line);
    const std::string command(c.commandBytes, 'A');
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        const auto start = Clock::now();
        int result = -1;
        (void)Execute(kPort, 0, command.c_str(), &result);
        const auto took = Clock::now() - start;
        EXPECT_EQ(result, 0);
        EXPECT_LT(took, std::chrono::milliseconds(kTimeOutMs) + kMargin);
        const int code = LastError().code;
        EXPECT_TRUE(code == 10 || code == 102 || code == 103) << code;
    }
    // A send beside any transaction has the same bound.
    const auto start = Clock::now();
    (void)SendQuorvCommand(kPort, 0, command.c_str());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTimeOutMs) + kMargin);
    neighbour.Stop();
    EXPECT_GT(neighbour.Served(), 0);
    EXPECT_EQ(neighbour.Failed(), 0) << "the healthy port's transactions waited out the lock";
}

const HostileCase kHostileCases[] = {
    {"RawTcpNeverReads", false, HostileServer::Mode::NeverReads, 8u << 20},
    {"Rfc2217NeverReads", true, HostileServer::Mode::NeverReads, 8u << 20},
    {"RawTcpFloodsTelnetCommands", false, HostileServer::Mode::FloodsTelnet, 2},
    {"Rfc2217FloodsTelnetCommands", true, HostileServer::Mode::FloodsTelnet, 2},
    {"Rfc2217FloodsTelnetCommandsAndNeverReadsALongCommand", true,
     HostileServer::Mode::FloodsTelnet, 8u << 20},
};

INSTANTIATE_TEST_SUITE_P(Servers, Hostile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The negotiation has its own bound, whatever the server sends.
TEST(HostileOpen, ANegotiationFloodFailsOpenWithinItsBound) {
    HostileServer server(true, true);
    const int saved = quorv::Bounds().negotiationMs.load();
    quorv::Bounds().negotiationMs = 300;
    ASSERT_EQ(SetPortDevicePath(kPort, server.Url().c_str()), 1);
    const auto start = Clock::now();
    EXPECT_EQ(Open(kPort, 9600), 0);
    const auto took = Clock::now() - start;
    quorv::Bounds().negotiationMs = saved;
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    EXPECT_LT(took, 300ms + kMargin);
    Close(kPort);
    SetPortDevicePath(kPort, nullptr);
}

// A listening port whose queue of connections is full leaves further connects unanswered, as a
// blackholed address does. The Open of a good server on another thread does not wait for it.
TEST(HostileOpen, OpeningOnePortNeverWaitsForAnotherPortsConnect) {
    const FullListener blackhole;
    ASSERT_TRUE(blackhole.Filled()) << "the listening queue did not fill";
    const int saved = quorv::Bounds().connectMs.load();
    quorv::Bounds().connectMs = 1500;
    ASSERT_EQ(SetPortDevicePath(kPort, blackhole.Url().c_str()), 1);
    HostileServer good(false, false);
    ASSERT_EQ(SetPortDevicePath(kHealthyPort, good.Url().c_str()), 1);

    std::atomic<bool> started{false};
    int blackholed = -1;
    std::thread slow([&] {
        started = true;
        blackholed = Open(kPort, 9600);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(100ms);  // the other Open is in its connect
    const auto start = Clock::now();
    EXPECT_EQ(Open(kHealthyPort, 9600), 1);
    const auto took = Clock::now() - start;
    slow.join();
    quorv::Bounds().connectMs = saved;
    EXPECT_EQ(blackholed, 0);
    EXPECT_LT(took, 1000ms) << "the good server's Open waited for the blackholed connect";
    Close(kHealthyPort);
    SetPortDevicePath(kPort, nullptr);
    SetPortDevicePath(kHealthyPort, nullptr);
}

// A local tty whose output queue does not drain (nobody reads the far end, as flow control
// holds a line): the send of a long command fails at the deadline instead of blocking.
TEST(HostileTty, ASendThatTheLineDoesNotTakeEndsAtTheDeadline) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ASSERT_EQ(SetPortDevicePath(kPort, ::ptsname(master)), 1);
    ASSERT_EQ(Open(kPort, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(kPort, kTimeOutMs), 1);
    const std::string command(1 << 20, 'A');
    for (int call = 0; call < 2; ++call) {
        const auto start = Clock::now();
        int result = -1;
        (void)Execute(kPort, 0, command.c_str(), &result);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTimeOutMs) + kMargin);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(LastError().code, 102);
    }
    Close(kPort);
    SetPortDevicePath(kPort, nullptr);
    ::close(master);
}

}  // namespace
